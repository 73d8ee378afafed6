// fwservice-cli beside Debian's own terminal programs on the simulator's
// pseudo-terminal and on a by-id-like link to it: minicom's UUCP lock file
// (named after the path minicom was given), picocom's advisory lock on the
// device, and a lock file nobody can read. The tool and the programs use the
// machine's lock folder, as they would on a bench.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/linux/Serial.h"
#include "platform/linux/UucpLock.h"
#include "sim/Simulator.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/TerminalProcess.h"
#include "tests/support/TempFolder.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

const std::string kCli = FWS_CLI_EXE;
constexpr char kPrompt[] = "Переподключите питание МК";
constexpr char kTakenTail[] = " занят другой программой.";
constexpr int kExitDevice = 4;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

// A terminal program in a terminal of its own, as an operator starts it.
class TerminalProgram {
 public:
  TerminalProgram(const std::vector<std::string>& commandLine, const std::string& cwd) {
    std::vector<std::string> args{"TERM=xterm"};
    args.insert(args.end(), commandLine.begin(), commandLine.end());
    terminal_ = std::make_unique<TerminalProcess>("/usr/bin/env", args, cwd, 80, 24);
  }
  ~TerminalProgram() { Stop(); }

  // Runs the program's terminal until `path` exists (its lock file) or the
  // program ends; true when it exists.
  bool WaitForFile(const std::string& path, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      if (fs::exists(fs::symlink_status(path))) return true;
      if (!terminal_->Pump(50)) return fs::exists(fs::symlink_status(path));
    }
    return false;
  }
  // Runs the program's terminal until it has shown `text`; false when it
  // ends or the time runs out first.
  bool WaitForText(const std::string& text, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    while (!Contains(terminal_->Raw(), text)) {
      if (NowMs() >= deadline || !terminal_->Pump(50)) return Contains(terminal_->Raw(), text);
    }
    return true;
  }
  // Ends the program as `kill` would, so that it removes its own lock.
  int Stop() {
    if (!terminal_) return -1;
    terminal_->Signal(SIGTERM);
    const int status = terminal_->Finish(5000);
    screen_ = terminal_->Raw();
    terminal_.reset();
    return status;
  }
  // The status of a program that ends by itself, and what it wrote.
  int Finish(int timeoutMs) {
    const int status = terminal_->Finish(timeoutMs);
    screen_ = terminal_->Raw();
    terminal_.reset();
    return status;
  }
  const std::string& Screen() const { return screen_; }

 private:
  std::unique_ptr<TerminalProcess> terminal_;
  std::string screen_;
};

class ForeignLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    device_ = std::make_unique<sim::Simulator>(sim::Options{});
    device_->Start();
    pty_ = device_->PortPath();
    // A name of its own, so that parallel tests never share a lock file.
    link_ = folder / ("usb-Holtek_fwtest_" + platform::NameOf(folder.Path()) + "-if00");
    ASSERT_EQ(::symlink(pty_.c_str(), link_.c_str()), 0);
  }
  void TearDown() override {
    if (device_) device_->Stop();
    for (const std::string& name : {LinkLock(), PtyLock(), BaseLock()}) {
      std::error_code ignored;
      fs::remove(name, ignored);
    }
  }

  static std::string LockDir() { return platform::uucp::DefaultLockDir(); }
  // What minicom writes for each path, and the old name of the device's lock.
  std::string LinkLock() const { return LockDir() + "/LCK.." + platform::NameOf(link_); }
  std::string PtyLock() const { return LockDir() + "/LCK..pts_" + platform::NameOf(pty_); }
  std::string BaseLock() const { return LockDir() + "/LCK.." + platform::NameOf(pty_); }

  CliResult Info(const std::string& port, int timeoutSeconds) {
    return RunCli(kCli, {"info", "--port", port, "--timeout", std::to_string(timeoutSeconds)}, folder.Path());
  }

  fwtest::TempFolder folder;
  std::unique_ptr<sim::Simulator> device_;
  std::string pty_;
  std::string link_;
};

