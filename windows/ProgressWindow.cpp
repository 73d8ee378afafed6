/*
 * Builds a stay-on-top, non-modal progress window with a message label, a percentage gauge and a
 * Cancel button. The caller drives it through Show, SetLabel, SetGauge and the visibility setters.
 * Cancel only sets FProgressCancel; nothing here stops any work or hides the window. The title-bar
 * close is refused, Escape acts as the Cancel button, and the first show centres the window over
 * its owner or the primary screen.
 */
#include "windows/ProgressWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "windows/FormLook.h"

TProgressForm::TProgressForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("ProgressForm");
  setWindowTitle("Progress...");
  setWindowModality(Qt::NonModal);
  setFixedSize(261, 113);
  setFont(fw::FormFont(10));

  ProgressGauge = new QProgressBar(this);
  ProgressGauge->setObjectName("ProgressGauge");
  ProgressGauge->setGeometry(21, 48, 220, 25);
  // With a 0 to 100 range and the "%p%" format, SetGauge takes a percent directly; QProgressBar
  // ignores values outside the range.
  ProgressGauge->setRange(0, 100);
  ProgressGauge->setValue(0);
  ProgressGauge->setTextVisible(true);
  ProgressGauge->setFormat("%p%");
  ProgressGauge->setAlignment(Qt::AlignCenter);
  ProgressGauge->setFont(fw::FormFont(10));
  QPalette gaugePalette = ProgressGauge->palette();
  gaugePalette.setColor(QPalette::Highlight, QColor(0, 0, 255));
  ProgressGauge->setPalette(gaugePalette);

  ProgressLabel = new QLabel("Прогресс", this);
  ProgressLabel->setObjectName("ProgressLabel");
  ProgressLabel->setGeometry(0, 0, 261, 41);
  ProgressLabel->setAlignment(Qt::AlignCenter);
  ProgressLabel->setWordWrap(true);
  ProgressLabel->setFont(fw::FormFont(8));

  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(75, 80, 111, 25);
  BitBtn1->setFont(fw::FormFont(8));
  BitBtn1->setAutoDefault(false);
  connect(BitBtn1, &QPushButton::clicked, this, &TProgressForm::BitBtn1Click);
}

// The flag is only ever set here, never cleared, so a cancel stays recorded for the rest of this
// window's life.
void TProgressForm::BitBtn1Click() { FProgressCancel = true; }

void TProgressForm::Show() {
  show();
  raise();
}

void TProgressForm::SetLabel(const std::string& text) { ProgressLabel->setText(QString::fromStdString(text)); }

void TProgressForm::SetGauge(int percent) { ProgressGauge->setValue(percent); }

void TProgressForm::SetGaugeVisible(bool visible) { ProgressGauge->setVisible(visible); }

void TProgressForm::SetCancelVisible(bool visible) { BitBtn1->setVisible(visible); }

void TProgressForm::showEvent(QShowEvent* event) {
  // Placed before the window is first mapped, so it never flashes elsewhere.
  if (!centred_) {
    centred_ = true;
    CentreOnOwner();
  }
  QWidget::showEvent(event);
}

// Ignoring every close event means the window cannot be dismissed by the user, only hidden by
// code.
void TProgressForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void TProgressForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Escape presses Cancel only when the button can be seen and used; otherwise the key is still
    // swallowed and never reaches the parent.
    if (BitBtn1->isVisible() && BitBtn1->isEnabled()) BitBtn1->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TProgressForm::CentreOnOwner() {
  QRect area;
  if (QWidget* owner = parentWidget()) {
    area = owner->window()->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->geometry();
  }
  // The area is empty when there is no owner and no primary screen, and the window then keeps its
  // position.
  if (area.isEmpty()) return;
  const QRect frame = frameGeometry();
  // Example: an owner frame at (100, 50) sized 800x600 and a 271x140 frame give x = 100 + 529/2 =
  // 364 and y = 50 + 460/2 = 280.
  move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}
