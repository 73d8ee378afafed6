// Several cores at once in one process, as the console tool's stations run
// them: each on its own thread with its own user interface, link, simulator
// and files, none changing the working folder, none seeing another's
// messages, devices or bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/FirmwareFile.h"
#include "platform/FileSystem.h"
#include "core/ServiceCore.h"
#include "core/SettingsFile.h"
#include "platform/linux/Serial.h"
#include "sim/Simulator.h"
#include "tests/core/StepsRig.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempFolder.h"

namespace stepstest {
namespace {

std::string CurrentDir() { return std::filesystem::current_path().string(); }

// One device and what a core on it did: the whole service in one thread.
struct Bench {
  explicit Bench(uint8_t seed) : memory(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, seed)) {
    sim::Options options = DeviceOptions();
    options.linkPath = folder / "com";
    device = std::make_unique<sim::Simulator>(options);
    device->SetSettingsMemory(memory);
    device->Start();
  }

  void Service(const std::string& firmwarePath) {
    fwtest::ScriptedUi ui;  // installed for this thread only
    platform::PortMapConfig config;
    config.overrides[1] = folder / "com";
    config.devRoot = folder.Path();
    config.sysRoot = folder.Path();
    std::unique_ptr<platform::SerialApi> serial = platform::MakeLinuxSerialApi(config);
    fw::CoreOptions options;
    options.iniPath = folder / "service.ini";
    options.platform.serial = serial.get();
    options.platform.priority = &priority;
    options.enterProgramFolder = false;
    fw::ServiceCore core(options);
    core.StartUp();
    core.Link().PortNumber = 1;

    backup = folder / "saved.nstr";
    outcomes.push_back(core.Backup({backup}));
    identity = core.LastIdentity();
    fw::DownloadOptions download;
    download.filePath = firmwarePath;
    outcomes.push_back(core.Download(download));
    fw::RestoreOptions restore;
    restore.filePath = backup;
    restore.verify = true;
    outcomes.push_back(core.Restore(restore));
    errors = ui.errors;
    infos = ui.infos;
  }

  fwtest::TempFolder folder;
  std::array<uint8_t, 4096> memory;
  std::unique_ptr<sim::Simulator> device;
  NullPriority priority;
  std::string backup;
  std::optional<fw::boot::Identity> identity;
  std::vector<fw::StepOutcome> outcomes;
  std::vector<std::string> errors, infos;
};

TEST(ConcurrentCores, TwoCoresOnTwoSimulatorsInTwoThreads) {
  fwtest::TempFolder files;
  const Bytes firmware = MakeFirmware(6, 100, 0x01, 0x4100, 0x4000);
  const std::string firmwarePath = files / "new.rom";
  {
    std::ofstream out(firmwarePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
  }
  fwtest::ScriptedUi mainUi;  // this thread's; the benches must not reach it
  const std::string folderBefore = CurrentDir();

  Bench first(1), second(77);
  ASSERT_NE(first.memory, second.memory);
  std::thread a([&] { first.Service(firmwarePath); });
  std::thread b([&] { second.Service(firmwarePath); });
  a.join();
  b.join();

  EXPECT_EQ(CurrentDir(), folderBefore) << "no core moved the process's folder";
  EXPECT_TRUE(mainUi.errors.empty() && mainUi.infos.empty()) << "each thread spoke only to its own interface";
  for (Bench* bench : {&first, &second}) {
    SCOPED_TRACE(bench->folder.Path());
    const std::vector<fw::StepOutcome> done(3, fw::StepOutcome::Done);
    EXPECT_EQ(bench->outcomes, done);
    EXPECT_TRUE(bench->errors.empty()) << bench->errors.front();
    ASSERT_EQ(bench->infos.size(), 3u);
    EXPECT_EQ(bench->infos[0], "Настройки сохранены в файл saved.nstr");
    EXPECT_EQ(bench->infos[2], "Настройки записаны в МК");
    ASSERT_TRUE(bench->identity.has_value());
    EXPECT_EQ(bench->identity->type, 0x01);
    EXPECT_EQ(bench->identity->version, 0x4100);

    // Its own device's settings in its own file, and back in its own device.
    fw::SettingsFileContent content;
    ASSERT_TRUE(fw::ParseSettingsFile(platform::ReadWholeFile(bench->backup, platform::kMaxOperatorFileSize), content));
    const std::vector<uint8_t> image(bench->memory.begin() + 32, bench->memory.end());
    EXPECT_EQ(content.image, image);
    const std::array<uint8_t, 4096> after = bench->device->SettingsMemory();
    EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), bench->memory.begin() + 32));

    // Every page of the firmware, once, in this device.
    const auto program = bench->device->ProgramMemory();
    ASSERT_EQ(program.size(), 6u);
    for (uint32_t p = 0; p < 6; ++p) {
      const auto page = program.find(0x4000 + p * 1024);
      ASSERT_NE(page, program.end()) << p;
      EXPECT_TRUE(std::equal(page->second.begin(), page->second.end(), firmware.begin() + p * 1024)) << p;
    }
  }
}

}  // namespace
}  // namespace stepstest