// minicom writes LCK..<file name> for a path outside /dev (LCK..serial_by-id_
// <name> for a /dev/serial/by-id link) and LCK..pts_N for /dev/pts/N. A tool
// given the link also finds minicom's lock on the device the link leads to.
TEST_F(ForeignLocks, MinicomKeepsTheToolOffThePortUnderTheNameItWrites) {
  ASSERT_TRUE(Installed("/usr/bin/minicom")) << "minicom is needed (scripts/deps.sh installs it)";
  struct Case {
    const char* what;
    bool minicomOnLink;
    bool toolOnLink;
  };
  const Case cases[] = {
      {"both on the link", true, true},
      {"minicom on the pty, the tool on the link", false, true},
      {"both on the pty", false, false},
  };
  for (const Case& c : cases) {
    const std::string lock = c.minicomOnLink ? LinkLock() : PtyLock();
    TerminalProgram minicom({"minicom", "-D", c.minicomOnLink ? link_ : pty_}, folder.Path());
    ASSERT_TRUE(minicom.WaitForFile(lock, 10000)) << c.what << ": minicom wrote no " << lock;
    const std::size_t heard = device_->Requests().size();

    const std::string port = c.toolOnLink ? link_ : pty_;
    const CliResult result = Info(port, 5);

    EXPECT_TRUE(result.exited) << c.what;
    EXPECT_EQ(result.status, kExitDevice) << c.what << "\n" << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "Порт " + port + kTakenTail)) << c.what << "\n" << result.err;
    EXPECT_FALSE(Contains(result.out + result.err, kPrompt)) << c.what;
    EXPECT_EQ(device_->Requests().size(), heard) << c.what << ": the tool talked to the device";
    EXPECT_TRUE(fs::exists(lock)) << c.what << ": minicom's lock is left alone";
    minicom.Stop();
    EXPECT_FALSE(fs::exists(lock)) << c.what << ": minicom removes its lock when it ends";
  }
}

// While the tool's layer holds the port through the link, minicom refuses
// both the link and the pty: our lock is there under the names it looks for.
TEST_F(ForeignLocks, MinicomSeesTheToolsLockOnTheLinkAndOnThePty) {
  ASSERT_TRUE(Installed("/usr/bin/minicom")) << "minicom is needed (scripts/deps.sh installs it)";
  platform::PortMapConfig config;
  config.overrides[1] = link_;
  config.devRoot = folder / "dev";
  config.sysRoot = folder / "sys";
  const std::unique_ptr<platform::SerialApi> serial = platform::MakeLinuxSerialApi(config);
  const platform::PortHandle port = serial->Open(1, true);
  ASSERT_NE(port, platform::kInvalidHandle);

  for (const std::string& path : {link_, pty_}) {
    TerminalProgram minicom({"minicom", "-D", path}, folder.Path());
    const int status = minicom.Finish(10000);
    EXPECT_NE(status, -1) << path << ": minicom opened the port the tool holds";
    EXPECT_TRUE(Contains(minicom.Screen(), "is locked")) << path << "\n" << minicom.Screen();
  }
  serial->Close(port);
  for (const std::string& lock : {LinkLock(), PtyLock(), BaseLock()}) {
    EXPECT_FALSE(fs::exists(lock)) << lock << " stays after the port is closed";
  }
}

// picocom announces itself with an advisory lock on the device only.
TEST_F(ForeignLocks, PicocomKeepsTheToolOff) {
  ASSERT_TRUE(Installed("/usr/bin/picocom")) << "picocom is needed (scripts/deps.sh installs it)";
  for (const std::string& path : {link_, pty_}) {
    TerminalProgram picocom({"picocom", path}, folder.Path());
    ASSERT_TRUE(picocom.WaitForText("Terminal ready", 10000)) << path << ": picocom did not start";

    const CliResult result = Info(path, 5);

    EXPECT_EQ(result.status, kExitDevice) << path << "\n" << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "Порт " + path + kTakenTail)) << path << "\n" << result.err;
    EXPECT_FALSE(Contains(result.out + result.err, kPrompt)) << path;
    EXPECT_TRUE(device_->Requests().empty()) << path;
    picocom.Stop();
  }
}

// A lock file that is no regular file (a folder here) cannot be read nor
// replaced: the run ends with the port-busy status and the lock's path,
// before the operator is asked to switch the power.
TEST_F(ForeignLocks, LockNobodyCanReadEndsAsPortBusyBeforeThePowerPrompt) {
  for (const std::string& lock : {BaseLock(), PtyLock(), LinkLock()}) {
    ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0) << lock;
    const CliResult result = Info(link_, 3);
    ::rmdir(lock.c_str());

    EXPECT_TRUE(result.exited) << lock;
    EXPECT_EQ(result.status, kExitDevice) << lock << "\n" << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "порт заблокирован: " + lock)) << result.err;
    EXPECT_FALSE(Contains(result.out + result.err, kPrompt)) << lock;
    EXPECT_TRUE(device_->Requests().empty()) << lock;
  }
}

}  // namespace
}  // namespace clitest
