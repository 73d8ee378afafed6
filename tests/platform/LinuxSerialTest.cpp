// The Linux serial layer against a pseudo-terminal that the test opens
// itself: COM1 is the slave, the test plays the line on the master. A pty has
// no modem lines and no parity or data-size settings of its own (it forces 8
// data bits and clears PARENB), so those are checked as far as the termios
// record the driver keeps shows them; the termios coding itself is covered by
// the unit tests of LineCoding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/Serial.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Unprivileged.h"

namespace {

using platform::kInvalidHandle;
using platform::LineSettings;
using platform::PortHandle;

constexpr int kCom = 1;

// CPU time (user + system) of the calling thread, in ms.
double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A waiting loop that spins would burn about as much CPU as it waits; one
// that blocks in the OS burns next to nothing. The bound is far from both.
constexpr double kIdleCpuMs = 60.0;

class LinuxSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::ptsname(master_);
    char lockDir[] = "/tmp/fwlocks-XXXXXX";
    ASSERT_NE(::mkdtemp(lockDir), nullptr);
    lockDir_ = lockDir;
    api_ = MakeApi();
  }
  void TearDown() override {
    api_.reset();
    if (master_ >= 0) ::close(master_);
    std::error_code ignored;
    std::filesystem::remove_all(lockDir_, ignored);
  }

  // COM1 is the pty; nothing of the machine's own devices is mapped.
  std::unique_ptr<platform::SerialApi> MakeApi(std::map<int, std::string> extra = {}) {
    platform::PortMapConfig config;
    config.overrides = std::move(extra);
    config.overrides[kCom] = slave_;
    config.devRoot = "/nonexistent-fwtest/dev";
    config.sysRoot = "/nonexistent-fwtest/sys";
    config.lockDir = lockDir_;
    return platform::MakeLinuxSerialApi(config);
  }
  PortHandle OpenPort() {
    const PortHandle h = api_->Open(kCom, true);
    EXPECT_NE(h, kInvalidHandle);
    return h;
  }
  // The slave's termios as the driver keeps it (termios calls on a pty
  // master act on its slave).
  termios DriverTermios() const {
    termios tio{};
    EXPECT_EQ(::tcgetattr(master_, &tio), 0);
    return tio;
  }
  void MasterWrite(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string MasterRead(std::size_t n, int timeoutMs) {
    std::string out;
    const double end = NowMs() + timeoutMs;
    while (out.size() < n && NowMs() < end) {
      pollfd request{master_, POLLIN, 0};
      if (::poll(&request, 1, 20) > 0 && (request.revents & POLLIN)) {
        char c;
        if (::read(master_, &c, 1) == 1) out.push_back(c);
      }
    }
    return out;
  }
  int MasterRevents() const {
    pollfd request{master_, POLLIN, 0};
    ::poll(&request, 1, 0);
    return request.revents;
  }

  // The UUCP lock file minicom or picocom would use for the pty.
  std::string LockFile() const { return lockDir_ + "/LCK.." + slave_.substr(slave_.rfind('/') + 1); }
  void WriteLockFile(const std::string& text) const { std::ofstream(LockFile()) << text; }
  std::string ReadLockFile() const {
    std::ifstream in(LockFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
  }

  int master_ = -1;
  std::string slave_;
  std::string lockDir_;
  std::unique_ptr<platform::SerialApi> api_;
};

TEST_F(LinuxSerialTest, OpenIsExclusiveUntilClosed) {
  const PortHandle h = OpenPort();
  EXPECT_EQ(api_->Open(kCom, true), kInvalidHandle) << "second open from the same layer";
  auto other = MakeApi();
  EXPECT_EQ(other->Open(kCom, true), kInvalidHandle) << "second open from another layer";

  // Other programs that ask for the lock are kept out as well, root included;
  // the exclusive-use flag keeps out the rest (except root).
  const int raw = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (raw >= 0) {
    EXPECT_EQ(::flock(raw, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(raw, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    ::close(raw);
  } else {
    EXPECT_EQ(errno, EBUSY) << "only root gets past the exclusive flag";
  }

  api_->Close(h);
  const PortHandle again = other->Open(kCom, true);
  EXPECT_NE(again, kInvalidHandle) << "released by Close";
  other->Close(again);
  const int after = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(after, 0) << "no exclusive flag left behind";
  int exclusive = 1;
  ASSERT_EQ(::ioctl(after, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "no exclusive flag left behind for the next opener";
  ::close(after);
}

TEST_F(LinuxSerialTest, ProbeDoesNotOpenTheDevice) {
  ASSERT_EQ(MasterRevents() & POLLHUP, 0);
  const PortHandle probe = api_->Open(kCom, false);
  EXPECT_NE(probe, kInvalidHandle);
  api_->Close(probe);
  // Opening and closing the slave would have left the master hung up.
  EXPECT_EQ(MasterRevents() & POLLHUP, 0);

  LineSettings line;
  EXPECT_FALSE(api_->GetLineSettings(probe, line)) << "a probe handle gives no access";
  uint8_t byte = 0;
  EXPECT_EQ(api_->ReadByte(probe, byte), 0);
}

TEST_F(LinuxSerialTest, ProbeSeesAHeldPortAsTakenAndLeavesTheHolderAlone) {
  const PortHandle h = OpenPort();
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{19200, 8, platform::kNoParity, platform::kTwoStopBits}));
  auto other = MakeApi();
  EXPECT_EQ(other->Open(kCom, false), kInvalidHandle);
  EXPECT_EQ(api_->Open(kCom, false), kInvalidHandle) << "our own open port is taken too";

  MasterWrite("K");
  uint8_t byte = 0;
  EXPECT_EQ(api_->Read(h, &byte, 1, 2000), 1u);
  EXPECT_EQ(byte, 'K');
  LineSettings line;
  ASSERT_TRUE(api_->GetLineSettings(h, line));
  EXPECT_EQ(line.BaudRate, 19200u);
  api_->Close(h);
  EXPECT_NE(other->Open(kCom, false), kInvalidHandle) << "free again";
}

// Root may open any node, so the user who may not is nobody, in a child.
TEST_F(LinuxSerialTest, ProbeSeesANodeThisUserMayNotOpenAsMissing) {
  // 0: probed and opened; 1: the probe failed; 2: the open failed.
  auto probeAndOpen = [this] {
    const PortHandle probe = api_->Open(kCom, false);
    if (probe == kInvalidHandle) return 1;
    api_->Close(probe);
    const PortHandle h = api_->Open(kCom, true);
    if (h == kInvalidHandle) return 2;
    api_->Close(h);
    return 0;
  };
  // First with a node anyone may open, so that the refusal below comes from
  // the node's mode and not from the child itself.
  ASSERT_EQ(::chmod(slave_.c_str(), 0666), 0);
  ASSERT_EQ(fwtest::RunUnprivileged(probeAndOpen), 0) << "nobody could not open a node open to all";

  ASSERT_EQ(::chmod(slave_.c_str(), 0), 0);
  EXPECT_EQ(fwtest::RunUnprivileged([this] {
              if (api_->Open(kCom, false) != kInvalidHandle) return 3;
              if (api_->Open(kCom, true) != kInvalidHandle) return 4;
              return 0;
            }),
            0)
      << "3: probed, 4: opened a node of mode 000";
  EXPECT_EQ(fwtest::RunUnprivileged(probeAndOpen), 1) << "the probe already sees it as missing";
  EXPECT_EQ(fwtest::RunUnprivileged([this] {
              if (api_->Examine(kCom) != platform::PortState::NoAccess) return 5;
              if (api_->Examine(2) != platform::PortState::Absent) return 6;
              return 0;
            }),
            0)
      << "5: not told apart as a matter of rights, 6: a number with no device";
  ASSERT_EQ(::chmod(slave_.c_str(), 0600), 0);
  EXPECT_EQ(api_->Examine(kCom), platform::PortState::Usable) << "its owner may";
}

// ------------------------------------------------ UUCP lock files

pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) _exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string PidText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Another terminal program: a child named kOtherProgram that writes its pid
// into the lock files `locks` and, as asked, has `device` open (and with
// `flocked`, holds flock on it, as Debian's picocom does), until the object
// goes.
constexpr char kOtherProgram[] = "fwtest-term";

class OtherProgram {
 public:
  OtherProgram(const std::vector<std::string>& locks, const std::string& device, bool flocked = false) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      ::prctl(PR_SET_NAME, kOtherProgram, 0, 0, 0);
      const int fd = device.empty() ? -1 : ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (!device.empty() && (fd < 0 || (flocked && ::flock(fd, LOCK_EX | LOCK_NB) != 0))) ::_exit(1);
      for (const std::string& lock : locks) std::ofstream(lock) << PidText(::getpid());
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      char go = 0;
      while (::read(release_[0], &go, 1) > 0) {
      }
      for (const std::string& lock : locks) ::unlink(lock.c_str());
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char got = 0;
    started_ = ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool started_ = false;
};

TEST_F(LinuxSerialTest, ALiveLockFileMeansTakenAndOursIsThereWhileOpen) {
  {
    const OtherProgram other({LockFile()}, slave_);
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(api_->Examine(kCom), platform::PortState::Taken);
    EXPECT_EQ(api_->Open(kCom, false), kInvalidHandle);
    EXPECT_EQ(api_->Open(kCom, true), kInvalidHandle);
    EXPECT_EQ(ReadLockFile(), PidText(other.Pid())) << "someone else's lock is left alone";
  }
  ASSERT_FALSE(std::ifstream(LockFile()).good());
  const PortHandle h = OpenPort();
  EXPECT_EQ(ReadLockFile(), PidText(::getpid())) << "minicom and picocom see us";
  api_->Close(h);
  EXPECT_FALSE(std::ifstream(LockFile()).good()) << "released with the port";
}

TEST_F(LinuxSerialTest, StaleOrUnreadableLockFilesDoNotBlock) {
  const std::string cases[] = {PidText(DeadPid()), "garbage\n", "", PidText(::getpid())};
  for (const std::string& text : cases) {
    WriteLockFile(text);
    EXPECT_EQ(api_->Examine(kCom), platform::PortState::Usable) << text;
    const PortHandle h = api_->Open(kCom, true);
    ASSERT_NE(h, kInvalidHandle) << text;
    EXPECT_EQ(ReadLockFile(), PidText(::getpid())) << text;
    api_->Close(h);
  }
}

TEST_F(LinuxSerialTest, LockFolderWeMayNotWriteDoesNotKeepUsOut) {
  auto api = [this] {
    platform::PortMapConfig config;
    config.overrides[kCom] = slave_;
    config.devRoot = "/nonexistent-fwtest/dev";
    config.sysRoot = "/nonexistent-fwtest/sys";
    config.lockDir = "/nonexistent-fwtest/lock";
    return platform::MakeLinuxSerialApi(config);
  }();
  const PortHandle h = api->Open(kCom, true);
  EXPECT_NE(h, kInvalidHandle);
  api->Close(h);
}

// The pty reached through a link in a folder of its own, as COM2, the way a
// [Ports] entry names a /dev/serial/by-id link.
class LinkedPortTest : public LinuxSerialTest {
 protected:
  static constexpr int kLinked = 2;
  void SetUp() override {
    LinuxSerialTest::SetUp();
    char folder[] = "/tmp/fwlink-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    linkDir_ = folder;
    link_ = linkDir_ + "/usb-Holtek_Semiconductor_Inc._USB_Serial-if00";
    ASSERT_EQ(::symlink(slave_.c_str(), link_.c_str()), 0);
    api_ = MakeApi({{kLinked, link_}});
  }
  void TearDown() override {
    LinuxSerialTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(linkDir_, ignored);
  }
  // The lock names of the pty: its file name (the old rule), the path form
  // minicom uses for /dev/pts/N, and minicom's name for the link.
  std::string BaseLock() const { return lockDir_ + "/LCK.." + slave_.substr(slave_.rfind('/') + 1); }
  std::string PtyLock() const { return lockDir_ + "/LCK..pts_" + slave_.substr(slave_.rfind('/') + 1); }
  std::string LinkLock() const { return lockDir_ + "/LCK..usb-Holtek_Semiconductor_Inc._USB_Serial-if00"; }

  std::string linkDir_;
  std::string link_;
};

TEST_F(LinkedPortTest, AnotherProgramsLockIsSeenUnderEveryNameItMayUse) {
  struct Case {
    std::string lock;
    int port;
  };
  const Case cases[] = {{BaseLock(), kCom}, {PtyLock(), kCom}, {BaseLock(), kLinked}, {PtyLock(), kLinked},
                        {LinkLock(), kLinked}};
  for (const Case& c : cases) {
    const OtherProgram other({c.lock}, slave_);
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(api_->Examine(c.port), platform::PortState::Taken) << c.lock << " COM" << c.port;
    EXPECT_EQ(api_->Open(c.port, false), kInvalidHandle) << c.lock << " COM" << c.port;
    EXPECT_EQ(api_->Open(c.port, true), kInvalidHandle) << c.lock << " COM" << c.port;
    std::ifstream in(c.lock);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              PidText(other.Pid()))
        << c.lock;
  }
}

// The pty's bare number and the link's file name may be another device's
// names: a live program that holds them without this device open (it has
// another pty, reached through a link of the same name elsewhere) keeps
// nobody off this one, and its files stay. Under the pty's own name it does.
TEST_F(LinkedPortTest, SharedNameHeldForAnotherDeviceNeitherKeepsUsOutNorIsTaken) {
  const int otherMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(otherMaster, 0);
  ASSERT_EQ(::grantpt(otherMaster), 0);
  ASSERT_EQ(::unlockpt(otherMaster), 0);
  const std::string otherPty = ::ptsname(otherMaster);
  struct Case {
    std::string lock;
    int port;
    platform::PortState state;
  };
  const Case cases[] = {{BaseLock(), kCom, platform::PortState::Usable},
                        {BaseLock(), kLinked, platform::PortState::Usable},
                        {LinkLock(), kLinked, platform::PortState::Usable},
                        {PtyLock(), kLinked, platform::PortState::Taken}};
  for (const Case& c : cases) {
    const OtherProgram other({c.lock}, otherPty);
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(api_->Examine(c.port), c.state) << c.lock << " COM" << c.port;
    const PortHandle h = api_->Open(c.port, true);
    EXPECT_EQ(h != kInvalidHandle, c.state == platform::PortState::Usable) << c.lock << " COM" << c.port;
    std::ifstream in(c.lock);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              PidText(other.Pid()))
        << c.lock << ": the other program's file is left alone";
    if (h != kInvalidHandle) {
      std::ifstream own(PtyLock());
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>()),
                PidText(::getpid()))
          << c.lock << ": the pty's own name is ours while open";
      api_->Close(h);
    }
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::exists(c.lock, ignored)) << c.lock << ": removed by our release";
  }
  ::close(otherMaster);
}

