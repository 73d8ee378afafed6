// fwservice-cli beside Debian's own terminal programs on the simulator's
// pseudo-terminal and on a by-id-like link to it: minicom's UUCP lock file
// (named after the path minicom was given), picocom's advisory lock on the
// device, and a lock file nobody can read. The tool and the programs use the
// machine's lock folder, as they would on a bench.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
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
constexpr char kTakenBy[] = " занят другой программой (";
constexpr int kExitDevice = 4;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The pid a lock file names; 0 when none.
int PidIn(const std::string& lock) { return std::atoi(ReadText(lock).c_str()); }

// The holder a "занят другой программой (name, pid N)." message names.
struct NamedHolder {
  std::string program;
  int pid = 0;
};
NamedHolder HolderIn(const std::string& message, const std::string& port) {
  const std::string head = "Порт " + port + kTakenBy;
  const std::size_t at = message.find(head);
  if (at == std::string::npos) return NamedHolder{};
  const std::size_t from = at + head.size();
  const std::size_t comma = message.find(", pid ", from);
  const std::size_t close = message.find(").", from);
  if (comma == std::string::npos || close == std::string::npos || comma > close) return NamedHolder{};
  return NamedHolder{message.substr(from, comma - from), std::atoi(message.c_str() + comma + 6)};
}

std::string ProgramOf(int pid) {
  std::string name = ReadText("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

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
    EXPECT_TRUE(Contains(result.err, "Порт " + port + kTakenBy + "minicom, pid " + std::to_string(PidIn(lock)) + ")."))
        << c.what << "\n" << result.err;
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
    // Debian's picocom holds flock on the device: its pid comes from /proc/locks.
    const NamedHolder holder = HolderIn(result.err, path);
    EXPECT_EQ(holder.program, "picocom") << path << "\n" << result.err;
    EXPECT_EQ(ProgramOf(holder.pid), "picocom") << path << "\n" << result.err;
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

// A link in the machine's own /dev/serial/by-id, where minicom names its lock
// LCK..serial_by-id_<name>, under a name no other run uses; removed when the
// object goes, and at exit should the test end some other way. The folders
// are made when missing and removed again once empty.
class ByIdLink {
 public:
  explicit ByIdLink(const std::string& target) {
    for (const char* folder : {"/dev/serial", "/dev/serial/by-id"}) {
      if (::mkdir(folder, 0755) == 0) madeFolders_ = true;
    }
    static int count = 0;
    const std::string path = "/dev/serial/by-id/fwservice-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++count) + "-usb-Holtek_fwtest-if00";
    if (::symlink(target.c_str(), path.c_str()) != 0) return;
    path_ = path;
    Made().push_back(path_);
    static const bool removeAtExit = std::atexit([] {
      for (const std::string& link : Made()) ::unlink(link.c_str());
    }) == 0;
    (void)removeAtExit;
  }
  ~ByIdLink() {
    if (!path_.empty()) ::unlink(path_.c_str());
    auto& made = Made();
    made.erase(std::remove(made.begin(), made.end(), path_), made.end());
    // Without udev only tests make these folders, and another test run may
    // have made them while this one used them: whoever leaves them empty
    // removes them (rmdir leaves a folder with anything in it alone).
    const bool udev = ::access("/run/udev/control", F_OK) == 0;
    if (madeFolders_ || !udev) {
      ::rmdir("/dev/serial/by-id");
      ::rmdir("/dev/serial");
    }
  }
  const std::string& Path() const { return path_; }

 private:
  static std::vector<std::string>& Made() {
    static std::vector<std::string> links;
    return links;
  }
  bool madeFolders_ = false;
  std::string path_;
};

class RealByIdLink : public ForeignLocks {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links in /dev/serial/by-id";
    ForeignLocks::SetUp();
    link_ = std::make_unique<ByIdLink>(pty_);
    ASSERT_FALSE(link_->Path().empty()) << "no link could be made in /dev/serial/by-id";
  }
  void TearDown() override {
    if (link_) {
      std::error_code ignored;
      fs::remove(ByIdLock(), ignored);
    }
    link_.reset();
    ForeignLocks::TearDown();
  }
  std::string ByIdPath() const { return link_->Path(); }
  // minicom's name for the link: the path after /dev/ with '/' as '_'.
  std::string ByIdLock() const { return LockDir() + "/LCK..serial_by-id_" + platform::NameOf(link_->Path()); }

  std::unique_ptr<ByIdLink> link_;
};

// minicom started on the by-id link, as most people start it, keeps the tool
// off the device whether the tool is given the link or the node, and the
// tool names it; started on the node, the same.
TEST_F(RealByIdLink, MinicomOnTheLinkOrTheNodeKeepsTheToolOffUnderEitherName) {
  ASSERT_TRUE(Installed("/usr/bin/minicom")) << "minicom is needed (scripts/deps.sh installs it)";
  struct Case {
    const char* what;
    bool minicomOnLink;
    bool toolOnLink;
  };
  const Case cases[] = {
      {"minicom on the link, the tool on the node", true, false},
      {"both on the link", true, true},
      {"minicom on the node, the tool on the link", false, true},
  };
  for (const Case& c : cases) {
    const std::string lock = c.minicomOnLink ? ByIdLock() : PtyLock();
    TerminalProgram minicom({"minicom", "-D", c.minicomOnLink ? ByIdPath() : pty_}, folder.Path());
    ASSERT_TRUE(minicom.WaitForFile(lock, 10000)) << c.what << ": minicom wrote no " << lock;
    const std::size_t heard = device_->Requests().size();

    const std::string port = c.toolOnLink ? ByIdPath() : pty_;
    const CliResult result = Info(port, 5);

    EXPECT_EQ(result.status, kExitDevice) << c.what << "\n" << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "Порт " + port + kTakenBy + "minicom, pid " + std::to_string(PidIn(lock)) + ")."))
        << c.what << "\n" << result.err;
    EXPECT_FALSE(Contains(result.out + result.err, kPrompt)) << c.what;
    EXPECT_EQ(device_->Requests().size(), heard) << c.what << ": the tool talked to the device";
    minicom.Stop();
    EXPECT_FALSE(fs::exists(lock)) << c.what << ": minicom removes its lock when it ends";
  }
}

