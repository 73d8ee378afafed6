/*
 * Implements the scripted test interface. Each message-box method appends its text to its own list
 * and to the shared log, then runs onMessageBox. Questions, file dialogs and the three dialog
 * types take their answers from the front of the test's queues. When a queue is empty they fall
 * back to No, "cancelled" or the answer struct's defaults. The Create methods hand out objects
 * that keep a reference to this ScriptedUi and write into its fields, so it must outlive every
 * window and dialog it made. All progress windows share the one ProgressRecord.
 */
#include "tests/support/ScriptedUi.h"

#include <algorithm>
#include <memory>

namespace fwtest {

namespace {

class RecordingProgressWindow : public fw::ProgressWindow {
 public:
  // A new window resets only the record's current-state fields to its starting look. Phases,
  // labels, gauges, history and the cancel flag carry over from earlier windows, so a test sees a
  // whole run across several windows.
  explicit RecordingProgressWindow(ScriptedUi& ui) : ui_(ui) {
    ProgressRecord& record = ui_.progress;
    ++record.created;
    record.shown = false;
    record.label = "Прогресс";
    record.gauge = 0;
    record.gaugeVisible = true;
    record.cancelVisible = true;
    Note("create");
  }
  // Once every created window is destroyed, Alive() turns false; shown is cleared so the record
  // describes a window that is gone.
  ~RecordingProgressWindow() override {
    ++ui_.progress.destroyed;
    ui_.progress.shown = false;
    Note("destroy");
  }

  // Each phase starts a fresh entry with done 0. onPhase runs after the entry is added, so a hook
  // that inspects phases already sees the new one.
  void BeginPhase(fw::ProgressPhase phase, uint64_t total) override {
    ui_.progress.phases.push_back({phase, total, 0});
    if (ui_.onPhase) ui_.onPhase(phase);
  }
  // Bytes go to the latest phase, or count apart when no phase has begun. BeginPhase(p, 100),
  // Advance(40), Advance(60) leaves that phase at done 100.
  void Advance(uint64_t bytes) override {
    if (ui_.progress.phases.empty()) {
      ui_.progress.advancedOutsidePhases += bytes;
    } else {
      ui_.progress.phases.back().done += bytes;
    }
  }
  void Show() override {
    ui_.progress.shown = true;
    Note("show");
  }
  void SetLabel(const std::string& text) override {
    ui_.progress.label = text;
    ui_.progress.labels.push_back(text);
    Note("label:" + text);
  }
  void SetGauge(int percent) override {
    ui_.progress.gauge = percent;
    ui_.progress.gauges.push_back(percent);
    Note("gauge:" + std::to_string(percent));
  }
  void SetGaugeVisible(bool visible) override {
    ui_.progress.gaugeVisible = visible;
    Note(std::string("gauge-visible:") + (visible ? "1" : "0"));
  }
  void SetCancelVisible(bool visible) override {
    ui_.progress.cancelVisible = visible;
    Note(std::string("cancel-visible:") + (visible ? "1" : "0"));
  }
  bool ProgressCancel() const override { return ui_.progress.cancel; }

 private:
  // Each entry lands twice: bare in the progress history, and prefixed "progress:" in the UI-wide
  // log, where it keeps its order among the message boxes.
  void Note(const std::string& what) {
    ui_.progress.history.push_back(what);
    ui_.log.push_back("progress:" + what);
  }

  ScriptedUi& ui_;
};

class ScriptedPortNumberDialog : public fw::PortNumberDialog {
 public:
  explicit ScriptedPortNumberDialog(ScriptedUi& ui) : ui_(ui) {}

  void AddEntry(const std::string& text, const std::string& device) override {
    entries_.emplace_back(text, device);
  }
  // Any index outside the entries becomes -1, which means no selection. With 3 entries, both 3 and
  // -5 give -1.
  void SetItemIndex(int index) override {
    index_ = (index >= 0 && index < static_cast<int>(entries_.size())) ? index : -1;
  }
  // Records the entries and the selection as the caller left them, before the answer is applied.
  // An empty queue gives the default answer, which keeps the selection and returns Cancel.
  fw::ModalResult ShowModal() override {
    ui_.portDialogs.push_back({entries_, index_});
    ScriptedUi::PortDialogAnswer answer;
    if (!ui_.portDialogAnswers.empty()) {
      answer = ui_.portDialogAnswers.front();
      ui_.portDialogAnswers.pop_front();
    }
    // kKeepSelection (-2) leaves the selection alone. Any other value goes through SetItemIndex,
    // so an out-of-range index clears it.
    if (answer.select != ScriptedUi::kKeepSelection) SetItemIndex(answer.select);
    return answer.result;
  }
  int ItemIndex() const override { return index_; }
  // Returns the text half of the (text, device) pair, and empty text when nothing is selected.
  std::string SelectedText() const override {
    return index_ < 0 ? std::string() : entries_[static_cast<std::size_t>(index_)].first;
  }