// Who holds a taken port, as far as the system says: the pid in a lock file,
// or the process that holds flock on the device; its name from /proc.
TEST_F(LinuxSerialTest, HolderOfATakenPortIsNamedFromItsLockFileOrItsLockOnTheDevice) {
  const std::string ownLock = lockDir_ + "/LCK..pts_" + slave_.substr(slave_.rfind('/') + 1);
  {
    const OtherProgram other({ownLock}, std::string());
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(api_->Examine(kCom), platform::PortState::Taken);
    const platform::PortHolder holder = api_->Holder(kCom);
    EXPECT_EQ(holder.program, kOtherProgram) << "lock file";
    EXPECT_EQ(holder.pid, other.Pid()) << "lock file";
  }
  {
    const OtherProgram other({}, slave_, true);
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(api_->Examine(kCom), platform::PortState::Taken);
    const platform::PortHolder holder = api_->Holder(kCom);
    EXPECT_EQ(holder.program, kOtherProgram) << "flock";
    EXPECT_EQ(holder.pid, other.Pid()) << "flock";
  }
  const platform::PortHolder nobody = api_->Holder(kCom);
  EXPECT_TRUE(nobody.program.empty());
  EXPECT_EQ(nobody.pid, 0);
  EXPECT_EQ(api_->Holder(2).pid, 0) << "a number with no device";
}

