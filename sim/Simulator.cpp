// Simulator: the device on its line. Holds the parts — the line's device end,
// the pacing of its bytes, the staged faults, the boot loader and its
// memories — and runs the serving thread that takes requests apart, keeps the
// power and re-plug behaviour, and answers.
#include "sim/Simulator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/BootLoader.h"
#include "sim/DeviceLine.h"
#include "sim/DeviceMemory.h"
#include "sim/Faults.h"
#include "sim/FrameCodec.h"
#include "sim/LinePacing.h"
#include "sim/LineService.h"
#include "sim/TrafficLog.h"

namespace sim {

namespace {

constexpr int kIdleDropMs = 100;         // a partial frame this old is line noise
constexpr int kHangUpMs = 200;           // how long the line stays dead on HangUp
constexpr size_t kMaxProgramImage = 64u << 20;

const uint8_t kGarbage[] = {0x00, 0xFF, 0x13};

}  // namespace

struct Simulator::Impl {
  explicit Impl(Options o)
      : opt(std::move(o)), log(opt.log), pacing(opt.baud, log, stopping), faults(opt.faults),
        bootLoader(opt, memory) {
    poweredOn = !opt.waitForPowerOn;
  }

  const Options opt;
  const TrafficLog log;
  std::atomic<bool> stopping{false};
  LinePacing pacing;
  Faults faults;
  DeviceMemory memory;
  BootLoader bootLoader;
  // Made by Start, gone after Stop; the serving thread uses it freely, the
  // inspecting threads under `mu`.
  std::unique_ptr<DeviceLine> line;

  // Shared with the inspecting threads.
  mutable std::mutex mu;
  std::string lastPortName;  // the line's name when it was let go
  std::vector<Frame> requests;
  bool poweredOn = true;

  // The serving thread's own.
  std::thread thread;
  bool started = false;
  std::vector<uint8_t> rx;
  std::vector<int64_t> rxWire;  // when each received byte has fully crossed the line
  int64_t rxLineFree = 0;
  int64_t lastRxNs = 0;
  int identityPolls = 0;
  bool replugged = false;

  // Waits on the wake-up only; false when asked to stop.
  bool Pause(int ms) { return line->Pause(ms); }

  void Serve() {
    uint8_t buf[512];
    while (!stopping) {
      int timeout = -1;
      if (!rx.empty()) {
        int64_t idle = (NowNs() - lastRxNs) / 1000000;
        timeout = static_cast<int>(std::max<int64_t>(0, kIdleDropMs - idle));
      }
      if (pacing.SlowPending()) {
        const int slow =
            static_cast<int>(std::max<int64_t>(0, (pacing.SlowDueNs() - NowNs() + 999999) / 1000000));
        timeout = timeout < 0 ? slow : std::min(timeout, slow);
      }
      const DeviceLine::Ready r = line->Wait(timeout);
      if (r == DeviceLine::Ready::kFailed) break;
      if (stopping) break;
      pacing.EmitSlowDue(*line);
      if (r == DeviceLine::Ready::kTimeOut) {
        if (!rx.empty() && (NowNs() - lastRxNs) / 1000000 >= kIdleDropMs) DropStalePartial();
        Process();
        continue;
      }
      if (r == DeviceLine::Ready::kData) {
        const size_t n = line->Read(buf, sizeof buf);
        if (n > 0) Receive(buf, n);
      } else if (r == DeviceLine::Ready::kHungUp) {
        // Do not spin on a line that keeps reporting it.
        if (!Pause(10)) break;
      }
      Process();
    }
  }

  void Receive(const uint8_t* bytes, size_t n) {
    const int64_t now = NowNs();
    const int64_t byteNs = pacing.ByteNs();
    lastRxNs = now;
    const size_t first = rx.size();
    for (size_t i = 0; i < n; ++i) {
      rxLineFree = std::max(now, rxLineFree) + byteNs;
      rx.push_back(bytes[i]);
      rxWire.push_back(rxLineFree);
    }
    // The echo is the request's own signal on the line: each byte comes back
    // as it finishes crossing it (the bytes of one read cross back to back).
    if (opt.echo) pacing.EmitAt(*line, bytes, n, rxWire[first]);
  }