// Debian's picocom on the link or the node: its flock keeps the tool off
// either way, and the tool names it.
TEST_F(RealByIdLink, PicocomOnTheLinkOrTheNodeKeepsTheToolOffUnderEitherName) {
  ASSERT_TRUE(Installed("/usr/bin/picocom")) << "picocom is needed (scripts/deps.sh installs it)";
  for (const bool picocomOnLink : {true, false}) {
    TerminalProgram picocom({"picocom", picocomOnLink ? ByIdPath() : pty_}, folder.Path());
    ASSERT_TRUE(picocom.WaitForText("Terminal ready", 10000)) << picocomOnLink << ": picocom did not start";
    for (const std::string& port : {ByIdPath(), pty_}) {
      const CliResult result = Info(port, 5);
      EXPECT_EQ(result.status, kExitDevice) << port << "\n" << result.out << result.err;
      const NamedHolder holder = HolderIn(result.err, port);
      EXPECT_EQ(holder.program, "picocom") << port << "\n" << result.err;
      EXPECT_EQ(ProgramOf(holder.pid), "picocom") << port;
      EXPECT_TRUE(device_->Requests().empty()) << port;
    }
    picocom.Stop();
  }
}

// While the tool's layer holds the device, minicom refuses it under the
// by-id link even when the tool was given the node, and under the node when
// the tool was given the link: our lock is there under minicom's names for
// both.
TEST_F(RealByIdLink, MinicomSeesTheToolsLockUnderTheLinkAndTheNode) {
  ASSERT_TRUE(Installed("/usr/bin/minicom")) << "minicom is needed (scripts/deps.sh installs it)";
  struct Case {
    const char* what;
    bool toolOnLink;
  };
  for (const Case& c : {Case{"the tool on the node", false}, Case{"the tool on the link", true}}) {
    platform::PortMapConfig config;
    config.overrides[1] = c.toolOnLink ? ByIdPath() : pty_;
    config.sysRoot = folder / "sys";  // no other device of the machine is looked at
    const std::unique_ptr<platform::SerialApi> serial = platform::MakeLinuxSerialApi(config);
    const platform::PortHandle port = serial->Open(1, true);
    ASSERT_NE(port, platform::kInvalidHandle) << c.what;

    TerminalProgram minicom({"minicom", "-D", c.toolOnLink ? pty_ : ByIdPath()}, folder.Path());
    const int status = minicom.Finish(10000);
    EXPECT_NE(status, -1) << c.what << ": minicom opened the port the tool holds";
    EXPECT_TRUE(Contains(minicom.Screen(), "is locked")) << c.what << "\n" << minicom.Screen();
    serial->Close(port);
    for (const std::string& lock : {ByIdLock(), PtyLock(), BaseLock()}) {
      EXPECT_FALSE(fs::exists(lock)) << c.what << ": " << lock << " stays after the port is closed";
    }
  }
}

