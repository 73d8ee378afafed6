#pragma once
// OperatorInput: what fwservice-sim takes from whoever runs it while it
// serves — the request to stop (Ctrl+C, and SIGINT or SIGTERM on Linux) and
// the lines typed on stdin. One file per OS (sim/linux/OperatorInput.cpp,
// sim/windows/OperatorInput.cpp).
#include <cstddef>
#include <functional>

namespace sim {

class OperatorInput {
 public:
  // Takes over the stop requests. Make it before any thread starts: on
  // Linux the signals are blocked, and threads started later inherit that.
  // Throws std::runtime_error.
  OperatorInput();
  ~OperatorInput();
  OperatorInput(const OperatorInput&) = delete;
  OperatorInput& operator=(const OperatorInput&) = delete;

  // Returns at the first stop request. Meanwhile, with `readStdin`, hands
  // each piece read from stdin to `onInput` until stdin ends.
  void Run(bool readStdin, const std::function<void(const char*, size_t)>& onInput);

 private:
  int signalFd_ = -1;
};

}  // namespace sim