 private:
  ScriptedUi& ui_;
  std::vector<std::pair<std::string, std::string>> entries_;
  int index_ = -1;
};

class ScriptedBaudRateDialog : public fw::BaudRateDialog {
 public:
  explicit ScriptedBaudRateDialog(ScriptedUi& ui) : ui_(ui) {}

  void SetValue(int value) override { value_ = Bounded(value); }
  // Records the value the dialog opened with, before a typed answer changes it.
  fw::ModalResult ShowModal() override {
    ui_.baudDialogValues.push_back(value_);
    ScriptedUi::BaudDialogAnswer answer;
    if (!ui_.baudDialogAnswers.empty()) {
      answer = ui_.baudDialogAnswers.front();
      ui_.baudDialogAnswers.pop_front();
    }
    if (answer.typed) value_ = Bounded(*answer.typed);
    return answer.result;
  }
  int Value() const override { return value_; }

 private:
  // Clamps to 110..921600: 50 gives 110 and 1000000 gives 921600.
  static int Bounded(int value) { return std::clamp(value, 110, 921600); }

  ScriptedUi& ui_;
  int value_ = 110;
};

class ScriptedPasswordDialog : public fw::PasswordDialog {
 public:
  explicit ScriptedPasswordDialog(ScriptedUi& ui) : ui_(ui) {}

  void SetPrompt(const std::string& prompt) override { prompt_ = prompt; }
  // text_ is overwritten on every ShowModal, so an empty queue leaves Text() empty and answers
  // Cancel.
  fw::ModalResult ShowModal() override {
    ui_.passwordPrompts.push_back(prompt_);
    ScriptedUi::PasswordAnswer answer;
    if (!ui_.passwordAnswers.empty()) {
      answer = ui_.passwordAnswers.front();
      ui_.passwordAnswers.pop_front();
    }
    text_ = answer.text;
    return answer.result;
  }
  std::string Text() const override { return text_; }

 private:
  ScriptedUi& ui_;
  std::string prompt_;
  std::string text_;
};

}  // namespace

// Only an installed instance resets the interface in its destructor, so install=false leaves the
// current interface alone at both ends.
ScriptedUi::ScriptedUi(bool install) : installed_(install) {
  if (installed_) fw::SetUserInterface(this);
}

ScriptedUi::~ScriptedUi() {
  if (installed_) fw::SetUserInterface(nullptr);
}

void ScriptedUi::ShowError(const std::string& text) {
  errors.push_back(text);
  log.push_back("error:" + text);
  if (onMessageBox) onMessageBox();
}

void ScriptedUi::ShowInfo(const std::string& text) {
  infos.push_back(text);
  log.push_back("info:" + text);
  if (onMessageBox) onMessageBox();
}

// The question is recorded and the hook runs before an answer is taken, so the hook sees the
// program's state while the box is open.
fw::ModalResult ScriptedUi::AskYesNo(const std::string& text) {
  questions.push_back(text);
  log.push_back("ask:" + text);
  if (onMessageBox) onMessageBox();
  if (yesNoAnswers.empty()) return fw::ModalResult::No;
  const fw::ModalResult answer = yesNoAnswers.front();
  yesNoAnswers.pop_front();
  return answer;
}

void ScriptedUi::ReportUnhandled(const std::string& text) {
  unhandled.push_back(text);
  log.push_back("unhandled:" + text);
  if (onMessageBox) onMessageBox();
}

void ScriptedUi::ProcessMessages() {
  ++processMessagesCalls;
  if (onProcessMessages) onProcessMessages();
}

// chosen is written only when the answer taken holds a value. A nullopt entry still uses up its
// slot and returns false, as an empty queue does.
bool ScriptedUi::OpenFile(const fw::OpenFileRequest& request, std::string& chosen) {
  openFileRequests.push_back(request);
  if (onOpenFile) onOpenFile();
  if (openFileAnswers.empty()) return false;
  const std::optional<std::string> answer = openFileAnswers.front();
  openFileAnswers.pop_front();
  if (!answer) return false;
  chosen = *answer;
  return true;
}

std::unique_ptr<fw::ProgressWindow> ScriptedUi::CreateProgressWindow() {
  return std::make_unique<RecordingProgressWindow>(*this);
}

std::unique_ptr<fw::PortNumberDialog> ScriptedUi::CreatePortNumberDialog() {
  return std::make_unique<ScriptedPortNumberDialog>(*this);
}

std::unique_ptr<fw::BaudRateDialog> ScriptedUi::CreateBaudRateDialog() {
  return std::make_unique<ScriptedBaudRateDialog>(*this);
}

std::unique_ptr<fw::PasswordDialog> ScriptedUi::CreatePasswordDialog() {
  return std::make_unique<ScriptedPasswordDialog>(*this);
}

}  // namespace fwtest
