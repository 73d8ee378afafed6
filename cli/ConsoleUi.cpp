#include "cli/ConsoleUi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ScreenText.h"
#include "platform/Console.h"
#include "util/SafeText.h"

namespace cli {

namespace {

// Set from a signal handler on Linux and from the console's own thread on
// Windows: lock-free atomics are safe in both.
std::atomic<int> signalCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
std::atomic<bool> hungUp{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
// Known before any signal: whether a progress bar may be left unfinished on
// the operator's screen.
bool stderrIsTerminal = false;

constexpr char kLeftAtOnce[] = "Прервано сразу, шаг не доведён до конца.\n";

void OnCancel() {
  if (signalCount.load() > 0) {
    // The operator insists: end now, with the same status as any interrupt.
    // Only async-signal-safe calls here; the OS closes the serial port (and
    // drops its lock) with the process. Every line of the tool has been
    // flushed as it was written, so no output is lost.
    if (stderrIsTerminal) platform::console::WriteErrorNow("\n", 1);
    platform::console::WriteErrorNow(kLeftAtOnce, sizeof kLeftAtOnce - 1);
    platform::console::ExitNow(kExitCancelled);
  }
  signalCount.store(1);
}

// Nobody is left to insist: a lost terminal (or a second hang-up) only asks
// the step to stop at its safe point, and never cuts a page in two.
void OnHangUp() { hungUp.store(true); }

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string TimeText(double seconds) {
  const long whole = static_cast<long>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " с";
  const long s = whole % 60;
  return std::to_string(whole / 60) + " мин " + (s < 10 ? "0" : "") + std::to_string(s) + " с";
}

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void InstallCancelSignals() {
  stderrIsTerminal = platform::console::IsTerminal(platform::console::Stream::kErr);
  platform::console::InstallCancelHandler(OnCancel, OnHangUp);
}

bool CancelSignalled() { return signalCount.load() > 0; }

bool TerminalLost() { return hungUp.load(); }

struct ConsoleUi::State {
  ConsoleConfig config;

  std::string label;
  bool gaugeVisible = false;
  int percent = 0;
  uint64_t phaseTotal = 0;  // bytes; 0: the phase's size is not known
  uint64_t phaseDone = 0;
  double phaseStart = 0;
  int lastTenth = 0;
  std::size_t drawnWidth = 0;
  bool barDrawn = false;

  bool waiting = false;
  double waitStart = 0;
  fw::ProgressPhase phase = fw::ProgressPhase::WaitingForDevice;
  bool shown = false;
  std::string lastError;
  bool timedOut = false;
  bool interruptNoted = false;

  // The text as it may reach a terminal: see ConsoleConfig::names.
  std::string Printable(const std::string& text) const {
    std::string out = text;
    for (const std::string& name : config.names) {
      const std::string escaped = fw::EscapeControls(name);
      if (name.empty() || escaped == name) continue;
      for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + escaped.size()))
        out.replace(at, name.size(), escaped);
    }
    return fw::EscapeControls(out, true);
  }

  double Now() const { return config.now(); }
  bool InterruptedNow() const { return config.interrupted(); }

  // Error lines follow what was printed before them, also when both
  // streams end up in one pipe or file.
  void WriteErr(const std::string& text) {
    std::fflush(config.out);
    Write(config.err, text);
  }

  void EndBar() {
    if (!barDrawn) return;
    Write(config.out, "\n");
    barDrawn = false;
    drawnWidth = 0;
  }

  std::string Figures() const {
    std::string text = std::to_string(percent) + " %";
    const double elapsed = Now() - phaseStart;
    const uint64_t total = phaseTotal;
    const uint64_t done = std::min(phaseDone, phaseTotal);
    if (total == 0) {
      // Size unknown: the time left follows from the percent alone.
      if (percent > 0 && percent < 100 && elapsed >= 0.2)
        text += ", осталось " + TimeText(elapsed * (100 - percent) / percent);
      return text;
    }
    text += ", " + std::to_string(done) + "/" + std::to_string(total) + " байт";
    // Too early a rate says nothing; the first figure waits for some data.
    if (done > 0 && elapsed >= 0.2) {
      const double rate = static_cast<double>(done) / elapsed;
      text += ", " + std::to_string(std::llround(rate)) + " Б/с";
      if (done < total) text += ", осталось " + TimeText(static_cast<double>(total - done) / rate);
    }
    return text;
  }

