/*
 * Builds a headless rig for the service steps. It starts the boot-loader simulator on a link path
 * and builds the Linux serial layer over temporary /dev and lock folders. It wraps that layer in a
 * recorder that logs real opens and closes into the scripted UI log, and hands the recorder to a
 * ServiceCore. Later helpers read what the simulator heard, taking the command code from byte 4 of
 * each request frame. CheckEnding judges how a step ended by the order of the message,
 * window-destroy and port-close entries in that log. MakeFirmware generates test images, and Word
 * and Long read little-endian values.
 */
#include "tests/core/StepsRig.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "platform/ForwardingSerial.h"
#include "platform/linux/Serial.h"

namespace stepstest {

namespace {

// Forwards every call to the real serial layer and notes, in the scripted
// user interface's log, when the port is really opened and closed (probes
// are left out).
class RecordingSerial : public platform::ForwardingSerial {
 public:
  RecordingSerial(platform::SerialApi& inner, fwtest::ScriptedUi& ui) : ForwardingSerial(inner), ui_(ui) {}

  // Only opens with access and a valid handle are remembered, so Close can log just those; closing
  // a probe handle, or closing the same handle twice, adds no entry.
  platform::PortHandle Open(int portNumber, bool access) override {
    const platform::PortHandle h = Inner().Open(portNumber, access);
    if (access && h != platform::kInvalidHandle) {
      open_.insert(h);
      ui_.log.push_back("port:open");
    }
    return h;
  }
  void Close(platform::PortHandle h) override {
    if (open_.erase(h) != 0) ui_.log.push_back("port:close");
    Inner().Close(h);
  }

 private:
  fwtest::ScriptedUi& ui_;
  std::set<platform::PortHandle> open_;
};

// On error current_path yields an empty path, and the destructor then skips changing back.
std::string CurrentDir() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

}  // namespace

sim::Options DeviceOptions() {
  sim::Options o;
  o.address = 244;
  o.echo = true;
  o.baud = 0;
  o.typeByte = 0x01;
  o.version = 0x4100;
  o.powerCyclePolls = 1;
  return o;
}

StepsRig::StepsRig(sim::Options options, Wiring wiring) {
  // A TempFolder with an empty path could not be made; the rig stops rather than work in the
  // current directory.
  if (folder_.Path().empty() || devRoot_.Path().empty() || home_.Path().empty()) {
    throw std::runtime_error("no temporary folder");
  }
  // The default link lives in the settings folder; ById replaces it with a link under the rig's
  // own /dev, which the port map must find without a [Ports] entry.
  options.linkPath = home_ / "com1";
  if (wiring == Wiring::ById) {
    std::filesystem::create_directories(devRoot_ / "serial/by-id");
    options.linkPath = devRoot_ / "serial/by-id/usb-Holtek_Semiconductor_Inc._USB_Serial-if00";
  }
  // FWS_SIM_LOG=1 shows every request and reply on stderr when a case needs a look.
  if (const char* log = std::getenv("FWS_SIM_LOG")) options.log = *log == '1';
  sim_ = std::make_unique<sim::Simulator>(std::move(options));
  sim_->Start();

  platform::PortMapConfig config;
  if (wiring == Wiring::PortsEntry) config.overrides[1] = home_ / "com1";
  config.lockDir = home_.Path();
  config.devRoot = devRoot_.Path();
  config.sysRoot = devRoot_.Path();
  linux_ = platform::MakeLinuxSerialApi(config);
  // The recorder refers to *linux_, so linux_ must outlive it; the members are declared linux_
  // before recorder_, so the recorder is destroyed first.
  recorder_ = std::make_unique<RecordingSerial>(*linux_, ui);

  fw::CoreOptions core;
  core.iniPath = home_ / "service.ini";
  core.platform.serial = recorder_.get();
  core.platform.priority = &priority_;
  // The core keeps raw pointers to recorder_ and priority_; core_ is declared last, so it goes
  // before either of them.
  core_ = std::make_unique<fw::ServiceCore>(std::move(core));

  previousDir_ = CurrentDir();
  core_->StartUp();  // moves the working directory to the executable's folder
  // This must follow StartUp, which moves the working directory itself; the backups of later steps
  // then land in folder_.
  if (::chdir(folder_.Path().c_str()) != 0) throw std::runtime_error("cannot enter " + folder_.Path());
  // Drops the entries StartUp produced, so a test's log starts with its own step.
  ui.log.clear();
  // A step that waits for a device that never comes (a fault in the wait
  // loop) is cancelled rather than left to the test's time limit.
  const auto started = std::chrono::steady_clock::now();
  ui.onProcessMessages = [this, started] {
    // The 20 seconds count from construction, not from the step's start; cancelling takes effect
    // at the next message pump.
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) ui.progress.cancel = true;
  };
}

StepsRig::~StepsRig() {
  // The core goes first so that its closing of the port still reaches a living recorder and
  // simulator.
  core_.reset();
  sim_->Stop();
  if (!previousDir_.empty()) {
    const int ignored = ::chdir(previousDir_.c_str());
    (void)ignored;
  }
}

// onProcessMessages is kept, so the 20-second cancel stays armed across steps.
void StepsRig::ResetUi() {
  ui.errors.clear();
  ui.infos.clear();
  ui.questions.clear();
  ui.unhandled.clear();
  ui.log.clear();
  ui.openFileRequests.clear();
  ui.progress = fwtest::ProgressRecord{};
}