// A lock file a crashed root run left, which an ordinary user may not
// remove from the sticky folder: the port is usable, the file is named with
// its pid for the operator, and it stays.
TEST_F(LinkedPortTest, DeadRootsLockIsPassedOverNamedAndLeftForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a file an ordinary user may not remove";
  ASSERT_EQ(::chmod(lockDir_.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(linkDir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(slave_.c_str(), 0666), 0);
  const pid_t dead = DeadPid();
  for (const std::string& lock : {BaseLock(), PtyLock()}) std::ofstream(lock) << PidText(dead);
  const int result = fwtest::RunUnprivileged([&] {
    if (api_->Examine(kLinked) != platform::PortState::Usable) return 1;
    const std::vector<platform::LeftLock> left = api_->LeftLocks(kLinked);
    if (left.size() != 2) return 2;
    for (const platform::LeftLock& lock : left) {
      if (lock.pid != dead || (lock.file != BaseLock() && lock.file != PtyLock())) return 3;
    }
    const PortHandle h = api_->Open(kLinked, true);
    if (h == kInvalidHandle) return 4;
    api_->Close(h);
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: not usable, 2: not both named, 3: named wrong, 4: not opened";
  for (const std::string& lock : {BaseLock(), PtyLock()}) {
    std::ifstream in(lock);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), PidText(dead))
        << lock << " is left alone";
  }
  EXPECT_FALSE(std::filesystem::exists(LinkLock())) << "the name we took goes with the port";
  EXPECT_TRUE(api_->LeftLocks(kLinked).empty()) << "root may replace them: nothing left over";
}

TEST_F(LinkedPortTest, WhileOpenOurLockIsThereUnderEveryNameOthersLookFor) {
  const PortHandle h = api_->Open(kLinked, true);
  ASSERT_NE(h, kInvalidHandle);
  for (const std::string& lock : {BaseLock(), PtyLock(), LinkLock()}) {
    std::ifstream in(lock);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              PidText(::getpid()))
        << lock;
  }
  api_->Close(h);
  for (const std::string& lock : {BaseLock(), PtyLock(), LinkLock()}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock))) << lock << " stays";
  }
}