  void Render() {
    if (!gaugeVisible) return;
    if (config.terminal) {
      constexpr int kBarCells = 24;
      const int filled = percent * kBarCells / 100;
      const std::size_t room = RedrawRoom(config.columns ? config.columns() : 0);
      std::string line = CutToCells("[" + std::string(static_cast<std::size_t>(filled), '#') +
                                        std::string(static_cast<std::size_t>(kBarCells - filled), '.') + "] " + Figures(),
                                    room);
      // A line that wrapped would leave its first part behind at each '\r'.
      drawnWidth = std::min(drawnWidth, room);
      const std::size_t width = Cells(line);
      if (width < drawnWidth) line += std::string(drawnWidth - width, ' ');
      drawnWidth = std::max(width, drawnWidth);
      Write(config.out, "\r" + line);
      barDrawn = true;
      return;
    }
    if (config.observer && config.quietProgress) return;
    const int tenth = percent / 10;
    if (tenth <= lastTenth) return;
    lastTenth = tenth;
    Write(config.out, "  " + Figures() + "\n");
  }

  void Tell() {
    if (!config.observer) return;
    ProgressView view;
    view.shown = shown;
    view.phase = phase;
    view.percent = percent;
    view.done = std::min(phaseDone, phaseTotal == 0 ? phaseDone : phaseTotal);
    view.total = phaseTotal;
    view.seconds = Now() - phaseStart;
    config.observer(view);
  }

  void SetGauge(int value) {
    percent = std::clamp(value, 0, 100);
    Render();
    Tell();
  }

  void SetGaugeVisible(bool visible) {
    gaugeVisible = visible;
    if (!visible) {
      EndBar();
      return;
    }
    if (config.terminal) Render();
  }

  void SetLabel(const std::string& text) {
    EndBar();
    label = text;
    if (!text.empty()) Write(config.out, Printable(text) + "\n");
  }

  void BeginPhase(fw::ProgressPhase phase, uint64_t totalBytes) {
    const bool wasWaiting = waiting;
    waiting = phase == fw::ProgressPhase::WaitingForDevice;
    if (waiting && !wasWaiting) waitStart = Now();
    phaseStart = Now();
    lastTenth = 0;
    phaseTotal = totalBytes;
    phaseDone = 0;
    this->phase = phase;
    shown = true;
    Tell();
  }

  void Advance(uint64_t bytes) {
    phaseDone += bytes;
    Tell();
  }

  bool Cancelled() {
    if (InterruptedNow()) return true;
    if (phase != fw::ProgressPhase::WritingFirmware && config.terminalLost()) return true;
    if (waiting && config.waitTimeoutSeconds && Now() - waitStart >= *config.waitTimeoutSeconds) timedOut = true;
    return timedOut;
  }

  void EndProgress() {
    EndBar();
    gaugeVisible = false;
    waiting = false;
    label.clear();
    phaseTotal = 0;
    phaseDone = 0;
    shown = false;
    Tell();
  }
};

namespace {

class ConsoleProgress : public fw::ProgressWindow {
 public:
  explicit ConsoleProgress(std::shared_ptr<ConsoleUi::State> state) : state_(std::move(state)) {}
  ~ConsoleProgress() override { state_->EndProgress(); }

  void BeginPhase(fw::ProgressPhase phase, uint64_t totalBytes) override { state_->BeginPhase(phase, totalBytes); }
  void Advance(uint64_t bytes) override { state_->Advance(bytes); }
  void Show() override {}
  void SetLabel(const std::string& text) override { state_->SetLabel(text); }
  void SetGauge(int percent) override { state_->SetGauge(percent); }
  void SetGaugeVisible(bool visible) override { state_->SetGaugeVisible(visible); }
  void SetCancelVisible(bool) override {}
  bool ProgressCancel() const override { return state_->Cancelled(); }