// A production line keeps one folder per station with the station's link
// called "port" in each. Two `service` runs at once, four stations each,
// share the lock name LCK..port and must not refuse each other's devices.
TEST(ForeignLocksStations, LinksOfOneNameInTwoServiceRunsAtOnceAllEndDone) {
  fwtest::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  sim::Options options;
  options.echo = true;
  options.powerCyclePolls = 2;
  std::vector<std::unique_ptr<sim::Simulator>> devices;
  std::vector<std::string> ports;
  for (int station = 1; station <= 8; ++station) {
    devices.push_back(std::make_unique<sim::Simulator>(options));
    devices.back()->SetSettingsMemory(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, static_cast<uint8_t>(station)));
    devices.back()->Start();
    const std::string dir = folder / ("station" + std::to_string(station));
    ASSERT_TRUE(fs::create_directory(dir));
    ports.push_back(dir + "/port");
    ASSERT_EQ(::symlink(devices.back()->PortPath().c_str(), ports.back().c_str()), 0);
  }
  ASSERT_TRUE(fs::create_directory(folder / "saved"));
  std::vector<std::unique_ptr<CliProcess>> runs;
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> args{"service", FWS_DEMO_ROM, "--backup-dir", "saved", "--log", "journal.jsonl",
                                  "--timeout", "20"};
    for (int station = 4 * run; station < 4 * run + 4; ++station) args.insert(args.end(), {"--port", ports[station]});
    runs.push_back(std::make_unique<CliProcess>(kCli, args, folder.Path()));
  }
  for (int run = 0; run < 2; ++run) {
    const CliResult result = runs[run]->Finish(150000);
    EXPECT_TRUE(result.exited) << "run " << run;
    EXPECT_EQ(result.status, 0) << "run " << run << "\n" << result.out << result.err;
  }
  std::vector<std::string> done;
  std::ifstream journal(folder / "journal.jsonl");
  for (std::string line; std::getline(journal, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry["result"] == "done") done.push_back(entry["station"]);
  }
  std::sort(done.begin(), done.end());
  std::vector<std::string> expected = ports;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(done, expected) << "eight journal lines, each done";
  for (const auto& device : devices) device->Stop();
}

// A root run killed earlier left LCK..N and LCK..pts_N for the pty, naming
// its gone process; an ordinary user may not remove them from the sticky
// lock folder. The user's run uses the port anyway, warns of each file and
// leaves it in place.
TEST_F(ForeignLocks, OrdinaryUserPassesOverARootRunsLeftLocksAndIsWarned) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave lock files an ordinary user may not remove";
  ASSERT_TRUE(Installed("/usr/bin/setpriv"));
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(dead));
  for (const std::string& lock : {BaseLock(), PtyLock()}) {
    ASSERT_FALSE(fs::exists(lock)) << lock;
    std::ofstream(lock) << text;
  }
  fs::permissions(folder.Path(), fs::perms::all);
  ASSERT_EQ(::chmod(pty_.c_str(), 0666), 0);

  const CliResult result =
      RunCli("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/env",
                                  "HOME=" + folder.Path(), kCli, "info", "--port", pty_, "--port-type", "0", "--timeout", "10"},
             folder.Path());

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "Тип МК: 0x01")) << result.out;
  for (const std::string& lock : {BaseLock(), PtyLock()}) {
    EXPECT_TRUE(Contains(result.err, "Предупреждение: файл блокировки " + lock + " оставлен завершившимся процессом " +
                                         std::to_string(dead) + "; его может удалить администратор.\n"))
        << lock << "\n" << result.err;
    EXPECT_EQ(ReadText(lock), text) << lock << " is left alone";
  }
}

// A tool the test kills while it holds the port (waiting for the power
// cycle) has no chance to remove its lock files: the test's own end of the
// child does, so that no run after it finds a gone process's lock.
TEST_F(ForeignLocks, ToolKilledByTheTestLeavesNoLockFile) {
  {
    CliProcess tool(kCli, {"info", "--port", pty_, "--timeout", "30"}, folder.Path());
    ASSERT_TRUE(tool.WaitForOutput(kPrompt, 10000));
    ASSERT_TRUE(fs::exists(PtyLock())) << "the tool holds the port";
    EXPECT_GT(PidIn(PtyLock()), 0);
  }
  EXPECT_FALSE(fs::exists(PtyLock()));
  EXPECT_FALSE(fs::exists(BaseLock()));
}

}  // namespace
}  // namespace clitest