std::string StepsRig::WriteFile(const std::string& name, const Bytes& bytes) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::string> StepsRig::Files() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path(), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int> StepsRig::Commands() const {
  std::vector<int> codes;
  // A frame of 4 bytes or fewer gives -1, so the list keeps one entry per request.
  for (const sim::Frame& f : sim_->Requests()) codes.push_back(f.size() > 4 ? f[4] : -1);
  return codes;
}

std::vector<sim::Frame> StepsRig::RequestsOf(int command) const {
  std::vector<sim::Frame> out;
  for (const sim::Frame& f : sim_->Requests()) {
    if (f.size() > 4 && f[4] == command) out.push_back(f);
  }
  return out;
}

std::string CheckEnding(const StepsRig& rig, Ending ending, const std::string& text) {
  const fwtest::ScriptedUi& ui = rig.ui;
  if (ui.progress.created != 1) return "progress windows created: " + std::to_string(ui.progress.created);
  if (ui.progress.destroyed != 1) return "progress windows destroyed: " + std::to_string(ui.progress.destroyed);
  if (rig.PortOpen()) return "the port is still open";

  const std::vector<std::string>& log = ui.log;
  auto last = [&](const std::string& entry) {
    const auto it = std::find(log.rbegin(), log.rend(), entry);
    // Turns the reverse match into a forward index: in a 5-entry log with the match at index 3,
    // rend - it is 4, minus 1 gives 3.
    return it == log.rend() ? -1 : static_cast<int>(log.rend() - it) - 1;
  };
  const int destroyed = last("progress:destroy");
  const int closed = last("port:close");
  if (closed < 0) return "the port was never closed";
  if (closed < destroyed) return "the port was closed before the progress window went";
  // After the window: nothing but the closing of the port and, for a failure
  // nobody caught, the default report.
  for (int i = destroyed + 1; i < static_cast<int>(log.size()); ++i) {
    const std::string& e = log[static_cast<std::size_t>(i)];
    // rfind at position 0 tests for the prefix; open and close entries may follow the window.
    if (e.rfind("port:", 0) == 0) continue;
    // The default report is allowed only after the port's close and only with the expected text.
    if (ending == Ending::ReportAfterCleanup && i > closed && e == "unhandled:" + text) continue;
    return "after the progress window went: " + e;
  }

  std::vector<std::string> messages;
  for (const std::string& e : log) {
    // Messages are gathered from the whole log, wherever they stand.
    if (e.rfind("error:", 0) == 0 || e.rfind("info:", 0) == 0 || e.rfind("unhandled:", 0) == 0 ||
        e.rfind("ask:", 0) == 0) {
      messages.push_back(e);
    }
  }
  switch (ending) {
    case Ending::Silent:
      if (!messages.empty()) return "unexpected message " + messages.front();
      break;
    case Ending::ReportAfterCleanup:
      if (messages != std::vector<std::string>{"unhandled:" + text}) {
        // With three messages this gives the first one followed by " (+2)".
        return "messages: " + (messages.empty() ? std::string("none") : messages.front()) +
               (messages.size() > 1 ? " (+" + std::to_string(messages.size() - 1) + ")" : "");
      }
      break;
    case Ending::MessageBeforeCleanup: {
      if (messages.size() != 1) return "expected one message, got " + std::to_string(messages.size());
      const std::string& m = messages.front();
      if (m != "error:" + text && m != "info:" + text) return "message " + m;
      // The message's last position must come before the window's destroy entry.
      if (last(m) > destroyed) return "message shown after the progress window went";
      break;
    }
  }
  return std::string();
}

Bytes MakeFirmware(int pages, int extra, uint8_t type, uint16_t version, uint32_t base) {
  // For example, 2 pages and 3 extra bytes give 2051 bytes.
  const std::size_t size = static_cast<std::size_t>(pages) * 1024 + static_cast<std::size_t>(extra);
  Bytes file(size);
  // The seed depends on the size, so files of different sizes get different bytes; each byte takes
  // bits 16 to 23 of the generator's state.
  uint32_t x = 0x12345678u + static_cast<uint32_t>(size);
  for (uint8_t& b : file) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  // The trailer overwrites the last 7 bytes: the type, then the version low byte first (0x4100
  // gives 0x00, 0x41), then the 4 bytes of base, low byte first.
  if (size >= 7) {
    uint8_t* t = file.data() + size - 7;
    t[0] = type;
    t[1] = static_cast<uint8_t>(version);
    t[2] = static_cast<uint8_t>(version >> 8);
    for (int i = 0; i < 4; ++i) t[3 + i] = static_cast<uint8_t>(base >> (8 * i));
  }
  return file;
}

uint16_t Word(const Bytes& bytes, std::size_t at) {
  // at() throws out_of_range past the end; the bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

uint32_t Long(const Bytes& bytes, std::size_t at) {
  // The low word comes first: 0x78 0x56 0x34 0x12 gives 0x12345678.
  return static_cast<uint32_t>(Word(bytes, at)) | (static_cast<uint32_t>(Word(bytes, at + 2)) << 16);
}

}  // namespace stepstest
