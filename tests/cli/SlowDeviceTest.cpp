// A device whose reply bytes come slowly (a radio bridge, a slow converter,
// busy firmware): a reply whose every byte comes within the byte time-out of
// the one before is taken, however long the frame takes; one byte later than
// that is a byte time-out, told in its own words, never as a bad checksum.
// For each reply the steps read: identity, a settings block, a page commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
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
const std::string kByteTimeout = "RS232. Ошибка задержки приема внутри блока.";
const std::string kExchangeError = "RS232. Ошибка обмена.";

// The link waits 200 ms for each byte after the first. The simulator's gaps
// keep well clear of it on either side: they are real time on a loaded machine.
constexpr int kUnder = 170;
constexpr int kOver = 240;

struct SlowCase {
  std::string name;
  std::string fault;
  bool flash;      // flash the demo image; else back up
  int status;      // the tool's exit status
  bool timeouts;   // the trace shows byte time-outs
  bool rs232 = false;  // --port-type 0 on a line without echo; else the RS485 default
};
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowDevice : public ::testing::TestWithParam<SlowCase> {
 protected:
  void SetUp() override {
    sim::Options options;
    options.echo = !GetParam().rs232;
    options.faults.push_back(sim::ParseFault(GetParam().fault));
    device_ = std::make_unique<sim::Simulator>(options);
    device_->SetSettingsMemory(DemoMemory());
    device_->Start();
  }

  TempFolder folder;
  std::unique_ptr<sim::Simulator> device_;
};

TEST_P(SlowDevice, EachByteWithinTheByteTimeoutIsEnough) {
  const SlowCase& c = GetParam();
  std::vector<std::string> args;
  if (c.flash)
    args = {"flash", kDemoRom};
  else
    args = {"backup", "--out", "unit.nstr"};
  args.insert(args.end(), {"--port", device_->PortPath(), "--trace", "wire.txt", "--timeout", "30"});
  if (c.rs232) args.insert(args.end(), {"--port-type", "0"});
  const CliResult result = RunCli(kCli, args, folder.Path(), 55000);
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, c.status) << result.out << result.err;

  const Bytes traceBytes = ReadFileBytes(folder / "wire.txt");
  const std::string trace(traceBytes.begin(), traceBytes.end());
  EXPECT_EQ(trace.find(kExchangeError), std::string::npos) << "a slow reply is never a bad one:\n" << trace;
  EXPECT_EQ(result.err.find(kExchangeError), std::string::npos) << result.err;
  if (c.timeouts) {
    EXPECT_NE(trace.find(kByteTimeout), std::string::npos) << trace;
  } else {
    EXPECT_EQ(trace.find(" timeout "), std::string::npos) << trace;
  }
  if (c.status != 0) {
    EXPECT_NE(result.err.find(kByteTimeout), std::string::npos) << result.err;
    return;
  }
  if (c.flash) {
    const Bytes rom = ReadFileBytes(kDemoRom);
    const auto memory = device_->ProgramMemory();
    ASSERT_EQ(memory.size(), 16u);
    for (uint32_t p = 0; p < 16; ++p) {
      const auto page = memory.find(0x4000 + p * 1024);
      ASSERT_NE(page, memory.end()) << "page " << p;
      EXPECT_TRUE(std::equal(page->second.begin(), page->second.end(), rom.begin() + p * 1024)) << "page " << p;
    }
  } else {
    EXPECT_EQ(ReadFileBytes(folder / "unit.nstr"), fw::BuildSettingsFile(kDemoVersion, ImageOf(DemoMemory())));
  }
}

std::string Gap(int ms) { return ":gap=" + std::to_string(ms); }

INSTANTIATE_TEST_SUITE_P(
    Replies, SlowDevice,
    ::testing::Values(
        SlowCase{"IdentityAt30", "slow:cmd=1:count=0" + Gap(30), false, 0, false, true},
        SlowCase{"IdentityJustUnder", "slow:cmd=1:count=0" + Gap(kUnder), false, 0, false},
        // The wait for the boot loader polls on; the fourth answer is quick.
        SlowCase{"IdentityJustOver", "slow:cmd=1:count=3" + Gap(kOver), false, 0, true},
        SlowCase{"BlockAt30", "slow:cmd=5:count=3" + Gap(30), false, 0, false, true},
        SlowCase{"BlockJustUnder", "slow:cmd=5:count=1" + Gap(kUnder), false, 0, false},
        SlowCase{"BlockJustOver", "slow:cmd=5:at=2:count=0" + Gap(kOver), false, 4, true},
        SlowCase{"CommitAt30", "slow:cmd=20:count=4" + Gap(30), true, 0, false, true},
        SlowCase{"CommitJustUnder", "slow:cmd=20:count=1" + Gap(kUnder), true, 0, false},
        SlowCase{"CommitJustOver", "slow:cmd=20:at=2:count=0" + Gap(kOver), true, 4, true}),
    [](const ::testing::TestParamInfo<SlowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace clitest