// Planted by another user in a folder everyone writes in: a folder, a FIFO
// or a link under a lock's name. The port counts as blocked, the probe says
// which file, and nothing hangs (each case runs in a child with an alarm).
TEST_F(LinkedPortTest, LockNobodyCanReadBlocksThePortAndIsNamed) {
  const std::string precious = linkDir_ + "/precious";
  enum class Plant { Folder, Fifo, Link };
  struct Case {
    const char* what;
    Plant plant;
    std::string lock;
  };
  const Case cases[] = {{"folder", Plant::Folder, BaseLock()},
                        {"FIFO", Plant::Fifo, PtyLock()},
                        {"link", Plant::Link, LinkLock()}};
  for (const Case& c : cases) {
    std::ofstream(precious) << "precious\n";
    bool planted = false;
    switch (c.plant) {
      case Plant::Folder: planted = ::mkdir(c.lock.c_str(), 0755) == 0; break;
      case Plant::Fifo: planted = ::mkfifo(c.lock.c_str(), 0666) == 0; break;
      case Plant::Link: planted = ::symlink(precious.c_str(), c.lock.c_str()) == 0; break;
    }
    ASSERT_TRUE(planted) << c.what;
    EXPECT_EQ(fwtest::RunWithAlarm(5,
                                   [&] {
                                     if (api_->Examine(kLinked) != platform::PortState::Blocked) return 1;
                                     if (api_->BlockingLock(kLinked) != c.lock) return 2;
                                     if (api_->Open(kLinked, false) != kInvalidHandle) return 3;
                                     if (api_->Open(kLinked, true) != kInvalidHandle) return 4;
                                     if (!api_->BlockingLock(3).empty()) return 5;
                                     return 0;
                                   }),
              0)
        << c.what << ": 1: not blocked, 2: another file named, 3: probed, 4: opened, "
        << "5: a port without a device named, 252: hung (ended by the alarm)";
    std::ifstream in(precious);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "precious\n")
        << c.what << ": the link's target was written";
    if (::unlink(c.lock.c_str()) != 0) ::rmdir(c.lock.c_str());
    EXPECT_EQ(api_->Examine(kLinked), platform::PortState::Usable) << c.what;
  }
}