 private:
  std::shared_ptr<ConsoleUi::State> state_;
};

class CancelledPortNumberDialog : public fw::PortNumberDialog {
 public:
  void AddEntry(const std::string&, const std::string&) override {}
  void SetItemIndex(int) override {}
  fw::ModalResult ShowModal() override { return fw::ModalResult::Cancel; }
  int ItemIndex() const override { return -1; }
  std::string SelectedText() const override { return std::string(); }
};

class CancelledBaudRateDialog : public fw::BaudRateDialog {
 public:
  void SetValue(int value) override { value_ = value; }
  fw::ModalResult ShowModal() override { return fw::ModalResult::Cancel; }
  int Value() const override { return value_; }

 private:
  int value_ = 19200;
};

class CancelledPasswordDialog : public fw::PasswordDialog {
 public:
  void SetPrompt(const std::string&) override {}
  fw::ModalResult ShowModal() override { return fw::ModalResult::Cancel; }
  std::string Text() const override { return std::string(); }
};

}  // namespace

ConsoleUi::ConsoleUi(ConsoleConfig config) : state_(std::make_shared<State>()) {
  if (!config.now) config.now = SteadySeconds;
  if (!config.interrupted) config.interrupted = CancelSignalled;
  if (!config.terminalLost) config.terminalLost = cli::TerminalLost;
  state_->config = std::move(config);
}

ConsoleUi::~ConsoleUi() { state_->EndBar(); }

void ConsoleUi::ShowError(const std::string& text) {
  state_->lastError = text;
  state_->EndBar();
  state_->WriteErr("Ошибка: " + state_->Printable(text) + "\n");
}

void ConsoleUi::ShowInfo(const std::string& text) {
  state_->EndBar();
  Write(state_->config.out, state_->Printable(text) + "\n");
}

fw::ModalResult ConsoleUi::AskYesNo(const std::string& text) {
  state_->EndBar();
  state_->WriteErr(state_->Printable(text) + " Ответ: нет.\n");
  return fw::ModalResult::No;
}

void ConsoleUi::ReportUnhandled(const std::string& text) { ShowError(text); }

void ConsoleUi::ProcessMessages() {
  State& s = *state_;
  if (s.interruptNoted || !s.InterruptedNow()) return;
  s.interruptNoted = true;
  // While waiting, the step stops at its next poll. Afterwards only the
  // firmware download looks at the flag again (between pages); the settings
  // steps run to their end, so the operator is told what to expect.
  if (!s.waiting) {
    s.EndBar();
    s.WriteErr(
        "Прерывание принято: загрузка прошивки остановится перед следующей страницей, "
        "чтение и запись настроек будут доведены до конца. "
        "Повторное Ctrl+C завершит программу сразу.\n");
  }
}

bool ConsoleUi::OpenFile(const fw::OpenFileRequest&, std::string&) { return false; }

std::unique_ptr<fw::ProgressWindow> ConsoleUi::CreateProgressWindow() {
  return std::make_unique<ConsoleProgress>(state_);
}

std::unique_ptr<fw::PortNumberDialog> ConsoleUi::CreatePortNumberDialog() {
  return std::make_unique<CancelledPortNumberDialog>();
}

std::unique_ptr<fw::BaudRateDialog> ConsoleUi::CreateBaudRateDialog() {
  return std::make_unique<CancelledBaudRateDialog>();
}

std::unique_ptr<fw::PasswordDialog> ConsoleUi::CreatePasswordDialog() {
  return std::make_unique<CancelledPasswordDialog>();
}

bool ConsoleUi::WaitTimedOut() const { return state_->timedOut; }

std::string ConsoleUi::LastError() const { return state_->lastError; }

bool ConsoleUi::Interrupted() const { return state_->InterruptedNow(); }

bool ConsoleUi::TerminalLost() const { return state_->config.terminalLost(); }

void ConsoleUi::Say(const std::string& text) {
  state_->EndBar();
  Write(state_->config.out, state_->Printable(text) + "\n");
}

void ConsoleUi::AddName(const std::string& name) { state_->config.names.push_back(name); }

void ConsoleUi::Warn(const std::string& text) {
  state_->EndBar();
  state_->WriteErr(state_->Printable(text) + "\n");
}

}  // namespace cli
