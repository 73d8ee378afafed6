#include "link/SerialChannel.h"

#include <memory>
#include <string>

#include "link/LinkStrings.h"
#include "platform/SystemSerial.h"
#include "util/AccessGate.h"
#include "util/PriorityBoost.h"
#include "util/IniStore.h"
#include "interfaces/UserInterface.h"

namespace fw {

void PriorityControl::Boost() { BoostPriority(); }

void PriorityControl::Restore() { RestorePriority(); }

namespace {

struct DefaultPlatformState {
  LinkPlatform installed;
  std::unique_ptr<platform::SerialApi> systemSerial;
  PriorityControl helpers;
};

DefaultPlatformState& DefaultState() {
  static DefaultPlatformState state;
  return state;
}

// Each member on its own, so that a caller who brings only a clock does not
// make the real serial layer scan the machine.
platform::SerialApi* DefaultSerial() {
  auto& state = DefaultState();
  if (state.installed.serial != nullptr) return state.installed.serial;
  if (!state.systemSerial) state.systemSerial = platform::MakeSystemSerialApi();
  return state.systemSerial.get();
}

platform::Clock* DefaultClock() {
  auto& state = DefaultState();
  return state.installed.clock != nullptr ? state.installed.clock : &platform::SystemClock();
}

PriorityControl* DefaultPriority() {
  auto& state = DefaultState();
  return state.installed.priority != nullptr ? state.installed.priority : &state.helpers;
}

}  // namespace

LinkPlatform DefaultLinkPlatform() { return {DefaultSerial(), DefaultClock(), DefaultPriority()}; }

void SetDefaultLinkPlatform(LinkPlatform platform) { DefaultState().installed = platform; }

SerialChannel::SerialChannel(MenuItem* primaryMenu, MenuItem* secondaryMenu, LinkPlatform platform)
    : BaseDevice(primaryMenu, secondaryMenu),
      serial_(platform.serial != nullptr ? platform.serial : DefaultSerial()),
      clock_(platform.clock != nullptr ? platform.clock : DefaultClock()),
      priority_(platform.priority != nullptr ? platform.priority : DefaultPriority()) {
  PortHandle = platform::kInvalidHandle;
  if (ScanPorts()) {
    PortNumber = FirstFreePort();
    BaudRate = 115200;
    ByteSize = 8;
    Parity = platform::kNoParity;
    StopBits = platform::kTwoStopBits;
    SectionName = "RS232Base";
  } else {
    ShowError(LoadStr(kTextNoFreePort));
  }
}

SerialChannel::~SerialChannel() { SerialChannel::ClosePort(); }

bool SerialChannel::ProbePort(int n) {
  const platform::PortHandle h = serial_->Open(n, false);
  const bool found = h != platform::kInvalidHandle && h != platform::PortHandle{};
  if (found) serial_->Close(h);
  return found;
}

bool SerialChannel::ScanPorts() {
  if (IsOpen()) ClosePort();
  serial_->RefreshPorts();
  PortCount = 0;
  PortsFound.fill(false);
  for (int n = 1; n <= kMaxPorts; ++n) {
    PortsFound[n] = ProbePort(n);
    if (PortsFound[n]) ++PortCount;
  }
  return PortCount != 0;
}

int SerialChannel::FirstFreePort() const {
  for (int n = 1; n <= kMaxPorts; ++n)
    if (PortsFound[n]) return n;
  return 0;
}

void SerialChannel::OpenPort(int n) {
  if (n <= 0) return;
  PortNumber = n;
  // A port another program held at the last scan may be free by now.
  if (n <= kMaxPorts && !PortsFound[n] && ProbePort(n)) {
    PortsFound[n] = true;
    ++PortCount;
  }
  if (n > kMaxPorts || !PortsFound[n]) PortNumber = FirstFreePort();
  if (PortNumber == 0) {
    // Held by another program and no other port to take: it stays the
    // port, so that a step waits for it and goes on once it is let go. The
    // operator hears of it once, not at every poll of the wait.
    if (n <= kMaxPorts && serial_->Examine(n) == platform::PortState::Taken) {
      PortNumber = n;
      ClosePort();
      if (busyPortTold_ != n) ShowError(LoadStr(kTextNoFreePort));
      busyPortTold_ = n;
      return;
    }
    ShowError(LoadStr(kTextNoFreePort));
    return;
  }
  busyPortTold_ = 0;
  ClosePort();
  const platform::PortHandle h = serial_->Open(PortNumber, true);
  if (h == platform::kInvalidHandle || h == platform::PortHandle{}) {
    // Taken by another program or gone since the scan: the next exchange
    // reports the missing link in its own words.
    PortHandle = platform::kInvalidHandle;
    return;
  }
  PortHandle = h;
  serial_->SetupQueues(h, kQueueSize, kQueueSize);
  SetBaudRate(BaudRate);
  SetByteSize(ByteSize);
  SetParity(Parity);
  SetStopBits(StopBits);
  serial_->SetReadsReturnAtOnce(h);
  RaiseDtr();
  serial_->Purge(h, true, false);
}

void SerialChannel::ClosePort() {
  // A null handle counts as closed and is never handed to the OS.
  if (IsOpen()) serial_->Close(PortHandle);
  PortHandle = platform::kInvalidHandle;
}

void SerialChannel::SetActive(bool on) {
  if (on)
    OpenPort(PortNumber);
  else
    ClosePort();
}

bool SerialChannel::IsOpen() const { return PortHandle != platform::kInvalidHandle && PortHandle != platform::PortHandle{}; }

platform::PortHandle SerialChannel::LiveHandle() const { return IsOpen() ? PortHandle : platform::kInvalidHandle; }

void SerialChannel::SetBaudRate(uint32_t rate) {
  BaudRate = rate;
  if (!IsOpen()) return;
  platform::LineSettings settings;
  serial_->GetLineSettings(PortHandle, settings);
  settings.BaudRate = rate;
  serial_->SetLineSettings(PortHandle, settings);
  // The driver may have put a neighbouring rate into effect; the reply
  // deadline is computed from the rate actually on the line.
  platform::LineSettings inEffect;
  inEffect.BaudRate = 0;
  serial_->GetLineSettings(PortHandle, inEffect);
  if (inEffect.BaudRate != 0) BaudRate = inEffect.BaudRate;
}

void SerialChannel::ApplyLineSetting(void (*change)(platform::LineSettings&, uint8_t), uint8_t value) {
  if (!IsOpen()) return;
  platform::LineSettings settings;
  serial_->GetLineSettings(PortHandle, settings);
  change(settings, value);
  serial_->SetLineSettings(PortHandle, settings);
}

void SerialChannel::SetByteSize(uint8_t b) {
  ByteSize = b;
  ApplyLineSetting([](platform::LineSettings& s, uint8_t v) { s.ByteSize = v; }, b);
}

void SerialChannel::SetParity(uint8_t b) {
  Parity = b;
  ApplyLineSetting([](platform::LineSettings& s, uint8_t v) { s.Parity = v; }, b);
}

void SerialChannel::SetStopBits(uint8_t b) {
  StopBits = b;
  ApplyLineSetting([](platform::LineSettings& s, uint8_t v) { s.StopBits = v; }, b);
}

void SerialChannel::RaiseDtr() {
  if (IsOpen()) serial_->SetDtr(PortHandle, true);
}

void SerialChannel::RaiseRts() {
  if (IsOpen()) serial_->SetRts(PortHandle, true);
}

void SerialChannel::DropRts() {
  if (IsOpen()) serial_->SetRts(PortHandle, false);
}

void SerialChannel::PurgeInput() {
  if (!IsOpen()) return;
  if (Trace != nullptr) TraceUnreadInput();
  serial_->Purge(PortHandle, true, false);
  if (Trace != nullptr) Trace->Purge(clock_->NowMs(), true);
}

void SerialChannel::PurgeQueues() {
  if (!IsOpen()) return;
  if (Trace != nullptr) TraceUnreadInput();
  serial_->Purge(PortHandle, true, true);
  if (Trace != nullptr) {
    const uint32_t now = clock_->NowMs();
    Trace->Purge(now, true);
    Trace->Purge(now, false);
  }
}

void SerialChannel::TraceUnreadInput() {
  // What is already in the queue, and no more than a reply may hold: a line
  // that keeps sending must not hold up the request, and the purge takes
  // the rest anyway.
  uint8_t bytes[2048];
  const std::size_t count = serial_->Read(PortHandle, bytes, sizeof bytes, 0);
  if (count > 0) Trace->Late(clock_->NowMs(), bytes, count);
}

void SerialChannel::PurgeOutput() {
  if (!IsOpen()) return;
  serial_->Purge(PortHandle, false, true);
  if (Trace != nullptr) Trace->Purge(clock_->NowMs(), false);
}

void SerialChannel::LoadSettings(IniStore& store) {
  BaseDevice::LoadSettings(store);
  OpenPort(store.ReadInteger(SectionName, "Port", PortNumber));
}

void SerialChannel::SaveSettings(IniStore& store) {
  BaseDevice::SaveSettings(store);
  store.WriteInteger(SectionName, "Port", PortNumber);
}

}  // namespace fw
