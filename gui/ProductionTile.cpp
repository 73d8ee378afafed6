#include "gui/ProductionTile.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "gui/FormLook.h"

namespace fw {

namespace {

constexpr int kTextPoints = 16;

bool recordPaints = false;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QLabel* TileLabel(QWidget* parent, const char* name, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFont(FormFont(kTextPoints, bold));
  label->setWordWrap(true);
  // A line of its own even while empty: see the constructor.
  label->setMinimumHeight(label->fontMetrics().lineSpacing());
  return label;
}

// A file's name is one long word to the label's wrapping: a backup's name,
// or a path in an error, would widen the tile to the whole of it, and the
// window with every tile in its grid (past the screen's edge with eight).
// A break is allowed after each separator of such names instead.
QString Breakable(QString text) {
  static const QString kBreak(QChar(0x200B));  // zero width space
  for (const QChar separator : {QChar('_'), QChar('/'), QChar('\\')}) text.replace(separator, separator + kBreak);
  return text;
}

}  // namespace

ProductionTile::ProductionTile(int number, const QString& port, QWidget* parent)
    : QFrame(parent), number_(number), recording_(recordPaints) {
  setFrameShape(QFrame::Box);
  setLineWidth(2);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  port_ = TileLabel(this, "portLabel", true);
  port_->setText(QString::number(number) + ". " + port);
  device_ = TileLabel(this, "deviceLabel");
  step_ = TileLabel(this, "stepLabel");
  prompt_ = TileLabel(this, "promptLabel", true);
  prompt_->setText("Переподключите питание МК");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("progressBar");
  progress_->setFont(FormFont(kTextPoints));
  progress_->setRange(0, 100);
  progress_->setFormat("%p %");
  rate_ = TileLabel(this, "rateLabel");
  result_ = TileLabel(this, "resultLabel", true);
  backup_ = TileLabel(this, "backupLabel");
  note_ = TileLabel(this, "noteLabel");
  start_ = new QPushButton("Старт " + QString::number(number), this);
  start_->setObjectName("startButton");
  start_->setFont(FormFont(kTextPoints));
  for (QWidget* widget : {static_cast<QWidget*>(port_), static_cast<QWidget*>(device_), static_cast<QWidget*>(step_),
                          static_cast<QWidget*>(prompt_), static_cast<QWidget*>(progress_),
                          static_cast<QWidget*>(rate_), static_cast<QWidget*>(result_),
                          static_cast<QWidget*>(backup_), static_cast<QWidget*>(note_), static_cast<QWidget*>(start_)}) {
    layout->addWidget(widget);
  }
  // The tile keeps its size as its job goes on: a line that came or a bar
  // that went would lay out the window's grid again and redraw every tile in
  // it, each time any station moved to its next step.
  for (QWidget* widget : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(progress_),
                          static_cast<QWidget*>(rate_)}) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
  }
  connect(start_, &QPushButton::clicked, this, [this] { emit StartRequested(number_); });
  ShowState();
}

void ProductionTile::RecordPaints(bool on) { recordPaints = on; }

void ProductionTile::SetBarValue(int percent) {
  if (progress_->value() == percent) return;
  // A bar repaints itself at once on a new value, and the tile under it with
  // it; held back, it is drawn in the tile's next redraw with the rest.
  progress_->setUpdatesEnabled(false);
  progress_->setValue(percent);
  progress_->setUpdatesEnabled(true);
}

void ProductionTile::paintEvent(QPaintEvent* event) {
  if (recording_) paintTimes_.push_back(NowMs());
  QFrame::paintEvent(event);
}

void ProductionTile::Begin() {
  if (recording_) runTimes_.emplace_back(NowMs(), 0);
  state_ = State::Running;
  device_->clear();
  step_->clear();
  SetBarValue(0);
  rate_->clear();
  result_->clear();
  backup_->clear();
  note_->clear();
  prompt_->hide();
  ShowState();
}

void ProductionTile::SetDevice(int type, int version) {
  device_->setText(QString::asprintf("МК 0x%02X/0x%04X", static_cast<unsigned>(type) & 0xFFu,
                                     static_cast<unsigned>(version) & 0xFFFFu));
}

void ProductionTile::SetStep(int number) {
  static const char* const kWords[] = {"сохранение настроек", "загрузка прошивки", "восстановление настроек"};
  if (number < 1 || number > 3) return;
  step_->setText(QString::number(number) + " из 3: " + kWords[number - 1]);
  SetBarValue(0);
  rate_->clear();
}

void ProductionTile::SetWaitingForPower(bool waiting) { prompt_->setVisible(waiting && state_ == State::Running); }

void ProductionTile::SetProgress(int percent, double bytesPerSecond) {
  SetBarValue(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  rate_->setText(bytesPerSecond > 0 ? QString::number(bytesPerSecond / 1024.0, 'f', 1) + " КБ/с" : QString());
}

void ProductionTile::SetBackupFile(const QString& path) {
  backup_->setText("Настройки: " + Breakable(QFileInfo(path).fileName()));
}

void ProductionTile::SetNote(const QString& text) { note_->setText(Breakable(text)); }

void ProductionTile::Finish(State state, const QString& text) {
  if (recording_ && !runTimes_.empty() && runTimes_.back().second == 0) runTimes_.back().second = NowMs();
  state_ = state;
  prompt_->hide();
  switch (state) {
    case State::Done: result_->setText("✔ Готово"); break;
    case State::Failed: result_->setText("✘ Ошибка: " + Breakable(text)); break;
    case State::Stopped: result_->setText("■ Остановлено"); break;
    case State::Idle:
    case State::Running: result_->clear(); break;
  }
  ShowState();
}

void ProductionTile::ShowState() {
  // The colour repeats the words of the result; it never stands alone.
  QColor colour = palette().color(QPalette::Window);
  switch (state_) {
    case State::Done: colour = QColor(0xC8, 0xF0, 0xC8); break;
    case State::Failed: colour = QColor(0xF8, 0xC0, 0xC0); break;
    case State::Stopped: colour = QColor(0xF0, 0xE0, 0xA0); break;
    case State::Idle:
    case State::Running: colour = QWidget::palette().color(QPalette::Base); break;
  }
  QPalette look = palette();
  look.setColor(QPalette::Window, colour);
  setPalette(look);
  const bool running = state_ == State::Running;
  start_->setEnabled(!running);
  // Once ended, the words say how; the bar and the rate only while it runs,
  // and full for a job that is done.
  progress_->setVisible(running || state_ == State::Done);
  rate_->setVisible(running);
  if (state_ == State::Done) SetBarValue(100);
  if (state_ == State::Idle) result_->setText("Ожидает запуска");
  if (running) result_->setText("Идёт обслуживание");
}

}  // namespace fw