// An earlier version made its scratch file under the name LTMP.<pid> with
// O_CREAT|O_TRUNC: a link planted there had a root run overwrite the link's
// target, a FIFO hung the open. Now the name cannot be guessed, and nothing
// existing is opened for writing.
TEST_F(LinkedPortTest, ScratchFileNeverFollowsOrWaitsOnWhatIsPlanted) {
  const std::string precious = linkDir_ + "/precious";
  for (const bool fifo : {false, true}) {
    std::ofstream(precious) << "precious\n";
    const int result = fwtest::RunWithAlarm(5, [&] {
      const std::string scratch = lockDir_ + "/LTMP." + std::to_string(::getpid());
      const bool planted =
          fifo ? ::mkfifo(scratch.c_str(), 0666) == 0 : ::symlink(precious.c_str(), scratch.c_str()) == 0;
      if (!planted) return 20;
      const PortHandle h = api_->Open(kLinked, true);
      ::unlink(scratch.c_str());
      if (h == kInvalidHandle) return 1;
      api_->Close(h);
      return 0;
    });
    EXPECT_EQ(result, 0) << (fifo ? "FIFO" : "link") << ": 1: not opened, 252: hung (ended by the alarm)";
    std::ifstream in(precious);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "precious\n")
        << (fifo ? "FIFO" : "link") << ": the link's target was written";
    std::error_code ignored;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(lockDir_)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

TEST_F(LinuxSerialTest, NumbersWithoutASerialDeviceAreMissing) {
  const std::string file = ::testing::TempDir() + "fwtest-not-a-port";
  std::ofstream(file) << "x";
  auto api = MakeApi({{2, file}, {3, "/nonexistent-fwtest/ttyS9"}});
  for (int n : {2, 3, 4}) {
    EXPECT_EQ(api->Open(n, false), kInvalidHandle) << "COM" << n;
    EXPECT_EQ(api->Open(n, true), kInvalidHandle) << "COM" << n;
  }
  EXPECT_EQ(api->DescribePort(kCom), slave_);
  std::remove(file.c_str());
}

TEST_F(LinuxSerialTest, OpenMakesTheLineRawAndKeepsTheDriversRate) {
  termios before = DriverTermios();
  ::cfsetispeed(&before, B2400);
  ::cfsetospeed(&before, B2400);
  before.c_iflag |= IXON;
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(master_, TCSANOW, &before), 0);

  const PortHandle h = OpenPort();
  const termios tio = DriverTermios();
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B2400));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  LineSettings line;
  ASSERT_TRUE(api_->GetLineSettings(h, line));
  EXPECT_EQ(line.BaudRate, 2400u);
  api_->Close(h);
}

