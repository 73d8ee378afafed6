#pragma once
// QtProgressWindow: the small window a step shows while it talks to the device —
// what is happening, a percentage bar and a cancel button. The window only
// records that the button was pressed; the step that owns it decides when to
// look at the flag and when to let the window go.
#include <QWidget>

#include "interfaces/UserInterface.h"

class QLabel;
class QProgressBar;
class QPushButton;

class QtProgressWindow : public QWidget, public fw::ProgressWindow {
  Q_OBJECT

 public:
  // parent: the window to centre on (the main window); the progress window is
  // a top-level window of its own that stays above it.
  explicit QtProgressWindow(QWidget* parent = nullptr);

  QProgressBar* gauge;
  QLabel* statusLabel;
  QPushButton* cancelButton;

  // fw::ProgressWindow. The window shows the label and the percentage the
  // step sets; phases and byte counts are for front ends that show more.
  void BeginPhase(fw::ProgressPhase, uint64_t) override {}
  void Advance(uint64_t) override {}
  void Show() override;
  void SetLabel(const std::string& text) override;
  void SetGauge(int percent) override;
  void SetGaugeVisible(bool visible) override;
  void SetCancelVisible(bool visible) override;
  bool ProgressCancel() const override { return cancelled_; }

 public slots:
  void Cancel();

 protected:
  void showEvent(QShowEvent* event) override;
  // The window has no close button; a close asked for by the window manager
  // (Alt+F4 and the like) is refused, so only the owning step removes it.
  void closeEvent(QCloseEvent* event) override;
  // Esc presses the cancel button, as long as the button can be pressed.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CentreOnOwner();

  bool cancelled_ = false;
  bool centred_ = false;
};
