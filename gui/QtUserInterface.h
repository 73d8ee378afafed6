#pragma once
// fw::UserInterface over Qt: message boxes, the file-open dialog, the progress
// window and the port and password dialogs, all modal except the progress
// window and all owned by the program's main window.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "interfaces/UserInterface.h"

namespace fw {

// Turns a file filter of pairs, "Description|*.ext|Description|*.a;*.b", into
// the form QFileDialog takes ("Description (*.ext)", one per line pair). A
// description that already names its patterns in brackets is kept as it is.
QString QtFileFilter(const std::string& filter);

class QtUserInterface : public UserInterface {
 public:
  // mainWindow: owner of the progress window and the dialogs, and what the
  // progress window is centred on. May be set later (the window is created
  // after the interface is installed).
  explicit QtUserInterface(QWidget* mainWindow = nullptr) : mainWindow_(mainWindow) {}
  void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }
  QWidget* MainWindow() const { return mainWindow_; }

  void ShowError(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  ModalResult AskYesNo(const std::string& text) override;
  void ReportUnhandled(const std::string& text) override;
  void ProcessMessages() override;
  bool OpenFile(const OpenFileRequest& request, std::string& chosen) override;
  std::unique_ptr<ProgressWindow> CreateProgressWindow() override;
  std::unique_ptr<PortNumberDialog> CreatePortNumberDialog() override;
  std::unique_ptr<BaudRateDialog> CreateBaudRateDialog() override;
  std::unique_ptr<PasswordDialog> CreatePasswordDialog() override;

 private:
  // The window a modal box or dialog belongs to: the active one (a dialog may
  // itself report an error), else the main window.
  QWidget* DialogOwner() const;

  QPointer<QWidget> mainWindow_;
};

}  // namespace fw
