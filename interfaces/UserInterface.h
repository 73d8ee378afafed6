#pragma once
// What the link and the service steps need from the user interface, as small
// interfaces. The Qt program fills them with real windows; tests and the
// command-line tool fill them with scripted or console versions.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fw {

enum class ModalResult { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7 };

// What a step is doing while its progress window is up. Front ends that
// show more than the label (bytes, rate, time left, a timeout on the wait)
// go by these, never by the label's wording.
enum class ProgressPhase {
  WaitingForDevice,  // polling the boot loader until the operator powers the device
  Preparing,         // the boot loader answered; files and identity are checked
  ReadingSettings,   // the settings image, block by block
  WritingFirmware,   // page by page
  ReadingTable,      // the device's record table
  WritingSettings,   // record by record
  Verifying,         // written records read back
};

// The progress window as the steps see it (QtProgressWindow).
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // A new phase of total bytes (0: no size); its progress starts at 0.
  virtual void BeginPhase(ProgressPhase phase, uint64_t totalBytes) = 0;
  // bytes more of the current phase are done.
  virtual void Advance(uint64_t bytes) = 0;
  virtual void Show() = 0;
  virtual void SetLabel(const std::string& text) = 0;
  virtual void SetGauge(int percent) = 0;
  virtual void SetGaugeVisible(bool visible) = 0;
  virtual void SetCancelVisible(bool visible) = 0;
  // Set once the cancel button has been pressed; never reset.
  virtual bool ProgressCancel() const = 0;
};

// Port-number dialog (QtPortNumberDialog): a list of "COM<n>" entries.
class PortNumberDialog {
 public:
  virtual ~PortNumberDialog() = default;
  // device: what the entry stands for on this machine, shown beside it.
  virtual void AddEntry(const std::string& text, const std::string& device) = 0;
  // A port that is there but cannot be used (this user may not open it): shown
  // so the operator learns of it, not offered for choice where the toolkit
  // can grey an entry out. Counts as an entry for SetItemIndex.
  virtual void AddUnusableEntry(const std::string& text, const std::string& device) { AddEntry(text, device); }
  virtual void SetItemIndex(int index) = 0;  // -1: nothing selected
  virtual ModalResult ShowModal() = 0;
  virtual int ItemIndex() const = 0;
  virtual std::string SelectedText() const = 0;  // empty when nothing selected
};

// Baud-rate dialog (QtBaudRateDialog).
class BaudRateDialog {
 public:
  virtual ~BaudRateDialog() = default;
  virtual void SetValue(int value) = 0;
  virtual ModalResult ShowModal() = 0;
  virtual int Value() const = 0;  // always within 110..921600
};

// Password window (QtPasswordDialog).
class PasswordDialog {
 public:
  virtual ~PasswordDialog() = default;
  virtual void SetPrompt(const std::string& prompt) = 0;
  virtual ModalResult ShowModal() = 0;
  virtual std::string Text() const = 0;
};

struct OpenFileRequest {
  std::string filter;      // "Файлы прошивок (*.rom)|*.rom"
  std::string initialDir;  // empty: the system's default
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // Message boxes: "Error" (stop icon, OK), "Information" (OK), "Confirm"
  // (Yes/No, returns ModalResult::Yes or another code).
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInfo(const std::string& text) = 0;
  virtual ModalResult AskYesNo(const std::string& text) = 0;
  // The application's default report of a failure that a step did not catch.
  virtual void ReportUnhandled(const std::string& text) = 0;
  // Lets pending window messages run (repaint, clicks such as cancel).
  virtual void ProcessMessages() = 0;
  // File-open dialog; false when cancelled. On success the process's working
  // directory moves to the chosen file's folder, as the platform dialog does.
  virtual bool OpenFile(const OpenFileRequest& request, std::string& chosen) = 0;
  virtual std::unique_ptr<ProgressWindow> CreateProgressWindow() = 0;
  virtual std::unique_ptr<PortNumberDialog> CreatePortNumberDialog() = 0;
  virtual std::unique_ptr<BaudRateDialog> CreateBaudRateDialog() = 0;
  virtual std::unique_ptr<PasswordDialog> CreatePasswordDialog() = 0;
};

// The calling thread's user interface. Until one is installed on a thread, a
// console one is used there: messages go to stderr, questions are answered
// No, dialogs cancel.
UserInterface& UI();
// Installs ui (not owned) for the calling thread; nullptr goes back to the
// console one.
void SetUserInterface(UserInterface* ui);
// What SetUserInterface last installed on the calling thread (nullptr: none),
// so a wrapper can put it back.
UserInterface* InstalledUserInterface();

// Shortcuts through UI().
void ShowError(const std::string& text);
void ShowInfo(const std::string& text);
ModalResult AskYesNo(const std::string& text);
void ProcessMessages();

}  // namespace fw
