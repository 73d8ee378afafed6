/*
 * Runs one production station's service job on a worker thread and carries everything the job
 * reports onto its tile through a batched queue. Start launches Work on a new thread. Work
 * installs a Ui whose dialogs all cancel, opens the station's port, runs StationJob with the
 * Events and Progress adapters, and appends the journal record. It then posts a final change that
 * joins the thread, records the End and emits Finished. Every tile change goes through OnTile and
 * Post into pending_ under pendingMutex_, and FlushTile applies it on the thread the station
 * object lives in, at most one batch per redraw period.
 */
#include "app/ProductionStation.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include "core/JobJournal.h"
#include "core/StationJob.h"
#include "interfaces/UserInterface.h"

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

// A tile is redrawn at most this often for its progress.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

// Port picker for a thread with nobody at the screen: ShowModal returns Cancel at once and nothing
// is ever selected (index -1, empty text), so a step that asks for a port is refused instead of
// waiting on a dialog.
class CancelledPortNumberDialog : public PortNumberDialog {
 public:
  void AddEntry(const std::string&, const std::string&) override {}
  void SetItemIndex(int) override {}
  ModalResult ShowModal() override { return ModalResult::Cancel; }
  int ItemIndex() const override { return -1; }
  std::string SelectedText() const override { return std::string(); }
};

// Always cancelled as well; Value gives a fixed 19200 to any caller that reads it anyway.
class CancelledBaudRateDialog : public BaudRateDialog {
 public:
  void SetValue(int) override {}
  ModalResult ShowModal() override { return ModalResult::Cancel; }
  int Value() const override { return 19200; }
};

// A step that needs a password gets Cancel and an empty answer.
class CancelledPasswordDialog : public PasswordDialog {
 public:
  void SetPrompt(const std::string&) override {}
  ModalResult ShowModal() override { return ModalResult::Cancel; }
  std::string Text() const override { return std::string(); }
};

// QString::fromStdString reads the bytes as UTF-8, which the Russian texts passed here need.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The guarded pointer is copied when the change is made, so a change flushed after the tile has
// been deleted is dropped rather than applied to a dead widget.
template <typename Change>
void ProductionStation::OnTile(Change change) {
  QPointer<ProductionTile> tile = tile_;
  Post([tile, change] {
    if (tile) change(*tile);
  });
}

// Only the first change since the last flush queues a FlushSoon call on this object's thread;
// later ones just join the queue, so a burst costs one queued call. flushAsked_ is cleared under
// the same lock as the swap in FlushTile, so a change posted after that swap asks again.
void ProductionStation::Post(std::function<void()> change) {
  const std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_.push_back(std::move(change));
  if (flushAsked_) return;
  flushAsked_ = true;
  QMetaObject::invokeMethod(this, [this] { FlushSoon(); }, Qt::QueuedConnection);
}

// Flushes at once if a redraw period has passed since the last batch, else arms the single-shot
// timer for the rest of it, rounded up so it never fires early: 30 ms after a flush it is set to
// 70 ms. A running timer is left alone, because its timeout flushes whatever is queued by then.
void ProductionStation::FlushSoon() {
  const Clock::duration since = Clock::now() - lastFlush_;
  if (since >= kRedrawPeriod) {
    FlushTile();
  } else if (!flushTimer_->isActive()) {
    flushTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(kRedrawPeriod - since));
  }
}

// The queue is swapped out under the lock and run outside it, so the worker never waits on tile
// drawing. lastFlush_ is taken before the changes run, so the next period counts from the start of
// this batch.
void ProductionStation::FlushTile() {
  std::vector<std::function<void()>> changes;
  {
    const std::lock_guard<std::mutex> lock(pendingMutex_);
    changes.swap(pending_);
    flushAsked_ = false;
  }
  lastFlush_ = Clock::now();
  for (const std::function<void()>& change : changes) change();
}

// The step's progress on the tile: the prompt while it waits, then percent
// and rate, sent no more than ten times a second.
class ProductionStation::Progress : public ProgressWindow {
 public:
  explicit Progress(ProductionStation& station) : station_(station) {}
  // Each phase restarts the counters and the clock, tells the tile whether it is waiting for the
  // device, and zeroes its gauge. shown_ starts at the phase's start, so the first unforced Redraw
  // waits a full period.
  void BeginPhase(ProgressPhase phase, uint64_t totalBytes) override {
    const bool waiting = phase == ProgressPhase::WaitingForDevice;
    total_ = totalBytes;
    bytes_ = 0;
    percent_ = 0;
    begin_ = Clock::now();
    station_.OnTile([waiting](ProductionTile& tile) {
      tile.SetWaitingForPower(waiting);
      tile.SetProgress(0, 0);
    });
    shown_ = begin_;
  }
  // With a total of 4096 bytes, 1024 so far gives 25 percent. The chunk that reaches 4096 forces a
  // redraw so the tile ends on 100. With a total of 0, percent_ keeps whatever SetGauge last set.
  void Advance(uint64_t bytes) override {
    bytes_ += bytes;
    // A phase that only counts bytes (the read-back) has its percent here.
    if (total_ > 0) percent_ = static_cast<int>(bytes_ * 100 / total_);
    Redraw(bytes_ >= total_ && total_ > 0);
  }
  void Show() override {}
  void SetLabel(const std::string&) override {}
  // For phases that give their percent outright; reaching 100 forces the redraw so the final value
  // is never throttled away.
  void SetGauge(int percent) override {
    percent_ = percent;
    Redraw(percent >= 100);
  }
  void SetGaugeVisible(bool) override {}
  void SetCancelVisible(bool) override {}
  // The job polls this to stop; it reads the station's atomic flag set by RequestStop or the
  // destructor.
  bool ProgressCancel() const override { return station_.stop_; }

