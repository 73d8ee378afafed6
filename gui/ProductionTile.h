#pragma once
// One station of the production window: its port and the device behind it,
// the step, the prompt to power-cycle, the progress with its rate, the result
// and the backup file. Read from across the bench: large text, and the result
// always in words, its colour only repeating them.
#include <QFrame>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace fw {

class ProductionTile : public QFrame {
  Q_OBJECT

 public:
  enum class State { Idle, Running, Done, Failed, Stopped };

  // number: the station's place in the line (1..), its key as well.
  ProductionTile(int number, const QString& port, QWidget* parent = nullptr);

  // A new job: everything of the last one cleared.
  void Begin();
  void SetDevice(int type, int version);
  // 1..3; the step's words beside its number.
  void SetStep(int number);
  void SetWaitingForPower(bool waiting);
  void SetProgress(int percent, double bytesPerSecond);
  void SetBackupFile(const QString& path);
  // What the job says beyond its steps (a resumed job, why not resumed).
  void SetNote(const QString& text);
  // Done, Failed (text: the error) or Stopped.
  void Finish(State state, const QString& text = QString());

  State CurrentState() const { return state_; }
  int Number() const { return number_; }

  // For the benchmark (FWS_TILE_PAINTS): tiles made after this keep the
  // times they were painted and the times each job ran, in ms on the
  // monotonic clock. Off unless asked: a day at the bench would only grow
  // them.
  static void RecordPaints(bool on);
  const std::vector<int64_t>& PaintTimes() const { return paintTimes_; }
  const std::vector<std::pair<int64_t, int64_t>>& RunTimes() const { return runTimes_; }

 signals:
  // The tile's own button: this station again, alone.
  void StartRequested(int number);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowState();
  void SetBarValue(int percent);

  int number_;
  State state_ = State::Idle;
  QLabel* port_;
  QLabel* device_;
  QLabel* step_;
  QLabel* prompt_;
  QProgressBar* progress_;
  QLabel* rate_;
  QLabel* result_;
  QLabel* backup_;
  QLabel* note_;
  QPushButton* start_;
  bool recording_;
  std::vector<int64_t> paintTimes_;
  std::vector<std::pair<int64_t, int64_t>> runTimes_;  // begin, end (0 while it runs)
};

}  // namespace fw
