#pragma once
// ScriptedUi: a fw::UserInterface for tests. It records every message box,
// answers questions and dialogs from queues filled by the test, and hands out
// progress windows that record what a step does with them.
//
//   fwtest::ScriptedUi ui;                 // installed as fw::UI() while it lives
//   ui.yesNoAnswers.push_back(fw::ModalResult::Yes);
//   ui.portDialogAnswers.push_back({fw::ModalResult::Ok, 1});
//   ... run the step ...
//   EXPECT_EQ(ui.errors, std::vector<std::string>{"..."});
//
// An empty queue answers No / Cancel / "no file chosen".
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/UserInterface.h"

namespace fwtest {

// Everything that happened to the progress windows of a run. It outlives the
// windows, which the step destroys.
struct ProgressRecord {
  int created = 0;
  int destroyed = 0;
  bool Alive() const { return created > destroyed; }

  // Current state of the live window (of the last one once it is gone).
  bool shown = false;
  std::string label;
  int gauge = 0;
  bool gaugeVisible = true;
  bool cancelVisible = true;

  // What ProgressCancel() answers; a test sets it to press the button.
  bool cancel = false;

  // Every phase begun, in order, with the bytes advanced while it lasted.
  struct Phase {
    fw::ProgressPhase phase;
    uint64_t total;
    uint64_t done;
  };
  std::vector<Phase> phases;
  uint64_t advancedOutsidePhases = 0;  // a step's fault: progress before any phase

  std::vector<std::string> labels;  // every SetLabel, in order
  std::vector<int> gauges;          // every SetGauge, in order
  // Every call, in order: "create", "show", "label:<text>", "gauge:<n>",
  // "gauge-visible:<0|1>", "cancel-visible:<0|1>", "destroy".
  std::vector<std::string> history;
};

class ScriptedUi : public fw::UserInterface {
 public:
  // Installs itself as fw::UI() (install=false leaves the current one); the
  // destructor puts back the console interface.
  explicit ScriptedUi(bool install = true);
  ~ScriptedUi() override;
  ScriptedUi(const ScriptedUi&) = delete;
  ScriptedUi& operator=(const ScriptedUi&) = delete;

  // ---- Message boxes.
  std::vector<std::string> errors;
  std::vector<std::string> infos;
  std::vector<std::string> questions;
  std::vector<std::string> unhandled;
  std::deque<fw::ModalResult> yesNoAnswers;  // empty: ModalResult::No
  // Every box and progress-window call, in order: "error:<text>",
  // "info:<text>", "ask:<text>", "unhandled:<text>", "progress:<history entry>".
  std::vector<std::string> log;
  // Runs inside every message box, before it is answered: what the program
  // has left on disk while a box waits for the user.
  std::function<void()> onMessageBox;

  // ---- Window messages.
  int processMessagesCalls = 0;
  // Runs inside every ProcessMessages: a click arriving while a step waits.
  std::function<void()> onProcessMessages;

  // ---- File-open dialog.
  std::deque<std::optional<std::string>> openFileAnswers;  // nullopt / empty queue: cancelled
  std::vector<fw::OpenFileRequest> openFileRequests;
  // Runs inside every file dialog, before it is answered.
  std::function<void()> onOpenFile;

  // ---- Progress windows.
  ProgressRecord progress;
  // Runs as each phase begins, after it is noted: something that befalls the
  // device between two phases of a step.
  std::function<void(fw::ProgressPhase)> onPhase;

  // ---- Port-number dialog.
  static constexpr int kKeepSelection = -2;
  struct PortDialogAnswer {
    fw::ModalResult result = fw::ModalResult::Cancel;
    int select = kKeepSelection;  // entry index to select first; -1 clears the selection
  };
  std::deque<PortDialogAnswer> portDialogAnswers;
  struct PortDialogShown {
    std::vector<std::pair<std::string, std::string>> entries;  // (text, device)
    int selectedIndex = -1;                                     // as filled by the caller
  };
  std::vector<PortDialogShown> portDialogs;

  // ---- Baud-rate dialog.
  struct BaudDialogAnswer {
    fw::ModalResult result = fw::ModalResult::Cancel;
    std::optional<int> typed;  // value typed before closing; brought into 110..921600 like the field does
  };
  std::deque<BaudDialogAnswer> baudDialogAnswers;
  std::vector<int> baudDialogValues;  // value each dialog was opened with

  // ---- Password window.
  struct PasswordAnswer {
    fw::ModalResult result = fw::ModalResult::Cancel;
    std::string text;
  };
  std::deque<PasswordAnswer> passwordAnswers;
  std::vector<std::string> passwordPrompts;

  // fw::UserInterface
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

 private:
  bool installed_;
};

}  // namespace fwtest