TEST_F(LinuxSerialTest, LineSettingsReachTheDriverAndNothingElseChanges) {
  const PortHandle h = OpenPort();
  // Settings of the driver that the layer never sets itself must survive.
  termios marked = DriverTermios();
  marked.c_iflag |= IGNPAR | IMAXBEL;
  marked.c_cc[VINTR] = 0x05;
  ASSERT_EQ(::tcsetattr(master_, TCSANOW, &marked), 0);
  const termios before = DriverTermios();

  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{19200, 8, platform::kNoParity, platform::kTwoStopBits}));
  termios tio = DriverTermios();
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u) << "two stop bits";
  LineSettings line;
  ASSERT_TRUE(api_->GetLineSettings(h, line));
  EXPECT_EQ(line.BaudRate, 19200u);
  EXPECT_EQ(line.StopBits, platform::kTwoStopBits);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, platform::kNoParity);

  // Mark parity is PARENB | CMSPAR | PARODD, space the same without PARODD.
  // The pty drops PARENB and the data size, but keeps the rest of the record.
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{9600, 7, platform::kMarkParity, platform::kOneStopBit}));
  tio = DriverTermios();
  EXPECT_NE(tio.c_cflag & CMSPAR, 0u);
  EXPECT_NE(tio.c_cflag & PARODD, 0u);
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{9600, 7, platform::kSpaceParity, platform::kOneStopBit}));
  tio = DriverTermios();
  EXPECT_NE(tio.c_cflag & CMSPAR, 0u);
  EXPECT_EQ(tio.c_cflag & PARODD, 0u);
  ASSERT_TRUE(api_->GetLineSettings(h, line));
  EXPECT_EQ(line.ByteSize, 8) << "what the driver put into effect";
  EXPECT_EQ(line.Parity, platform::kNoParity) << "what the driver put into effect";

  const tcflag_t format = CBAUD | CBAUDEX | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  EXPECT_EQ(tio.c_cflag & ~format, before.c_cflag & ~format);
  EXPECT_EQ(tio.c_iflag, before.c_iflag);
  EXPECT_EQ(tio.c_oflag, before.c_oflag);
  EXPECT_EQ(tio.c_lflag, before.c_lflag);
  EXPECT_EQ(0, std::memcmp(tio.c_cc, before.c_cc, sizeof tio.c_cc));
  api_->Close(h);
}

TEST_F(LinuxSerialTest, RateReadBackIsTheRateInEffect) {
  const PortHandle h = OpenPort();
  struct {
    uint32_t asked;
    uint32_t inEffect;
  } const cases[] = {{4800, 4800}, {115200, 115200}, {19201, 19201}, {250000, 250000}, {921600, 921600},
                     // The library loaders' rate from an 8 MHz MCU clock.
                     {5208, 5208}};
  for (const auto& c : cases) {
    ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{c.asked, 8, platform::kNoParity, platform::kTwoStopBits}));
    LineSettings line;
    ASSERT_TRUE(api_->GetLineSettings(h, line));
    EXPECT_EQ(line.BaudRate, c.inEffect) << c.asked;
  }
  // A record no driver can take changes nothing.
  EXPECT_FALSE(api_->SetLineSettings(h, LineSettings{0, 8, platform::kNoParity, platform::kOneStopBit}));
  EXPECT_FALSE(api_->SetLineSettings(h, LineSettings{9600, 9, platform::kNoParity, platform::kOneStopBit}));
  LineSettings line;
  ASSERT_TRUE(api_->GetLineSettings(h, line));
  EXPECT_EQ(line.BaudRate, 5208u);
  api_->Close(h);
}

