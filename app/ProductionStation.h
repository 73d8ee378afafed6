#pragma once
// One station of the production window: the job `service` runs (the same
// StationJob, texts, files and journal line), on a thread of its own with its
// own core and link, shown on its tile. Nothing one station does reaches
// another: each has its port, its thread and its tile.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/StationPort.h"
#include "gui/ProductionTile.h"

class QTimer;

namespace fw {

// What every station of a line shares: the firmware, already read and
// checked, and where files and records go.
struct ProductionLine {
  std::string firmwareFile;
  std::vector<uint8_t> firmware;
  std::string backupDir;    // empty: the current folder
  int portType = 2;         // the line's adapters: 0 RS232, 1 RS422, 2 RS485 with echo
  std::string journalPath;  // the user's journal
  std::string storePath;    // the window's store, for the port map (only read)
  std::string devRoot = "/dev", sysRoot = "/sys";
};

class ProductionStation : public QObject {
  Q_OBJECT

 public:
  enum class End { None, Done, Failed, Stopped };

  ProductionStation(const PortChoice& port, const ProductionLine& line, ProductionTile* tile,
                    QObject* parent = nullptr);
  // Stops the job at its next safe point and waits for it.
  ~ProductionStation() override;

  // A new job when none runs; false when one does.
  bool Start();
  // The job stops at its next safe point: a wait for the boot loader ends at
  // once, a download after its run of pages, a settings step at its end.
  void RequestStop() { stop_ = true; }
  bool Running() const { return running_; }
  End LastEnd() const { return end_; }
  const PortChoice& Port() const { return port_; }

 signals:
  // On the window's thread, once the job's thread has ended.
  void Finished();

 private:
  class Ui;
  class Progress;
  class Events;
  void Work();
  // Runs on the window's thread, the tile's, whatever thread asks; with the
  // other changes that came meanwhile, no sooner than a redraw period after
  // the last batch, so that a step's end, the next one's start and its first
  // progress, which come within a few milliseconds, make one redraw.
  template <typename Change>
  void OnTile(Change change);
  void Post(std::function<void()> change);
  void FlushSoon();
  void FlushTile();

  PortChoice port_;
  const ProductionLine& line_;
  QPointer<ProductionTile> tile_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  End end_ = End::None;
  std::mutex pendingMutex_;
  std::vector<std::function<void()>> pending_;  // under pendingMutex_
  bool flushAsked_ = false;                     // under pendingMutex_
  QTimer* flushTimer_;
  std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace fw
