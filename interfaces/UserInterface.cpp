#include "interfaces/UserInterface.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace fw {

namespace {

// Writes "<caption>: <text>" as one line; the text goes out byte for byte, so
// a message holding a NUL byte is not cut short.
void PrintLine(const char* caption, const std::string& text) {
  std::fputs(caption, stderr);
  std::fputs(": ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

class ConsoleProgressWindow : public ProgressWindow {
 public:
  void BeginPhase(ProgressPhase, uint64_t) override {}
  void Advance(uint64_t) override {}
  void Show() override {}
  void SetLabel(const std::string&) override {}
  void SetGauge(int) override {}
  void SetGaugeVisible(bool) override {}
  void SetCancelVisible(bool) override {}
  bool ProgressCancel() const override { return false; }
};

class ConsolePortNumberDialog : public PortNumberDialog {
 public:
  void AddEntry(const std::string& text, const std::string&) override { entries_.push_back(text); }
  void SetItemIndex(int index) override { index_ = index; }
  ModalResult ShowModal() override { return ModalResult::Cancel; }
  int ItemIndex() const override { return index_; }
  std::string SelectedText() const override {
    if (index_ < 0 || static_cast<size_t>(index_) >= entries_.size()) return std::string();
    return entries_[static_cast<size_t>(index_)];
  }

 private:
  std::vector<std::string> entries_;
  int index_ = -1;
};

class ConsoleBaudRateDialog : public BaudRateDialog {
 public:
  void SetValue(int value) override { value_ = std::clamp(value, kMinRate, kMaxRate); }
  ModalResult ShowModal() override { return ModalResult::Cancel; }
  int Value() const override { return value_; }

 private:
  static constexpr int kMinRate = 110;
  static constexpr int kMaxRate = 921600;
  int value_ = 19200;
};

class ConsolePasswordDialog : public PasswordDialog {
 public:
  void SetPrompt(const std::string&) override {}
  ModalResult ShowModal() override { return ModalResult::Cancel; }
  std::string Text() const override { return std::string(); }
};

// Nobody is there to answer: every question is No and every dialog cancels,
// so a step driven without a real interface never changes a setting.
class ConsoleUserInterface : public UserInterface {
 public:
  void ShowError(const std::string& text) override { PrintLine("Error", text); }
  void ShowInfo(const std::string& text) override { PrintLine("Information", text); }
  ModalResult AskYesNo(const std::string& text) override {
    PrintLine("Confirm", text);
    return ModalResult::No;
  }
  void ReportUnhandled(const std::string& text) override { PrintLine("Error", text); }
  void ProcessMessages() override {}
  bool OpenFile(const OpenFileRequest&, std::string&) override { return false; }
  std::unique_ptr<ProgressWindow> CreateProgressWindow() override {
    return std::make_unique<ConsoleProgressWindow>();
  }
  std::unique_ptr<PortNumberDialog> CreatePortNumberDialog() override {
    return std::make_unique<ConsolePortNumberDialog>();
  }
  std::unique_ptr<BaudRateDialog> CreateBaudRateDialog() override {
    return std::make_unique<ConsoleBaudRateDialog>();
  }
  std::unique_ptr<PasswordDialog> CreatePasswordDialog() override {
    return std::make_unique<ConsolePasswordDialog>();
  }
};

ConsoleUserInterface& ConsoleUI() {
  static ConsoleUserInterface console;
  return console;
}

// Per thread: each station of the console tool runs its steps on a thread of
// its own with an interface of its own; the window's thread has the window's.
thread_local UserInterface* installed = nullptr;

}  // namespace

UserInterface& UI() { return installed ? *installed : ConsoleUI(); }

void SetUserInterface(UserInterface* ui) { installed = ui; }

UserInterface* InstalledUserInterface() { return installed; }

void ShowError(const std::string& text) { UI().ShowError(text); }
void ShowInfo(const std::string& text) { UI().ShowInfo(text); }
ModalResult AskYesNo(const std::string& text) { return UI().AskYesNo(text); }
void ProcessMessages() { UI().ProcessMessages(); }

}  // namespace fw
