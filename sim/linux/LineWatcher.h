#pragma once
// LineWatcher: notes, on a thread of its own, every opening of the slave by
// a program and every change of the line's rate or character format, for
// tests that check how the program treats the port.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class LineWatcher {
 public:
  explicit LineWatcher(const std::atomic<bool>& stopping) : stopping_(stopping) {}
  // Watches `slavePath` and the line settings `masterFd` reads; `wakeFd`
  // interrupts the wait once `stopping` is set. Throws std::runtime_error.
  void Start(const std::string& slavePath, int masterFd, int wakeFd);
  // Joins the thread; call after setting `stopping` and waking it.
  void Stop();
  // "open" and "line", in order.
  std::vector<std::string> Events() const;

 private:
  void Note(const char* event);

  const std::atomic<bool>& stopping_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::thread watcher_;
  int watchFd_ = -1;
  int watchMasterFd_ = -1;
};

}  // namespace sim
