#pragma once
// TMainForm: the program's one window. It shows the three numbered steps and
// the port button and hands every click to fw::TServiceCore, which holds the
// logic; the window adds only what belongs to a window: start-up when first
// shown, shut-down when closed, and keeping steps from overlapping.
#include <QWidget>
#include <string>

#include "core/ServiceCore.h"
#include "util/FormPlacement.h"
#include "util/SingleInstance.h"
#include "util/UserInterface.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TMainForm : public QWidget, public fw::PlacementTarget {
  Q_OBJECT

 public:
  // options: where the settings store lives and which OS services the link
  // uses (tests pass their own). instanceName: the single-instance lock's name;
  // empty means the executable's file name.
  explicit TMainForm(fw::CoreOptions options = {}, const std::string& instanceName = std::string(),
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  QPushButton* bRS232;
  fw::OpenFileRequest OpenDialog1;
  QPlainTextEdit* Memo;
  QCheckBox* cbAuto;
  fw::OpenFileRequest OpenDialog2;
  QGroupBox* GroupBox1;
  QLabel* Label2;
  QPushButton* bGetParams;
  QGroupBox* GroupBox2;
  QLabel* Label3;
  QPushButton* bLoadProg;
  QGroupBox* GroupBox4;
  QLabel* Label1;
  QPushButton* bSetParams;
  QLabel* Image1;
  fw::TJustOne JustOne1;

  fw::TServiceCore& Core() { return core_; }
  // True once a close was asked for while a step ran; the window closes when
  // the step has returned.
  bool ClosePending() const { return closePending_; }

  // fw::PlacementTarget: outer bounds in screen coordinates.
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
  void bRS232Click();
  void cbAutoClick();
  void bGetParamsClick();
  void bLoadProgClick();
  void bSetParamsClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void FormClose();
  void CentreOnScreen();
  // Runs one step with the other commands refused until it returns.
  template <typename Step>
  void RunStep(Step step);
  void SetCommandsEnabled(bool enabled);

  fw::TServiceCore core_;
  bool shown_ = false;
  // A step or the port command is running (a step lets window messages run,
  // so another click can arrive while it does).
  bool busy_ = false;
  bool closePending_ = false;
};
