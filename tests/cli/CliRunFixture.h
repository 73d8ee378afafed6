#pragma once
// RunCommand in-process on the fake serial machine and clock, its streams
// captured, in a fresh folder with a store of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "cli/CommandLine.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/support/FakeSerialApi.h"
#include "tests/support/MemoryStream.h"

namespace clitest {

class CliRunTest : public ::testing::Test {
 private:
  // Declared first: the environment holds the streams.
  fwtest::MemoryStream out_;
  fwtest::MemoryStream err_;

 protected:
  CliRunTest() {
    WriteText(folder / "fwservice.ini", " \r\n");
    environment.iniPath = folder / "fwservice.ini";
    environment.out = out_.get();
    environment.err = err_.get();
    environment.platform = fake.Link();
    environment.now = [this] { return fake.clock.NowMs() / 1000.0; };
    environment.interrupted = [] { return false; };
    fake.serial.SetPort(3, fwtest::PortState::Present);
  }

  cli::ExitStatus Run(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"fwservice-cli"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    const cli::ParseResult parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return cli::RunCommand(parsed.options, environment);
  }

  std::string Out() { return out_.Text(); }
  std::string Err() { return err_.Text(); }

  // The identity answer of a type 1, version 0x4100 boot loader.
  static fwtest::DeviceReply Identity(const fwtest::Frame& request) {
    if (request.size() > 4 && request[4] == 1) return fwtest::DeviceReply(fwtest::ReplyFrame(0xF4, 0, {0x01, 0x00, 0x41}));
    return fwtest::DeviceReply();
  }

  std::string LastPortEvent() const {
    std::string last;
    for (const std::string& e : fake.serial.EventNames())
      if (e.rfind("open ", 0) == 0 || e.rfind("close ", 0) == 0) last = e;
    return last;
  }

  // A backup target refused before the port is opened, with its error text.
  struct BackupRefusal {
    std::string out;
    std::string error;
  };
  void ExpectBackupRefused(const BackupRefusal& c) {
    const std::size_t errBefore = Err().size();
    EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", c.out}), cli::kExitFile) << c.out;
    EXPECT_EQ(Err().substr(errBefore), "Ошибка: " + c.error + "\n");
  }

  TempFolder folder{"fw-станция-"};
  fwtest::FakePlatform fake;
  cli::RunEnvironment environment;
};

}  // namespace clitest