// A rate without a termios code reaches the driver exactly (termios2, BOTHER),
// not as its nearest code; a standard rate keeps its code.
TEST_F(LinuxSerialTest, OddRateIsSetExactlyAndAStandardOneByItsCode) {
  constexpr tcflag_t kOther = 0010000;  // BOTHER: the rate is in c_ospeed
  const PortHandle h = OpenPort();
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{5208, 8, platform::kNoParity, platform::kTwoStopBits}));
  termios tio = DriverTermios();
  EXPECT_EQ(tio.c_cflag & CBAUD, kOther);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u) << "the format stays as asked";
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{19200, 8, platform::kNoParity, platform::kTwoStopBits}));
  tio = DriverTermios();
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
  api_->Close(h);
}

TEST_F(LinuxSerialTest, ReadsReturnAtOnceAndWritesGoOutWhole) {
  const PortHandle h = OpenPort();
  ASSERT_TRUE(api_->SetReadsReturnAtOnce(h));
  const termios tio = DriverTermios();
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);

  uint8_t byte = 0;
  const double start = NowMs();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(api_->ReadByte(h, byte), 0);
  EXPECT_LT(NowMs() - start, 1000.0) << "an empty read does not wait";

  MasterWrite("AB");
  ASSERT_EQ(api_->Read(h, &byte, 1, 2000), 1u);
  EXPECT_EQ(byte, 'A');
  ASSERT_EQ(api_->Read(h, &byte, 1, 2000), 1u);
  EXPECT_EQ(byte, 'B');
  EXPECT_EQ(api_->ReadByte(h, byte), 0);

  const uint8_t frame[] = {0x06, 0xF4, 0x01, 0x00, 0x01, 0x04};
  EXPECT_EQ(api_->Write(h, frame, sizeof frame), sizeof frame);
  EXPECT_EQ(MasterRead(6, 2000), std::string(reinterpret_cast<const char*>(frame), sizeof frame));
  api_->Close(h);
}

TEST_F(LinuxSerialTest, PurgeEmptiesTheReceiveQueue) {
  const PortHandle h = OpenPort();
  MasterWrite("stale");
  uint8_t byte = 0;
  ASSERT_EQ(api_->Read(h, &byte, 1, 2000), 1u);
  EXPECT_TRUE(api_->Purge(h, true, true));
  EXPECT_EQ(api_->ReadByte(h, byte), 0);
  EXPECT_TRUE(api_->SetupQueues(h, 1048576, 1048576));
  api_->Close(h);
}

// A read takes what has come, never more than it was asked for nor past its
// buffer, and what it leaves stays queued in order until a purge drops it.
TEST_F(LinuxSerialTest, ReadTakesUpToItsCountAndLeavesTheRestQueuedUntilAPurge) {
  const PortHandle h = OpenPort();
  MasterWrite("0123456789");
  std::string got;
  const double start = NowMs();
  while (got.size() < 10 && NowMs() - start < 5000.0) {
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    const std::size_t count = api_->Read(h, buffer, 3, 2000);
    ASSERT_LE(count, 3u);
    for (std::size_t k = count; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], 0xEE) << "written past the count";
    got.append(reinterpret_cast<const char*>(buffer), count);
  }
  EXPECT_EQ(got, "0123456789");

  MasterWrite("stale");
  uint8_t byte = 0;
  ASSERT_EQ(api_->Read(h, &byte, 1, 2000), 1u);
  EXPECT_EQ(byte, 's');
  EXPECT_TRUE(api_->Purge(h, true, false));
  uint8_t rest[8];
  EXPECT_EQ(api_->Read(h, rest, sizeof rest, 50), 0u) << "a purge drops what was queued";
  MasterWrite("n");
  ASSERT_EQ(api_->Read(h, rest, sizeof rest, 2000), 1u);
  EXPECT_EQ(rest[0], 'n');
  api_->Close(h);
}

