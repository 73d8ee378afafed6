#pragma once
// StepJournal: the journal record of one step the window runs. While the step
// runs it stands between the step and the window's user interface, to learn
// the file the operator picked and the failure's text, and to add to the
// step's closing message that the journal could not be written; when the
// step has returned, Finish appends the record. Nothing here ever stops a
// step or changes how it ended.
#include <chrono>
#include <string>

#include "core/JobJournal.h"
#include "core/ServiceCore.h"
#include "interfaces/UserInterface.h"

namespace fw {

class IniStore;

class StepJournal final : public UserInterface {
 public:
  // The journal a window with this store keeps: [Journal] File= (a relative
  // name lies beside the ini file), else the user's own journal.
  static std::string PathFor(const IniStore* store);

  // Installs itself as the thread's user interface until destroyed. command:
  // "backup", "flash" or "restore". An empty path (no folder for the user's
  // journal) keeps none, and says so in the closing message. Makes the
  // journal's folder when missing and tries the file, so that a journal that
  // cannot be written is known before the step's closing message.
  StepJournal(std::string path, std::string command, ServiceCore& core);
  ~StepJournal() override;
  StepJournal(const StepJournal&) = delete;
  StepJournal& operator=(const StepJournal&) = delete;

  // Appends the step's record; called once the step has returned.
  void Finish(StepOutcome outcome);

  void ShowError(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  ModalResult AskYesNo(const std::string& text) override { return inner_.AskYesNo(text); }
  void ReportUnhandled(const std::string& text) override;
  void ProcessMessages() override { inner_.ProcessMessages(); }
  bool OpenFile(const OpenFileRequest& request, std::string& chosen) override;
  std::unique_ptr<ProgressWindow> CreateProgressWindow() override { return inner_.CreateProgressWindow(); }
  std::unique_ptr<PortNumberDialog> CreatePortNumberDialog() override { return inner_.CreatePortNumberDialog(); }
  std::unique_ptr<BaudRateDialog> CreateBaudRateDialog() override { return inner_.CreateBaudRateDialog(); }
  std::unique_ptr<PasswordDialog> CreatePasswordDialog() override { return inner_.CreatePasswordDialog(); }

 private:
  // The closing message's text with the journal's failure, the first time.
  std::string WithJournalNote(const std::string& text);

  UserInterface* installed_;
  UserInterface& inner_;
  std::string path_;
  ServiceCore& core_;
  JournalRecord record_;
  std::chrono::steady_clock::time_point started_;
  std::string chosenFile_;
  std::string lastError_;
  std::string failure_;  // why the journal cannot be written; empty: it can
  bool told_ = false;
};

}  // namespace fw
