#pragma once
// The service steps on a fake clock and an in-memory line, in a fresh folder,
// against a boot loader good enough for timing.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "core/ServiceCore.h"
#include "core/SettingsFile.h"
#include "tests/support/FakeSerialApi.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempFolder.h"

namespace coretest {

using fwtest::Frame;

constexpr uint8_t kAddress = 0xF4;

// A boot loader good enough for timing: answers every command at once, keeps
// no program memory, serves a fixed settings memory.
struct MiniDevice {
  int silentPolls = 0;  // identity requests that go unanswered first
  std::set<int> silentCommands;
  std::vector<Frame> commitStatus;  // status bytes of the next commits; then 00 00
  std::array<uint8_t, 4096> settings{};
  // ReplyTimeout in force when each command went out.
  std::map<int, std::set<int>> timeouts;
  std::function<int()> replyTimeout;

  fwtest::DeviceReply Answer(const Frame& request) {
    // A request whose bytes do not sum to 0 is line noise to a boot loader.
    if (request.size() < 6 || fwtest::ZeroSumByte(request) != 0) return {};
    const int command = request[4];
    timeouts[command].insert(replyTimeout());
    if (silentCommands.count(command) != 0) return {};
    if (command == 1 && silentPolls > 0) {
      --silentPolls;
      return {};
    }
    Frame data;
    if (command == 1) data = {0x01, 0x00, 0x41};
    if (command == 20) {
      data = {0x00, 0x00};
      if (!commitStatus.empty()) {
        data = commitStatus.front();
        commitStatus.erase(commitStatus.begin());
      }
    }
    if (command == 5) {
      const std::size_t block = request[5] | (request[6] << 8);
      data.assign(settings.begin() + static_cast<std::ptrdiff_t>(block * 32),
                  settings.begin() + static_cast<std::ptrdiff_t>(block * 32 + 32));
    }
    return fwtest::ReplyFrame(kAddress, 0x00, data, 1);
  }
};

class StepsOnFakeLine : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    fake_.serial.SetPort(1, fwtest::PortState::Present);
    fake_.serial.echo = true;
    fake_.serial.device = [this](const Frame& request) { return device_.Answer(request); };
    device_.replyTimeout = [this] { return core_->Link().ReplyTimeout; };
    // Records of 20 and 70 bytes after a two-entry table.
    device_.settings.fill(0xFF);
    uint8_t* image = device_.settings.data() + 32;
    const uint8_t table[] = {2, 7, 0, 0, 44, 0, 20, 0, 64, 0, 70, 0};
    std::copy(std::begin(table), std::end(table), image);
  }
  void TearDown() override {
    core_.reset();
    std::filesystem::current_path(previousDir_);
  }

  fw::ServiceCore& Core(std::function<void(fw::CoreOptions&)> adjust = nullptr) {
    fw::CoreOptions options;
    options.iniPath = folder_ / "service.ini";
    options.platform = fake_.Link();
    if (adjust) adjust(options);
    core_ = std::make_unique<fw::ServiceCore>(std::move(options));
    core_->StartUp();
    std::filesystem::current_path(fwtest::FsPath(folder_.Path()));
    fake_.serial.events.clear();
    fake_.clock.ClearSleeps();
    return *core_;
  }

  std::string Firmware(int pages) {
    std::vector<uint8_t> file(static_cast<std::size_t>(pages) * 1024 + 7, 0x11);
    const uint8_t trailer[] = {0x01, 0x00, 0x41, 0x00, 0x00, 0x00, 0x08};
    std::copy(std::begin(trailer), std::end(trailer), file.end() - 7);
    const std::string path = folder_ / "fw.rom";
    fwtest::WriteBytes(path, std::string(file.begin(), file.end()));
    return path;
  }

  std::string SettingsFile() {
    const std::vector<uint8_t> image(device_.settings.begin() + 32, device_.settings.end());
    const std::vector<uint8_t> file = fw::BuildSettingsFile(0x4100, image);
    const std::string path = folder_ / "s.nstr";
    fwtest::WriteBytes(path, std::string(file.begin(), file.end()));
    return path;
  }

  fwtest::TempFolder folder_;
  fwtest::FakePlatform fake_;
  fwtest::ScriptedUi ui_;
  MiniDevice device_;
  std::unique_ptr<fw::ServiceCore> core_;
  std::filesystem::path previousDir_;
};

}  // namespace coretest
