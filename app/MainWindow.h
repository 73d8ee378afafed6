#pragma once
// MainWindow: the program's one window. It shows the three numbered steps and
// the port button and hands every click to fw::ServiceCore, which holds the
// logic; the window adds only what belongs to a window: start-up when first
// shown, shut-down when closed, keeping steps from overlapping, and the
// journal of the steps it ran (StepJournal) with the window that shows it.
#include <QPointer>
#include <QWidget>
#include <string>

#include "core/ServiceCore.h"
#include "app/WindowPlacement.h"
#include "util/SingleInstance.h"
#include "interfaces/UserInterface.h"

class QCheckBox;
class QtJournalDialog;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class MainWindow : public QWidget, public fw::WindowPlacement::Target {
  Q_OBJECT

 public:
  // options: where the settings store lives and which OS services the link
  // uses (tests pass their own). instanceName: the single-instance lock's name;
  // empty means the executable's file name.
  explicit MainWindow(fw::CoreOptions options = {}, const std::string& instanceName = std::string(),
                     QWidget* parent = nullptr);
  ~MainWindow() override;

  QPushButton* portButton;
  fw::OpenFileRequest firmwareRequest;
  QPlainTextEdit* candidateList;
  QCheckBox* autoSearchBox;
  fw::OpenFileRequest settingsRequest;
  QGroupBox* step1Box;
  QLabel* step1Label;
  QPushButton* backupButton;
  QGroupBox* step2Box;
  QLabel* step2Label;
  QPushButton* downloadButton;
  QGroupBox* step3Box;
  QLabel* step3Label;
  QPushButton* restoreButton;
  QLabel* logo;
  // Opens the journal window (Ctrl+J does the same).
  QPushButton* journalButton;
  QPushButton* productionButton;  // the line's stations at once, behind the password
  fw::SingleInstance singleInstance;

  fw::ServiceCore& Core() { return core_; }
  // True once a close was asked for while a step ran; the window closes when
  // the step has returned.
  bool ClosePending() const { return closePending_; }

  // fw::WindowPlacement::Target: outer bounds in screen coordinates.
  int WindowState() const override;
  void SetWindowState(int state) override;
  int Left() const override;
  int Top() const override;
  int Width() const override;
  int Height() const override;
  void SetLeft(int value) override;
  void SetTop(int value) override;
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  bool Resizable() const override { return false; }

 public slots:
  void ChoosePort();
  void ToggleAutoSearch();
  void Backup();
  void Download();
  void Restore();
  // Shows the window «Журнал» with the journal read afresh; one window, raised
  // when already open.
  void ShowJournal();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartUp();
  void ShutDown();
  void CentreOnScreen();
  // Runs one step with the other commands refused until it returns.
  template <typename Step>
  void RunWithCommandsDisabled(Step step);
  void SetCommandsEnabled(bool enabled);
  // Runs a step and appends its record to the journal.
  template <typename Step>
  void Journaled(const char* command, Step step);

  fw::ServiceCore core_;
  bool shown_ = false;
  // A step or the port command is running (a step lets window messages run,
  // so another click can arrive while it does).
  bool busy_ = false;
  bool closePending_ = false;
  QPointer<QtJournalDialog> journal_;
};
