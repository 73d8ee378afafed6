#pragma once
// Starting and stopping a device that serves its line on a thread of its own:
// the simulator and the trace replay hold the same line, flag, lock and
// thread, and must let them go in the same order (the thread before the line
// it reads, the line's name kept for after).
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/DeviceLine.h"

namespace sim {

// Device: has `started`, `stopping` (std::atomic<bool>), `mu`, `line`
// (std::unique_ptr<DeviceLine>), `thread`, `lastPortName` and `Serve()`.
template <typename Device>
void StartLineService(Device& device, const Options& lineOptions, const char* what) {
  if (device.started) throw std::runtime_error(std::string(what) + " already started");
  device.stopping = false;
  std::unique_ptr<DeviceLine> line = OpenDeviceLine(lineOptions, device.stopping);
  {
    std::lock_guard<std::mutex> lock(device.mu);
    device.line = std::move(line);
  }
  device.started = true;
  device.thread = std::thread([&device] { device.Serve(); });
}

// False when it was not running.
template <typename Device>
bool StopLineService(Device& device) {
  if (!device.started) return false;
  device.stopping = true;
  device.line->Wake();
  if (device.thread.joinable()) device.thread.join();
  {
    std::lock_guard<std::mutex> lock(device.mu);
    device.lastPortName = device.line->Name();
    device.line.reset();
  }
  device.started = false;
  return true;
}

}  // namespace sim
