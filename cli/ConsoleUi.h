#pragma once
// fw::UserInterface for a console without anyone at it: messages go to the
// streams, questions are answered No, dialogs cancel, and the progress window
// becomes progress lines. Cancelling is Ctrl+C (or SIGTERM) and the --timeout
// on the wait for the boot loader.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/UserInterface.h"

namespace cli {

// The first SIGINT or SIGTERM sets a flag that the steps see as the progress
// window's cancel button; the second ends the process at once, with the same
// exit status (kExitCancelled). A lost terminal (SIGHUP, a closed console on
// Windows) sets a flag of its own, however often it comes: it is an accident,
// not the operator's decision, so it stops a step wherever a stop is safe
// except in a download, which it lets run to its end (see ConsoleConfig).
void InstallCancelSignals();
// The operator asked to stop (Ctrl+C, SIGTERM).
bool CancelSignalled();
// The operator's terminal went away.
bool TerminalLost();

// What the progress window shows, as numbers: a table of several stations
// draws its rows from these.
struct ProgressView {
  bool shown = false;  // a progress window is up
  fw::ProgressPhase phase = fw::ProgressPhase::WaitingForDevice;
  int percent = 0;
  uint64_t done = 0;   // bytes of the phase
  uint64_t total = 0;  // 0: the phase's size is not known
  double seconds = 0;  // since the phase began
};

struct ConsoleConfig {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // A terminal gets one progress line redrawn with '\r'; anything else gets
  // plain lines at every tenth and at 100 %.
  bool terminal = false;
  // The terminal's width now (asked at each redraw: the window may be
  // resized), 0 when unknown; none: the bar is never cut.
  std::function<int()> columns;
  // Progress lines show what the step's phase moves (bytes, rate, time
  // left); a phase without a size shows the percent and the time left only.
  // Longest wait for the boot loader; none: until cancelled.
  std::optional<double> waitTimeoutSeconds;
  // Seconds on a monotonic clock; default: the steady clock.
  std::function<double()> now;
  // Whether the operator asked to stop; default: CancelSignalled.
  std::function<bool()> interrupted;
  // Whether the terminal went away; default: TerminalLost. It cancels like
  // an interrupt, but not while firmware pages are being written: a device
  // left with half its new firmware and no closing request is worse than a
  // download finished for nobody.
  std::function<bool()> terminalLost;
  // Told of every change of the progress window; none: nobody.
  std::function<void(const ProgressView&)> observer;
  // With an observer that shows the progress itself (a table of stations):
  // no progress lines of the console's own.
  bool quietProgress = false;
  // File and port names as the operator gave them: wherever one appears in
  // a line it is printed with its control characters escaped, newline
  // included. Any other text keeps its line breaks, and loses only the
  // controls a terminal would act on.
  std::vector<std::string> names;
};

class ConsoleUi : public fw::UserInterface {
 public:
  explicit ConsoleUi(ConsoleConfig config);
  ~ConsoleUi() override;

  void ShowError(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  fw::ModalResult AskYesNo(const std::string& text) override;
  void ReportUnhandled(const std::string& text) override;
  void ProcessMessages() override;
  bool OpenFile(const fw::OpenFileRequest& request, std::string& chosen) override;
  std::unique_ptr<fw::ProgressWindow> CreateProgressWindow() override;
  std::unique_ptr<fw::PortNumberDialog> CreatePortNumberDialog() override;
  std::unique_ptr<fw::BaudRateDialog> CreateBaudRateDialog() override;
  std::unique_ptr<fw::PasswordDialog> CreatePasswordDialog() override;

  // Why the last step's wait was given up, for the closing message.
  bool WaitTimedOut() const;
  // The text of the last error shown (ShowError, ReportUnhandled); empty: none.
  std::string LastError() const;
  bool Interrupted() const;
  // The terminal went away (see ConsoleConfig::terminalLost).
  bool TerminalLost() const;

  // A line of the tool's own on stdout, after any progress line.
  void Say(const std::string& text);
  // A line of the tool's own on stderr, without the error prefix.
  void Warn(const std::string& text);
  // One more name for ConsoleConfig::names.
  void AddName(const std::string& name);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cli
