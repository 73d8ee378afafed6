#include "link/SerialChannel.h"

#include <memory>
#include <string>

#include "link/LinkStrings.h"
#include "platform/SystemSerial.h"
#include "util/AccessGate.h"
#include "util/Helpers.h"
#include "util/IniStore.h"
#include "util/UserInterface.h"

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

TKV_RS_Base::TKV_RS_Base(TMenuItem* primaryMenu, TMenuItem* secondaryMenu, LinkPlatform platform)
    : TKVBaseInterface(primaryMenu, secondaryMenu),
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

TKV_RS_Base::~TKV_RS_Base() { TKV_RS_Base::ClosePort(); }

bool TKV_RS_Base::ProbePort(int n) {
  const platform::PortHandle h = serial_->Open(n, false);
  const bool found = h != platform::kInvalidHandle && h != 0;
  if (found) serial_->Close(h);
  return found;
}

bool TKV_RS_Base::ScanPorts() {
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

int TKV_RS_Base::FirstFreePort() const {
  for (int n = 1; n <= kMaxPorts; ++n)
    if (PortsFound[n]) return n;
  return 0;
}

void TKV_RS_Base::OpenPort(int n) {
  if (n <= 0) return;
  PortNumber = n;
  if (n > kMaxPorts || !PortsFound[n]) PortNumber = FirstFreePort();
  if (PortNumber == 0) {
    ShowError(LoadStr(kTextNoFreePort));
    return;
  }
  ClosePort();
  const platform::PortHandle h = serial_->Open(PortNumber, true);
  if (h == platform::kInvalidHandle || h == 0) {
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
  serial_->Purge(h, platform::kPurgeRxClear);
}

void TKV_RS_Base::ClosePort() {
  // A null handle counts as closed and is never handed to the OS.
  if (IsOpen()) serial_->Close(PortHandle);
  PortHandle = platform::kInvalidHandle;
}

void TKV_RS_Base::SetActive(bool on) {
  if (on)
    OpenPort(PortNumber);
  else
    ClosePort();
}

bool TKV_RS_Base::IsOpen() const { return PortHandle != platform::kInvalidHandle && PortHandle != 0; }

platform::PortHandle TKV_RS_Base::LiveHandle() const { return IsOpen() ? PortHandle : platform::kInvalidHandle; }

void TKV_RS_Base::SetBaudRate(uint32_t rate) {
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

void TKV_RS_Base::ApplyLineSetting(void (*change)(platform::LineSettings&, uint8_t), uint8_t value) {
  if (!IsOpen()) return;
  platform::LineSettings settings;
  serial_->GetLineSettings(PortHandle, settings);
  change(settings, value);
  serial_->SetLineSettings(PortHandle, settings);
}

void TKV_RS_Base::SetByteSize(uint8_t b) {
  ByteSize = b;
  ApplyLineSetting([](platform::LineSettings& s, uint8_t v) { s.ByteSize = v; }, b);
}

void TKV_RS_Base::SetParity(uint8_t b) {
  Parity = b;
  ApplyLineSetting([](platform::LineSettings& s, uint8_t v) { s.Parity = v; }, b);
}

void TKV_RS_Base::SetStopBits(uint8_t b) {
  StopBits = b;
  ApplyLineSetting([](platform::LineSettings& s, uint8_t v) { s.StopBits = v; }, b);
}

void TKV_RS_Base::RaiseDtr() {
  if (IsOpen()) serial_->Escape(PortHandle, platform::ModemLine::SetDtr);
}

void TKV_RS_Base::RaiseRts() {
  if (IsOpen()) serial_->Escape(PortHandle, platform::ModemLine::SetRts);
}

void TKV_RS_Base::DropRts() {
  if (IsOpen()) serial_->Escape(PortHandle, platform::ModemLine::ClearRts);
}

void TKV_RS_Base::PurgeInput() {
  if (!IsOpen()) return;
  serial_->Purge(PortHandle, platform::kPurgeRxClear);
  if (Trace != nullptr) Trace->Purge(clock_->NowMs(), true);
}

void TKV_RS_Base::PurgeQueues() {
  if (!IsOpen()) return;
  serial_->Purge(PortHandle, platform::kPurgeRxClear | platform::kPurgeTxClear);
  if (Trace != nullptr) {
    const uint32_t now = clock_->NowMs();
    Trace->Purge(now, true);
    Trace->Purge(now, false);
  }
}

void TKV_RS_Base::PurgeOutput() {
  if (!IsOpen()) return;
  serial_->Purge(PortHandle, platform::kPurgeTxClear);
  if (Trace != nullptr) Trace->Purge(clock_->NowMs(), false);
}

void TKV_RS_Base::LoadSettings(TMIniFile& store) {
  TKVBaseInterface::LoadSettings(store);
  OpenPort(store.ReadInteger(SectionName, "Port", PortNumber));
}

void TKV_RS_Base::SaveSettings(TMIniFile& store) {
  TKVBaseInterface::SaveSettings(store);
  store.WriteInteger(SectionName, "Port", PortNumber);
}

namespace {

// "COM7" -> 7; 0 for anything else, which the caller treats like Cancel.
int PortNumberOfEntry(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 3, "COM") != 0 || text.size() > 3 + 9) return 0;
  int n = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

void TKV_RS_Base::ChoosePort() {
  if (!CheckAccess()) return;
  if (IsOpen()) ClosePort();
  if (!ScanPorts()) {
    ShowError(LoadStr(kTextNoFreePort));
    return;
  }
  auto dialog = UI().CreatePortNumberDialog();
  dialog->SetItemIndex(-1);
  int index = 0;
  for (int n = 1; n <= kMaxPorts; ++n) {
    if (!PortsFound[n]) {
      // A port the scan skipped because this user may not open it is still
      // shown, so that its absence is not a mystery.
      if (serial_->Examine(n) == platform::PortState::NoAccess) {
        dialog->AddUnusableEntry("COM" + std::to_string(n), serial_->DescribePort(n) + LoadStr(kTextNoAccessMark));
        ++index;
      }
      continue;
    }
    dialog->AddEntry("COM" + std::to_string(n), serial_->DescribePort(n));
    if (n == PortNumber) dialog->SetItemIndex(index);
    ++index;
  }
  if (dialog->ShowModal() == mrOk) {
    // OK with nothing selected keeps the previous port, as Cancel does.
    const int chosen = PortNumberOfEntry(dialog->SelectedText());
    if (chosen > 0) PortNumber = chosen;
  }
  SetActive(false);
  OpenPort(PortNumber);
}

void TKV_RS_Base::ChooseBaudRate() {
  if (!CheckAccess()) return;
  constexpr int kLowest = 110;
  constexpr int kHighest = 921600;
  auto dialog = UI().CreateBaudRateDialog();
  dialog->SetValue(BaudRate > static_cast<uint32_t>(kHighest) ? kHighest : static_cast<int>(BaudRate));
  if (dialog->ShowModal() != mrOk) return;
  const uint32_t old = BaudRate;
  int value = dialog->Value();
  if (value < kLowest) value = kLowest;
  if (value > kHighest) value = kHighest;
  const uint32_t wanted = static_cast<uint32_t>(value);
  SetBaudRate(wanted);
  if (BaudRate != wanted) {
    SetBaudRate(old);
    ShowError(LoadStr(kTextCannotSetRate));
  }
}

}  // namespace fw