// Right after a read has emptied the driver's queue the layer may answer the
// next read "nothing" without asking the driver; at 110 bit/s that window is
// long (50 ms). A reader that never waits must still get every byte.
TEST_F(LinuxSerialTest, ReaderThatNeverWaitsStillGetsEveryByte) {
  const PortHandle h = OpenPort();
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{110, 8, platform::kNoParity, platform::kTwoStopBits}));
  MasterWrite("ab");
  std::string got;
  uint8_t byte = 0;
  ASSERT_EQ(api_->Read(h, &byte, 1, 2000), 1u);
  got += static_cast<char>(byte);
  bool purged = false;
  const double start = NowMs();
  while (got.size() < 4 && NowMs() - start < 5000.0) {
    if (api_->ReadByte(h, byte) == 1) {
      got += static_cast<char>(byte);
      if (got == "ab") MasterWrite("c");
      continue;
    }
    if (got == "abc" && !purged) {
      // And after a receive purge, which empties the queue too.
      EXPECT_TRUE(api_->Purge(h, true, false));
      MasterWrite("d");
      purged = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, "abcd");
  api_->Close(h);
}

TEST_F(LinuxSerialTest, ReadBlocksUntilTheTimeoutWithoutSpinning) {
  const PortHandle h = OpenPort();
  const double cpu = ThreadCpuMs();
  const double start = NowMs();
  uint8_t buffer[8];
  EXPECT_EQ(api_->Read(h, buffer, sizeof buffer, 400), 0u);
  EXPECT_GE(NowMs() - start, 350.0) << "does not come back early";
  EXPECT_LT(ThreadCpuMs() - cpu, kIdleCpuMs);
  api_->Close(h);
}

TEST_F(LinuxSerialTest, ReadWakesForAByte) {
  const PortHandle h = OpenPort();
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MasterWrite("x");
  });
  const double start = NowMs();
  uint8_t byte = 0;
  const std::size_t count = api_->Read(h, &byte, 1, 20000);
  const double waited = NowMs() - start;
  writer.join();
  EXPECT_EQ(count, 1u);
  EXPECT_LT(waited, 10000.0) << "woken by the byte, not by the timeout";
  EXPECT_EQ(byte, 'x');
  api_->Close(h);
}

TEST_F(LinuxSerialTest, ReadReturnsThePartOfAFrameThatCame) {
  const PortHandle h = OpenPort();
  ASSERT_TRUE(api_->SetLineSettings(h, LineSettings{115200, 8, platform::kNoParity, platform::kTwoStopBits}));
  MasterWrite("ab");  // two of the six asked for; the rest never come
  uint8_t buffer[6] = {};
  const double start = NowMs();
  std::size_t count = api_->Read(h, buffer, sizeof buffer, 20000);
  EXPECT_LT(NowMs() - start, 10000.0) << "a partial frame still ends the wait";
  ASSERT_GE(count, 1u);
  EXPECT_EQ(buffer[0], 'a');
  if (count == 1) count += api_->Read(h, buffer + 1, sizeof buffer - 1, 2000);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer[1], 'b');
  api_->Close(h);
}

TEST_F(LinuxSerialTest, HungUpLineReadsNothingAndWaitsStillSleep) {
  const PortHandle h = OpenPort();
  ::close(master_);
  master_ = -1;

  const double cpu = ThreadCpuMs();
  double start = NowMs();
  uint8_t byte = 0;
  EXPECT_EQ(api_->Read(h, &byte, 1, 200), 0u);
  EXPECT_GE(NowMs() - start, 150.0) << "the first wait after the hang-up sleeps too";

  // The link's polling loop: read, and wait a slice when nothing came.
  start = NowMs();
  int polls = 0;
  while (NowMs() - start < 300.0) {
    EXPECT_EQ(api_->ReadByte(h, byte), 0);
    EXPECT_EQ(api_->Read(h, &byte, 1, 10), 0u);
    ++polls;
  }
  EXPECT_LT(polls, 60) << "each wait slept its time";
  EXPECT_LT(ThreadCpuMs() - cpu, kIdleCpuMs);
  const uint8_t frame[] = {1, 2, 3};
  EXPECT_EQ(api_->Write(h, frame, sizeof frame), 0u) << "nothing goes out on a dead line";
  api_->Close(h);
}

TEST_F(LinuxSerialTest, WaitOnAnInvalidHandleSleepsItsTime) {
  const double cpu = ThreadCpuMs();
  const double start = NowMs();
  uint8_t byte = 0;
  EXPECT_EQ(api_->Read(kInvalidHandle, &byte, 1, 200), 0u);
  EXPECT_GE(NowMs() - start, 150.0);
  EXPECT_LT(ThreadCpuMs() - cpu, kIdleCpuMs);
  EXPECT_EQ(api_->ReadByte(kInvalidHandle, byte), 0);
}

}  // namespace