 private:
  // Unless forced, the tile is updated at most once per kRedrawPeriod. The rate is bytes per
  // second since the phase began (20480 bytes after 2 s gives 10240), and 0 before any time has
  // passed. Values are copied into the change because it runs later on another thread.
  void Redraw(bool always) {
    const Clock::time_point now = Clock::now();
    if (!always && now - shown_ < kRedrawPeriod) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - begin_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
    const int percent = percent_;
    station_.OnTile([percent, rate](ProductionTile& tile) { tile.SetProgress(percent, rate); });
  }

  ProductionStation& station_;
  uint64_t total_ = 0, bytes_ = 0;
  int percent_ = 0;
  Clock::time_point begin_ = Clock::now(), shown_ = Clock::now();
};

// The steps' interface on the station's thread: nobody at a terminal or a
// dialog; the last error is the job's.
class ProductionStation::Ui : public UserInterface {
 public:
  explicit Ui(ProductionStation& station) : station_(station) {}
  // Errors are kept, not shown: the last one becomes the journal record's error and the tile's
  // closing text.
  void ShowError(const std::string& text) override { lastError = text; }
  void ShowInfo(const std::string&) override {}
  // Nobody can answer, so every question gets No.
  ModalResult AskYesNo(const std::string&) override { return ModalResult::No; }
  void ReportUnhandled(const std::string& text) override { lastError = text; }
  void ProcessMessages() override {}
  // No file can be picked; every open request fails.
  bool OpenFile(const OpenFileRequest&, std::string&) override { return false; }
  // Each progress window a step opens reports onto this station's tile.
  std::unique_ptr<ProgressWindow> CreateProgressWindow() override { return std::make_unique<Progress>(station_); }
  std::unique_ptr<PortNumberDialog> CreatePortNumberDialog() override {
    return std::make_unique<CancelledPortNumberDialog>();
  }
  std::unique_ptr<BaudRateDialog> CreateBaudRateDialog() override {
    return std::make_unique<CancelledBaudRateDialog>();
  }
  std::unique_ptr<PasswordDialog> CreatePasswordDialog() override {
    return std::make_unique<CancelledPasswordDialog>();
  }

  // Overwritten by each error, so only the latest reaches the record.
  std::string lastError;

 private:
  ProductionStation& station_;
};

// The job's words and steps on the tile.
class ProductionStation::Events : public StationJobEvents {
 public:
  Events(ProductionStation& station, ServiceCore& core, JournalRecord& record, Ui& ui)
      : station_(station), core_(core), record_(record), ui_(ui) {}
  void Say(const std::string& text) override {
    // Only the resume is news on a tile; the steps show themselves.
    if (text.find("обслуживание было прервано") != std::string::npos) Note(text);
  }
  void Warn(const std::string& text) override { Note(text); }
  // Routed through the Ui so job errors end up in lastError like any other.
  void Error(const std::string& text) override { ui_.ShowError(text); }
  // Only the step number reaches the tile; the step's name is unused.
  void StepStarting(int number, const char*) override {
    station_.OnTile([number](ProductionTile& tile) { tile.SetStep(number); });
  }
  // After each step the tile gets the identity the core last read and the backup file the job has
  // put in the record. Both are copied now, on the worker thread, because the change runs later.
  // Each is skipped while still unknown.
  void StepEnded(const char*, const std::string&) override {
    const std::string backup = record_.backupFile;
    const std::optional<boot::Identity> device = core_.LastIdentity();
    station_.OnTile([=](ProductionTile& tile) {
      if (device) tile.SetDevice(device->type, device->version);
      if (!backup.empty()) tile.SetBackupFile(Q(backup));
    });
  }

 private:
  void Note(const std::string& text) {
    station_.OnTile([text](ProductionTile& tile) { tile.SetNote(Q(text)); });
  }

  ProductionStation& station_;
  ServiceCore& core_;
  JournalRecord& record_;
  Ui& ui_;
};

// The timer is a child of the station, so it lives on the station's thread and is deleted with it.
// It is single-shot because FlushSoon arms it afresh for each wait.
ProductionStation::ProductionStation(const PortChoice& port, const ProductionLine& line, ProductionTile* tile,
                                     QObject* parent)
    : QObject(parent), port_(port), line_(line), tile_(tile), flushTimer_(new QTimer(this)) {
  flushTimer_->setSingleShot(true);
  connect(flushTimer_, &QTimer::timeout, this, &ProductionStation::FlushTile);
}