  void Drop(size_t n) {
    if (opt.log) log.Note("x", rx.data(), n, "dropped");
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    rxWire.erase(rxWire.begin(), rxWire.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // After a silence the bytes still waiting for the rest of "their" frame are
  // noise: shed them one at a time until a whole frame (or nothing) is left.
  void DropStalePartial() {
    while (!rx.empty() && (rx[0] < kMinFrame || rx.size() < rx[0])) Drop(1);
  }

  void Process() {
    while (!rx.empty() && !stopping) {
      const size_t len = rx[0];
      if (len < kMinFrame) {
        Drop(1);
        continue;
      }
      if (rx.size() < len) return;
      if (!SumsToZero(rx.data(), len)) {
        Drop(1);
        continue;
      }
      Frame frame(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(len));
      const int64_t endOnLine = rxWire[len - 1];
      rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(len));
      rxWire.erase(rxWire.begin(), rxWire.begin() + static_cast<std::ptrdiff_t>(len));
      Handle(frame, endOnLine);
    }
  }

  bool Silent(uint8_t command) {
    std::lock_guard<std::mutex> lock(mu);
    if (!poweredOn) return true;
    if (identityPolls < opt.powerCyclePolls) {
      if (command == 1) ++identityPolls;
      return true;
    }
    return false;
  }
  void Handle(const Frame& frame, int64_t endOnLine) {
    if (frame[1] != static_cast<uint8_t>(opt.address)) {
      log.Note(">", frame.data(), frame.size(), "other address");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(frame);
    }
    // The device starts on what it heard last.
    pacing.DropSlowReply();
    const uint8_t command = frame[4];
    if (opt.replugPauseMs > 0 && !replugged && command == 1) {
      // The operator's power switch on a device powered through its own USB port.
      replugged = true;
      log.Note(">", frame.data(), frame.size(), "unplugged");
      HangUp(opt.replugPauseMs);
      return;
    }
    if (Silent(command)) {
      log.Note(">", frame.data(), frame.size(), "device off");
      return;
    }
    const Fault* fault = faults.Match(command);
    const FaultKind kind = fault ? fault->kind : FaultKind::NoReply;
    log.Note(">", frame.data(), frame.size(), fault ? std::string("fault ") + FaultKindName(kind) : std::string());

    if (fault && kind == FaultKind::NoReply) return;
    if (fault && kind == FaultKind::HangUp) {
      HangUp(fault->pauseMs > 0 ? fault->pauseMs : kHangUpMs);
      return;
    }
    if (fault && kind == FaultKind::Trickle) {
      pacing.StartTrickle();
      return;
    }
    if (fault && kind == FaultKind::Babble) {
      pacing.StartBabble(frame[1]);
      return;
    }

    Frame out;
    if (fault && kind == FaultKind::Busy) {
      out = BuildReply(frame[1], kBusy, {});
    } else {
      std::vector<uint8_t> data(frame.begin() + 5, frame.end() - 1);
      const bool forcedStatus = fault && kind == FaultKind::CommitStatus;
      Reply r = bootLoader.Execute(command, data, forcedStatus ? fault : nullptr);
      out = BuildReply(frame[1], r.status, r.data);
      if (fault && kind == FaultKind::BadChecksum) out.back() = static_cast<uint8_t>(out.back() + 1);
      if (fault && kind == FaultKind::CutShort) out.resize(out.size() / 2);
      if (fault && kind == FaultKind::Garbage) out.insert(out.begin(), std::begin(kGarbage), std::end(kGarbage));
    }
    if (fault && kind == FaultKind::Slow) {
      pacing.StartSlowReply(out.data(), out.size(), fault->gapMs);
      return;
    }
    log.Note("<", out.data(), out.size());
    // The reply cannot start before the request has left the line.
    pacing.EmitAt(*line, out.data(), out.size(), std::max(endOnLine, NowNs()) + pacing.ByteNs());
  }

  void HangUp(int pauseMs) {
    line->HangUp(pauseMs);
    rx.clear();
    rxWire.clear();
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  Impl& m = *impl_;
  if (m.started) throw std::runtime_error("simulator already started");
  if (!m.opt.settingsIn.empty()) m.memory.LoadSettings(m.opt.settingsIn);
  StartLineService(m, m.opt, "simulator");
}

void Simulator::Stop() {
  Impl& m = *impl_;
  if (!StopLineService(m)) return;
  m.rx.clear();
  m.rxWire.clear();
}

std::string Simulator::PortPath() const {
  const Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  return m.line ? m.line->Name() : m.lastPortName;
}

std::vector<std::string> Simulator::LineEvents() const {
  const Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  return m.line ? m.line->LineEvents() : std::vector<std::string>();
}

void Simulator::PowerOn() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->poweredOn = true;
}

std::vector<Frame> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::map<uint32_t, std::vector<uint8_t>> Simulator::ProgramMemory() const {
  return impl_->memory.Program();
}

std::array<uint8_t, 4096> Simulator::SettingsMemory() const {
  return impl_->memory.Settings();
}

void Simulator::SetSettingsMemory(const std::array<uint8_t, 4096>& memory) {
  impl_->memory.SetSettings(memory);
}

bool Simulator::Erased() const {
  return impl_->memory.Erased();
}

bool Simulator::SaveSettings(const std::string& path) const {
  const auto memory = SettingsMemory();
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
  return static_cast<bool>(out.flush());
}

bool Simulator::SaveProgram(const std::string& path) const {
  const auto memory = ProgramMemory();
  std::vector<uint8_t> image;
  if (!memory.empty()) {
    const uint64_t low = memory.begin()->first;
    uint64_t high = low;
    for (const auto& [address, bytes] : memory) high = std::max<uint64_t>(high, address + bytes.size());
    if (high - low > kMaxProgramImage) return false;
    image.assign(static_cast<size_t>(high - low), 0xFF);
    for (const auto& [address, bytes] : memory)
      std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(address - low));
  }
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace sim
