// `service` and `flash` run in-process on simulators on pseudo-terminals, for
// the contracts that live in the tool's own code rather than in its
// executable: every station named on the line is served, and each journal
// line carries the digest of the very file its device was given or that its
// backup wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/JobJournal.h"
#include "cli/ServiceRun.h"
#include "core/SettingsFile.h"
#include "sim/Simulator.h"
#include "tests/cli/CliRunFixture.h"

namespace clitest {
namespace {

using nlohmann::json;

class ServiceInProcess : public CliRunTest {
 protected:
  ServiceInProcess() {
    environment.platform = fw::LinkPlatform{};
    environment.devRoot = folder / "dev";  // no serial devices of the machine
    environment.now = nullptr;
    std::filesystem::remove(folder / "fwservice.ini");
    WriteFileBytes(firmwarePath, firmware);
  }

  sim::Simulator& StartDevice(uint8_t seed) {
    sim::Options options;
    options.echo = true;
    options.powerCyclePolls = 1;
    memories_.push_back(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, seed));
    devices_.push_back(std::make_unique<sim::Simulator>(options));
    devices_.back()->SetSettingsMemory(memories_.back());
    devices_.back()->Start();
    return *devices_.back();
  }

  cli::ExitStatus Service(const std::vector<sim::Simulator*>& devices) {
    std::vector<std::string> args{"fwservice-cli", "service",      firmwarePath, "--backup-dir",
                                  folder.Path(),   "--log",        journalPath,  "--timeout",
                                  "20"};
    for (sim::Simulator* device : devices) args.insert(args.end(), {"--port", device->PortPath()});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const cli::ParseResult parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return cli::RunService(parsed.options, environment);
  }

  std::vector<json> Journal() const {
    std::vector<json> lines;
    std::ifstream in(journalPath);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // The device holds the firmware's pages, and its own settings again.
  void ExpectServiced(const sim::Simulator& device, std::size_t index) {
    SCOPED_TRACE(device.PortPath());
    const auto program = device.ProgramMemory();
    ASSERT_EQ(program.size(), 2u);
    for (uint32_t p = 0; p < 2; ++p) {
      const auto page = program.find(0x4000 + p * 1024);
      ASSERT_NE(page, program.end()) << p;
      EXPECT_TRUE(std::equal(page->second.begin(), page->second.end(), firmware.begin() + p * 1024)) << p;
    }
    const auto after = device.SettingsMemory();
    EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), memories_.at(index).begin() + 32));
  }

  const Bytes firmware = MakeFirmware(2048, 0x01, 0x4100, 0x4000);
  const std::string firmwarePath = folder / "new.rom";
  const std::string journalPath = folder / "journal.jsonl";

 private:
  std::vector<std::array<uint8_t, 4096>> memories_;
  std::vector<std::unique_ptr<sim::Simulator>> devices_;
};

TEST_F(ServiceInProcess, EveryStationNamedIsServedTheLastOneToo) {
  std::vector<sim::Simulator*> devices;
  for (uint8_t seed : {3, 50, 101}) devices.push_back(&StartDevice(seed));

  EXPECT_EQ(Service(devices), cli::kExitDone) << Err();

  std::set<std::string> journalled;
  for (const json& line : Journal()) journalled.insert(line["station"].get<std::string>());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    ExpectServiced(*devices[i], i);
    EXPECT_NE(Out().find("\n  " + devices[i]->PortPath() + ": готово, "), std::string::npos) << Out();
    EXPECT_EQ(journalled.count(devices[i]->PortPath()), 1u);
  }
  EXPECT_EQ(journalled.size(), devices.size());
}

// The journal's firmware digest is that of the bytes the device was given
// (the file read once, before the power cycle), its backup digest that of the
// file left on disk: for a station of `service` and for `flash`.
TEST_F(ServiceInProcess, JournalCarriesTheDigestsOfTheFirmwareFlashedAndTheBackupMade) {
  sim::Simulator& device = StartDevice(7);
  const std::string digest = cli::Sha256Hex(firmware);

  ASSERT_EQ(Service({&device}), cli::kExitDone) << Err();

  ExpectServiced(device, 0);
  std::vector<json> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["firmware"]["sha256"], digest);
  EXPECT_EQ(journal[0]["firmware"]["size"], firmware.size());
  const std::string backup = journal[0]["backup"]["file"];
  const Bytes saved = ReadFileBytes(backup);
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(saved, content)) << backup;
  EXPECT_EQ(journal[0]["backup"]["sha256"], cli::Sha256Hex(saved));

  EXPECT_EQ(Run({"flash", firmwarePath, "--port", device.PortPath(), "--log", journalPath, "--timeout", "20"}),
            cli::kExitDone)
      << Err();
  journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1]["command"], "flash");
  EXPECT_EQ(journal[1]["firmware"]["sha256"], digest);
  EXPECT_EQ(journal[1]["firmware"]["size"], firmware.size());
}

// The settings file's digest in the journal of `backup` and `restore` is that
// of the file's bytes: the one written, and the one sent to the device.
TEST_F(ServiceInProcess, JournalOfBackupAndRestoreCarriesTheDigestOfTheSettingsFile) {
  sim::Simulator& device = StartDevice(9);
  const std::string saved = folder / "saved.nstr";

  ASSERT_EQ(Run({"backup", "--out", saved, "--port", device.PortPath(), "--log", journalPath, "--timeout", "20"}),
            cli::kExitDone)
      << Err();
  const std::string digest = cli::Sha256Hex(ReadFileBytes(saved));
  ASSERT_EQ(Run({"restore", saved, "--port", device.PortPath(), "--log", journalPath, "--timeout", "20"}),
            cli::kExitDone)
      << Err();

  const std::vector<json> journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  for (const json& line : journal) {
    SCOPED_TRACE(line.dump());
    EXPECT_EQ(line["backup"]["file"], saved);
    EXPECT_EQ(line["backup"]["sha256"], digest);
  }
  EXPECT_EQ(journal[0]["command"], "backup");
  EXPECT_EQ(journal[1]["command"], "restore");
}

}  // namespace
}  // namespace clitest
