// A device that never stops sending, slowly: stray bytes one every 30-50 ms,
// or a frame announcing 255 bytes that then come one at a time. Each byte is
// within the inter-byte time-out, so only the tool's own deadline and a stop
// request, checked inside a receive, end the run when they should.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/SettingsFile.h"
#include "sim/Simulator.h"
#include "tests/cli/BrokenSettings.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/CliTestFiles.h"

namespace clitest {
namespace {

const std::string kCli = FWS_CLI_EXE;
const std::string kDemoRom = FWS_DEMO_ROM;
constexpr char kPrompt[] = "Переподключите питание МК";

struct StubbornCase {
  std::string name;
  std::string fault;
  std::vector<std::string> command;  // before --port
};
void PrintTo(const StubbornCase& c, std::ostream* os) { *os << c.name; }

class StubbornDevice : public ::testing::TestWithParam<StubbornCase> {
 protected:
  void SetUp() override {
    sim::Options options;
    options.echo = true;
    options.faults.push_back(sim::ParseFault(GetParam().fault));
    device_ = std::make_unique<sim::Simulator>(options);
    device_->SetSettingsMemory(DemoMemory());
    device_->Start();
    WriteFileBytes(folder / "saved.nstr", fw::BuildSettingsFile(kDemoVersion, ImageOf(DemoMemory())));
  }
  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = GetParam().command;
    for (std::string& a : args)
      if (a == "{rom}") a = kDemoRom;
    args.insert(args.end(), {"--port", device_->PortPath()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  TempFolder folder;
  std::unique_ptr<sim::Simulator> device_;
};

TEST_P(StubbornDevice, TimeoutEndsTheRunByItsDeadline) {
  const auto start = std::chrono::steady_clock::now();
  const CliResult result = RunCli(kCli, Args({"--timeout", "5"}), folder.Path(), 60000);
  const double took = Seconds(start);
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, 7) << result.err;
  // The deadline is checked inside a receive too: a frame on its way, one
  // slow byte after another, does not carry the run past it.
  EXPECT_LT(took, 5.5);
  EXPECT_GE(took, 4.9);
}

TEST_P(StubbornDevice, OneCtrlCEndsTheRunWithinASecond) {
  CliProcess process(kCli, Args({}), folder.Path());
  ASSERT_TRUE(process.WaitForOutput(kPrompt, 10000));
  // Well into the polls, with a slow frame on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  process.Signal(SIGINT);
  const CliResult result = process.Finish(30000);
  const double took = Seconds(start);
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_LT(took, 1.0);
}

std::vector<StubbornCase> Cases() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands{
      {"Info", {"info"}},
      {"Backup", {"backup", "--out", "unit.nstr"}},
      {"Flash", {"flash", "{rom}"}},
      {"Restore", {"restore", "saved.nstr"}},
      {"Service", {"service", "{rom}", "--backup-dir", "."}},
  };
  std::vector<StubbornCase> cases;
  for (const auto& [fault, name] : std::vector<std::pair<std::string, std::string>>{
           {"trickle:count=0", "Trickle"}, {"babble:count=0", "Babble"}}) {
    for (const auto& command : commands) cases.push_back({name + command.first, fault, command.second});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cli, StubbornDevice, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StubbornCase>& info) { return info.param.name; });

}  // namespace
}  // namespace clitest
