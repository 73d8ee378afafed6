/*
 * Implements fw::ProgressWindow as a small always-on-top window with a status label, a 0–100 bar
 * and a Cancel button. Pressing the button or Esc only sets cancelled_, which the step polls
 * through ProgressCancel; nothing here clears it, so it stays set for the window's life. The
 * window refuses user closes and centres itself on its owner the first time it is shown.
 */
#include "gui/QtProgressWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "gui/FormLook.h"

// No close-button hint is given, so the title bar has no close button.
QtProgressWindow::QtProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("ProgressForm");
  setWindowTitle("Progress...");
  setWindowModality(Qt::NonModal);
  setFixedSize(261, 113);
  setFont(fw::FormFont(10));

  gauge = new QProgressBar(this);
  gauge->setObjectName("gauge");
  gauge->setGeometry(21, 48, 220, 25);
  // Values outside 0..100 given to SetGauge leave the bar unchanged, since QProgressBar ignores
  // them.
  gauge->setRange(0, 100);
  gauge->setValue(0);
  gauge->setTextVisible(true);
  gauge->setFormat("%p%");
  gauge->setAlignment(Qt::AlignCenter);
  gauge->setFont(fw::FormFont(10));
  QPalette gaugePalette = gauge->palette();
  gaugePalette.setColor(QPalette::Highlight, QColor(0, 0, 255));
  gauge->setPalette(gaugePalette);

  statusLabel = new QLabel("Прогресс", this);
  statusLabel->setObjectName("statusLabel");
  statusLabel->setGeometry(0, 0, 261, 41);
  statusLabel->setAlignment(Qt::AlignCenter);
  statusLabel->setWordWrap(true);
  statusLabel->setFont(fw::FormFont(8));

  cancelButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setGeometry(75, 80, 111, 25);
  cancelButton->setFont(fw::FormFont(8));
  cancelButton->setAutoDefault(false);
  connect(cancelButton, &QPushButton::clicked, this, &QtProgressWindow::Cancel);
}

void QtProgressWindow::Cancel() { cancelled_ = true; }

void QtProgressWindow::Show() {
  show();
  raise();
}

void QtProgressWindow::SetLabel(const std::string& text) { statusLabel->setText(QString::fromStdString(text)); }

void QtProgressWindow::SetGauge(int percent) { gauge->setValue(percent); }

void QtProgressWindow::SetGaugeVisible(bool visible) { gauge->setVisible(visible); }

void QtProgressWindow::SetCancelVisible(bool visible) { cancelButton->setVisible(visible); }

void QtProgressWindow::showEvent(QShowEvent* event) {
  // Placed before the window is first mapped, so it never flashes elsewhere.
  if (!centred_) {
    centred_ = true;
    CentreOnOwner();
  }
  QWidget::showEvent(event);
}

void QtProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

void QtProgressWindow::keyPressEvent(QKeyEvent* event) {
  // Only a bare Esc counts, and it is consumed even when the button is hidden or disabled.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (cancelButton->isVisible() && cancelButton->isEnabled()) cancelButton->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QtProgressWindow::CentreOnOwner() {
  QRect area;
  if (QWidget* owner = parentWidget()) {
    area = owner->window()->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->geometry();
  }
  // With neither an owner nor a primary screen, or with an empty area, the window stays where it
  // is.
  if (area.isEmpty()) return;
  const QRect frame = frameGeometry();
  // E.g. an owner frame at (100, 50) of 800×600 and a 261×113 frame give (369, 293): 100 + 539/2
  // and 50 + 487/2, rounded down.
  move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}
