#pragma once
// SerialChannel: the one port a link talks through, of COM1..COM32. It finds
// which exist, opens one with fixed line settings, changes rate and character
// format, drives DTR and RTS, empties the driver queues, and keeps the port
// number in the settings store, so that the protocol above it never sees the
// OS.
#include <array>
#include <cstdint>

#include "link/BaseDevice.h"
#include "link/WireTrace.h"
#include "platform/Clock.h"
#include "platform/SerialApi.h"

namespace fw {

// Raising the scheduling priority around an RS485 write and its echo (or a
// whole transfer's worth of them, see Protocol::BeginPriorityHold). The
// default forwards to BoostPriority / RestorePriority (util/PriorityBoost.h); tests
// plug in a recorder.
class PriorityControl {
 public:
  virtual ~PriorityControl() = default;
  virtual void Boost();
  virtual void Restore();
};

// The OS services a link object uses. Tests pass fakes; the program installs
// the real ones once at start-up with SetDefaultLinkPlatform. A member left
// null is taken from the default platform.
struct LinkPlatform {
  platform::SerialApi* serial = nullptr;
  platform::Clock* clock = nullptr;
  PriorityControl* priority = nullptr;
};
// What SetDefaultLinkPlatform installed; members never installed are the real
// ones, made on first use: platform::MakeSystemSerialApi(), platform::SystemClock()
// and the helpers' priority pair.
LinkPlatform DefaultLinkPlatform();
void SetDefaultLinkPlatform(LinkPlatform platform);

class SerialChannel : public BaseDevice {
 public:
  static constexpr int kMaxPorts = 32;
  static constexpr uint32_t kQueueSize = 1048576;

  SerialChannel(MenuItem* primaryMenu, MenuItem* secondaryMenu,
              LinkPlatform platform = DefaultLinkPlatform());
  ~SerialChannel() override;

  int32_t PortCount = 0;
  std::array<bool, kMaxPorts + 1> PortsFound{};  // indexed 1..32
  platform::PortHandle PortHandle = platform::kInvalidHandle;
  int32_t PortNumber = 0;
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 0;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;

  bool ProbePort(int n);
  bool ScanPorts();
  int FirstFreePort() const;
  void OpenPort(int n);
  void SetActive(bool on);
  bool IsOpen() const;
  void SetBaudRate(uint32_t rate);
  void SetByteSize(uint8_t b);
  void SetParity(uint8_t b);
  void SetStopBits(uint8_t b);
  void RaiseDtr();
  void RaiseRts();
  void DropRts();

  void LoadSettings(IniStore& store) override;
  void SaveSettings(IniStore& store) override;

  virtual void ClosePort();
  virtual void PurgeInput();
  virtual void PurgeOutput();
  // Both, in that order, with one call to the OS: what every write begins with.
  // With a trace, the bytes already in that the purge would drop are read
  // first and traced as late.
  void PurgeQueues();

  // Where frames, retries, time-outs and purges are recorded; null: nowhere.
  // Not owned; set it while the port is closed or between exchanges.
  WireTrace* Trace = nullptr;

  platform::SerialApi& Serial() const { return *serial_; }
  platform::Clock& Clock() const { return *clock_; }
  PriorityControl& Priority() const { return *priority_; }

 protected:
  platform::SerialApi* serial_;
  platform::Clock* clock_;
  PriorityControl* priority_;

  // PortHandle while the port is open, else the invalid handle (a null handle
  // is never handed to the OS).
  platform::PortHandle LiveHandle() const;

 private:
  // The busy port OpenPort last kept and told the operator of; 0: none.
  int busyPortTold_ = 0;

  void TraceUnreadInput();
  void ApplyLineSetting(void (*change)(platform::LineSettings&, uint8_t), uint8_t value);
};

}  // namespace fw
