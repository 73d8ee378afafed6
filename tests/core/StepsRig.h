#pragma once
// StepsRig: the service steps, headless, against the boot-loader simulator on
// a pseudo-terminal. The simulator runs in-process with echo (the link is in
// port type 2, RS485 with echo) and without line pacing; COM1 is mapped to a
// symlink that the simulator keeps pointing at its current slave, so a port
// reopened after a hang-up finds the new line. The serial calls go through a
// recorder that notes the port's opens and closes in the ScriptedUi log, next
// to the message boxes and the progress window's calls, so a test can check
// the order of the ending: messages, window destroyed, port closed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ServiceCore.h"
#include "link/SerialChannel.h"
#include "platform/SerialApi.h"
#include "sim/Simulator.h"
#include "tests/support/CountingPriority.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempFolder.h"

namespace stepstest {

using Bytes = std::vector<uint8_t>;

// Scheduling priority is the OS's business; the steps' tests leave it alone.
class NullPriority : public fw::PriorityControl {
 public:
  void Boost() override {}
  void Restore() override {}
};

using fwtest::CountingPriority;

// Simulator options that suit the steps: the main dialect at 244, echo on,
// no pacing, one silent identity poll (the power cycle) so that the wait loop
// is exercised but costs little.
sim::Options DeviceOptions();

// How the rig's port reaches the simulator.
enum class Wiring {
  PortsEntry,  // COM1 is a [Ports] entry naming the simulator's link
  ById,        // no entry: the link is the device's /dev/serial/by-id link in
               // the rig's /dev, and the port map numbers it by itself
};

class StepsRig {
 public:
  // Starts the simulator and the core (StartUp), then moves the working
  // directory into the rig's own temporary folder, where backups land.
  explicit StepsRig(sim::Options options = DeviceOptions(), Wiring wiring = Wiring::PortsEntry);
  ~StepsRig();
  StepsRig(const StepsRig&) = delete;
  StepsRig& operator=(const StepsRig&) = delete;

  fw::ServiceCore& Core() { return *core_; }
  bool PortOpen() const { return core_->HasLink() && core_->Link().IsOpen(); }
  sim::Simulator& Sim() { return *sim_; }
  const CountingPriority& Priority() const { return priority_; }
  fwtest::ScriptedUi ui;  // installed as fw::UI() for the rig's life

  // Forgets what the user interface saw so far (between two steps of a test).
  void ResetUi();

  std::string Path(const std::string& name) const { return folder_ / name; }
  std::string WriteFile(const std::string& name, const Bytes& bytes) const;
  std::string Folder() const { return folder_.Path(); }
  // The UUCP lock folder the rig's serial layer uses; COM1 is the link
  // <LockDir()>/com1 to the simulator's pty.
  std::string LockDir() const { return home_.Path(); }
  // Names of the regular files in the rig's folder (hidden ones included).
  std::vector<std::string> Files() const;

  // Command codes of the requests the device heard, in order.
  std::vector<int> Commands() const;
  std::vector<sim::Frame> RequestsOf(int command) const;

 private:
  fwtest::TempFolder folder_;
  fwtest::TempFolder devRoot_;  // an empty /dev: COM1 is the only port
  fwtest::TempFolder home_;     // the settings store
  std::string previousDir_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<platform::SerialApi> linux_;
  std::unique_ptr<platform::SerialApi> recorder_;
  CountingPriority priority_;
  std::unique_ptr<fw::ServiceCore> core_;
};

// How a step has to end, beyond its outcome.
enum class Ending {
  MessageBeforeCleanup,  // ShowError / ShowInfo while the progress window is up
  ReportAfterCleanup,    // the default error report, after window and port are gone
  Silent,                // cancelled: no message at all
};

// Checks the end of a step that opened the progress window: exactly one
// window, destroyed; the port closed, and closed after the window went; the
// one message (if any) placed as `ending` says, with `text`. Returns a
// description of the first difference, or an empty text.
std::string CheckEnding(const StepsRig& rig, Ending ending, const std::string& text);

// A firmware file of `pages` whole pages of recognisable bytes, `extra` bytes
// more, and the 7-byte trailer as its last bytes.
Bytes MakeFirmware(int pages, int extra, uint8_t type, uint16_t version, uint32_t base);

// Little-endian reads of frame data.
uint16_t Word(const Bytes& bytes, std::size_t at);
uint32_t Long(const Bytes& bytes, std::size_t at);

}  // namespace stepstest