ProductionStation::~ProductionStation() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// running_ is set here on the caller's thread, so a second Start is refused even before Work
// begins. A previous thread may have ended but not yet been joined, while its final change is
// still queued. It is joined before thread_ is reassigned, since assigning to a joinable
// std::thread terminates the program.
bool ProductionStation::Start() {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  running_ = true;
  end_ = End::None;
  if (tile_) tile_->Begin();
  // Counting from now holds this run's first changes back for one redraw period, so they are drawn
  // together.
  lastFlush_ = Clock::now();
  thread_ = std::thread([this] { Work(); });
  return true;
}

// Runs on the station's own thread. The record is filled as the job goes; the firmware's size and
// SHA-256 pin down exactly what was flashed.
void ProductionStation::Work() {
  Ui ui(*this);
  SetUserInterface(&ui);
  JournalRecord record;
  record.start = std::chrono::system_clock::now();
  record.command = "service";
  record.station = port_.Label();
  record.firmwareFile = line_.firmwareFile;
  record.firmwareSize = line_.firmware.size();
  record.firmwareSha256 = Sha256Hex(line_.firmware);

  StationJobEnd end;
  {
    StationPortSetup setup;
    setup.port = port_;
    setup.portType = line_.portType;
    setup.storePath = line_.storePath;
    setup.devRoot = line_.devRoot;
    setup.sysRoot = line_.sysRoot;
    StationPort port;
    // Errors while opening the port land in lastError; the second callback drops the opener's
    // other messages. On failure no job runs and the record has no steps.
    const StationPort::Failure failure = OpenStationPort(
        setup, port, [&ui](const std::string& text) { ui.ShowError(text); }, [](const std::string&) {});
    if (failure == StationPort::Failure::None) {
      record.devicePath = port.devicePath;
      StationJobSetup job;
      job.station = port_.Label();
      job.firmwareFile = line_.firmwareFile;
      job.firmware = line_.firmware;
      job.backupDir = line_.backupDir;
      job.journalPath = line_.journalPath;
      // The job's clock is steady-clock seconds as a double, so only differences between its
      // readings mean anything.
      job.now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
      Events events(*this, *port.core, record, ui);
      // An exception from the job becomes a failed step with a device error. It then ends the
      // station like any other failure instead of leaving the thread, where it would terminate the
      // program.
      try {
        end = StationJob(*port.core, job, events, record).Run();
      } catch (const std::exception& e) {
        ui.ShowError(e.what());
        end.kind = StationJobEnd::Kind::StepFailed;
        end.outcome = StepOutcome::DeviceError;
      }
    }
  }  // the port released before the tile says the station is free

  // A finished job that left an error, or whose journal line could not be appended, ends as Failed
  // rather than Done. A job that failed only by cancellation ends as Stopped, whatever its error.
  const bool done = end.kind == StationJobEnd::Kind::Done;
  const bool stopped = !done && end.kind == StationJobEnd::Kind::StepFailed && end.outcome == StepOutcome::Cancelled;
  record.end = std::chrono::system_clock::now();
  // The result is the last step's outcome, or "not-started" when no step ran.
  record.result = done ? "done" : record.steps.empty() ? "not-started" : record.steps.back().outcome;
  record.error = ui.lastError;
  std::string error = ui.lastError;
  // A nonzero return is a failed append; its text then replaces the job's error on the tile, while
  // the record keeps the job's.
  if (const int failed = AppendOwnJournal(line_.journalPath, record); failed != 0) {
    error = "Не удалось дописать журнал " + line_.journalPath;
  }
  // The Ui is local to this function, so it is removed before it goes out of scope.
  SetUserInterface(nullptr);
  const End result = error.empty() && done ? End::Done : stopped ? End::Stopped : End::Failed;
  const std::string safeIn = end.settingsSafeIn;
  QPointer<ProductionTile> tile = tile_;
  // After the tile's last changes, in their batch or the next.
  Post([this, tile, result, error, safeIn] {
    if (thread_.joinable()) thread_.join();
    end_ = result;
    running_ = false;
    if (tile) {
      // When the job left the device's settings in a file, the tile names that file before showing
      // its final state.
      if (!safeIn.empty()) {
        tile->SetNote("Настройки МК сохранены в файле " + QFileInfo(Q(safeIn)).fileName() + ".");
      }
      tile->Finish(result == End::Done     ? ProductionTile::State::Done
                   : result == End::Stopped ? ProductionTile::State::Stopped
                                            : ProductionTile::State::Failed,
                   Q(error.empty() ? std::string("обслуживание не закончено") : error));
    }
    // Emitted only after running_ is false, so a listener calling AnyRunning already sees this
    // station as idle.
    emit Finished();
  });
}

}  // namespace fw
