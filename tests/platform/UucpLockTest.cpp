// The UUCP lock operation itself, in a lock folder of the test's own that
// every user may write in, as /run/lock: other processes holding the lock,
// two takers at once, another user's live lock seen by an ordinary user, and
// whatever a hostile user may plant in the folder beforehand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/UucpLock.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using platform::uucp::LockName;
using platform::uucp::Verdict;

std::string PidText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ino_t InodeOf(const std::string& path) {
  struct stat node {};
  return ::lstat(path.c_str(), &node) == 0 ? node.st_ino : 0;
}

// A child that waits for `start` to close (-1: starts at once), takes the
// lock, reports the verdict's kind on `report`, and holds on until `release`
// is closed; `parentEnds` are the pipe ends it must not keep open. Returns
// its pid.
pid_t StartHolder(const std::string& dir, const std::vector<LockName>& names, int start, int report,
                  int release, const std::vector<int>& parentEnds) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  for (int fd : parentEnds) ::close(fd);
  char go = 0;
  if (start >= 0 && ::read(start, &go, 1) < 0) ::_exit(1);
  const Verdict verdict = platform::uucp::Acquire(dir, names, 0);
  const char kind = static_cast<char>('0' + verdict.kind);
  if (::write(report, &kind, 1) != 1) ::_exit(1);
  while (::read(release, &go, 1) > 0) {
  }
  platform::uucp::Release(dir, verdict.taken);
  ::_exit(0);
}

std::vector<std::string> NamesOf(const std::vector<LockName>& names) {
  std::vector<std::string> plain;
  for (const LockName& name : names) plain.push_back(name.name);
  return plain;
}

pid_t DeadPid() {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  return dead;
}

class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    dir_ = folder_.Path();
    // As /run/lock: everyone may write, only owners may remove.
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Names other than LCK..* left in the folder: scratch files we forgot.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("LCK..", 0) != 0) left.push_back(name);
    }
    return left;
  }

  fwtest::TempFolder folder_;
  std::string dir_;
  const std::vector<LockName> names_{{"LCK..ttyACM0", false}, {"LCK..serial_by-id_usb-Holtek-if00", false}};
  const std::vector<std::string> files_ = NamesOf(names_);
};

// Names another device may have as well are marked "shared": a link's file
// name and a bare number. The names of paths in /dev are the device's alone.
TEST(UucpLockNames, EveryNameAProgramMayUseForTheDeviceOnce) {
  struct Case {
    std::string path, device;
    std::vector<std::string> links;
    std::vector<std::string> names;  // a shared one followed by " shared"
  };
  const Case cases[] = {
      {"/dev/ttyACM0", "/dev/ttyACM0", {}, {"LCK..ttyACM0"}},
      {"/dev/serial/by-id/usb-Holtek-if00",
       "/dev/ttyACM0",
       {},
       {"LCK..ttyACM0", "LCK..serial_by-id_usb-Holtek-if00", "LCK..usb-Holtek-if00 shared"}},
      {"/dev/pts/3", "/dev/pts/3", {}, {"LCK..3 shared", "LCK..pts_3"}},
      // minicom names a path outside /dev by its file name, as picocom does.
      {"/tmp/x/usb-Holtek-if00", "/dev/pts/3", {}, {"LCK..3 shared", "LCK..pts_3", "LCK..usb-Holtek-if00 shared"}},
      {"/line/station1/port", "/dev/ttyUSB0", {}, {"LCK..ttyUSB0", "LCK..port shared"}},
      {"/dev/ttyUSB1", "", {}, {"LCK..ttyUSB1"}},
      // Every stable link to the device, in both programs' forms.
      {"/dev/ttyACM0",
       "/dev/ttyACM0",
       {"/dev/serial/by-id/usb-Holtek-if00", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"},
       {"LCK..ttyACM0", "LCK..serial_by-id_usb-Holtek-if00", "LCK..usb-Holtek-if00 shared",
        "LCK..serial_by-path_pci-0000:00:14.0-usb-0:2:1.0", "LCK..pci-0000:00:14.0-usb-0:2:1.0 shared"}},
      {"/line/3",
       "/dev/pts/3",
       {"/dev/serial/by-id/usb-Holtek-if00"},
       {"LCK..3 shared", "LCK..pts_3", "LCK..serial_by-id_usb-Holtek-if00", "LCK..usb-Holtek-if00 shared"}},
      // A link named as a device in /dev stands for that name's device.
      {"/tmp/ttyACM0", "/dev/ttyACM0", {}, {"LCK..ttyACM0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const LockName& name : platform::uucp::LockFileNames(c.path, c.device, c.links))
      got.push_back(name.name + (name.shared ? " shared" : ""));
    EXPECT_EQ(got, c.names) << c.path;
  }
}

TEST_F(UucpLockTest, AnotherLiveProcessKeepsTheLockAndItsFiles) {
  int report[2], release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = StartHolder(dir_, names_, -1, report[1], release[0], {report[0], release[1]});
  ::close(release[0]);
  char kind = 0;
  ASSERT_EQ(::read(report[0], &kind, 1), 1);
  ASSERT_EQ(kind, '0' + Verdict::Free) << "the first taker gets it";
  const ino_t inode = InodeOf(Path(files_[0]));

  const Verdict verdict = platform::uucp::Acquire(dir_, names_, 0);
  EXPECT_EQ(verdict.kind, Verdict::Held);
  EXPECT_EQ(verdict.holder, holder);
  EXPECT_EQ(verdict.file, Path(files_[0]));
  EXPECT_EQ(platform::uucp::Examine(dir_, names_, 0).kind, Verdict::Held);
  for (const std::string& name : files_) EXPECT_EQ(ReadText(Path(name)), PidText(holder)) << name;
  EXPECT_EQ(InodeOf(Path(files_[0])), inode) << "the holder's file itself stays";
  platform::uucp::Release(dir_, files_);
  EXPECT_EQ(ReadText(Path(files_[0])), PidText(holder)) << "a release by another process removes nothing";

  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
  EXPECT_FALSE(fs::exists(Path(files_[0]))) << "the holder's release removes its files";
  EXPECT_TRUE(Leftovers().empty());
}

// Both start on one signal; each holds what it got until both have answered.
TEST_F(UucpLockTest, OfTwoTakersAtOnceExactlyOneWinsEveryRound) {
  constexpr int kRounds = 200;
  int wins[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    // Every few rounds a stale file of a dead process is there to start with.
    if (round % 4 == 3) std::ofstream(Path(files_[0])) << PidText(0x3ffffff0);
    int start[2], report[2], release[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t takers[2];
    for (pid_t& taker : takers) taker = StartHolder(dir_, names_, start[0], report[1], release[0], {start[1], report[0], release[1]});
    ::close(start[0]);
    ::close(start[1]);  // both read end-of-file at once
    ::close(release[0]);
    ::close(report[1]);
    char kinds[2] = {0, 0};
    ASSERT_EQ(::read(report[0], &kinds[0], 1), 1);
    ASSERT_EQ(::read(report[0], &kinds[1], 1), 1);
    const int won = (kinds[0] == '0' + Verdict::Free) + (kinds[1] == '0' + Verdict::Free);
    const int held = (kinds[0] == '0' + Verdict::Held) + (kinds[1] == '0' + Verdict::Held);
    const std::string holder = ReadText(Path(files_[0]));
    ::close(release[1]);
    ::close(report[0]);
    for (pid_t taker : takers) ::waitpid(taker, nullptr, 0);
    ASSERT_EQ(won, 1) << "round " << round << ": " << kinds[0] << kinds[1];
    ASSERT_EQ(held, 1) << "round " << round;
    ASSERT_TRUE(holder == PidText(takers[0]) || holder == PidText(takers[1])) << "round " << round;
    ++wins[holder == PidText(takers[0]) ? 0 : 1];
    ASSERT_FALSE(fs::exists(Path(files_[0]))) << "round " << round;
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UucpLockTest, StaleFileOfADeadProcessIsReplaced) {
  const pid_t dead = DeadPid();
  std::ofstream(Path(files_[1])) << PidText(dead);
  EXPECT_EQ(platform::uucp::Examine(dir_, names_, 0).kind, Verdict::Free);
  EXPECT_EQ(platform::uucp::Acquire(dir_, names_, 0).kind, Verdict::Free);
  for (const std::string& name : files_) EXPECT_EQ(ReadText(Path(name)), PidText(::getpid())) << name;
  platform::uucp::Release(dir_, files_);
  for (const std::string& name : files_) EXPECT_FALSE(fs::exists(Path(name))) << name;
  EXPECT_TRUE(Leftovers().empty());
}

// Root never gets EPERM from kill(), so the holder is this (root's) test
// process and the taker is nobody. The file belongs to
// nobody, as a file nobody left behind would: only the holder's liveness
// keeps it in place.
TEST_F(UucpLockTest, AnotherUsersLiveProcessHoldsTheLockForAnOrdinaryUser) {
  // Run by an ordinary user, the test's child stays that user: init is then
  // the other user's process.
  const bool asRoot = ::geteuid() == 0;
  const pid_t root = asRoot ? ::getpid() : 1;
  const std::string lock = Path(files_[0]);
  std::ofstream(lock) << PidText(root);
  if (asRoot) {
    ASSERT_EQ(::chown(lock.c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  }
  const ino_t inode = InodeOf(lock);
  const int result = fwtest::RunUnprivileged([&] {
    if (::kill(root, 0) == 0 || errno != EPERM) return 10;  // the case under test is not set up
    const Verdict seen = platform::uucp::Examine(dir_, names_, 0);
    if (seen.kind != Verdict::Held || seen.holder != root || seen.file != lock) return 1;
    const Verdict taken = platform::uucp::Acquire(dir_, names_, 0);
    if (taken.kind != Verdict::Held || taken.holder != root) return 2;
    platform::uucp::Release(dir_, files_);
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: not seen as held, 2: taken, 10: kill() was not refused";
  EXPECT_EQ(ReadText(lock), PidText(root)) << "the holder's file is left alone";
  EXPECT_EQ(InodeOf(lock), inode);
  EXPECT_FALSE(fs::exists(Path(files_[1]))) << "nothing of the taker's left";
  EXPECT_TRUE(Leftovers().empty());
}

// What another user may plant in a folder everyone writes in: a link to a
// file of ours, a FIFO, a folder, under a lock's name or under the name of
// the scratch file an earlier version used (LTMP.<pid>). Nothing is followed
// or waited on; a lock nobody can read says which file it is.
TEST_F(UucpLockTest, WhatIsPlantedInTheFolderIsNeitherFollowedNorWaitedOn) {
  const fwtest::TempFolder safe;
  const std::string precious = safe.Path() + "/precious";
  enum class Plant { Link, Fifo, Folder };
  struct Case {
    const char* what;
    Plant plant;
    bool asLock;  // under the lock's name, else under the old scratch name
  };
  const Case cases[] = {
      {"link as lock", Plant::Link, true},     {"FIFO as lock", Plant::Fifo, true},
      {"folder as lock", Plant::Folder, true}, {"link as scratch", Plant::Link, false},
      {"FIFO as scratch", Plant::Fifo, false},
  };
  for (const Case& c : cases) {
    std::ofstream(precious) << "precious\n";
    const int result = fwtest::RunWithAlarm(5, [&] {
      const std::string name = c.asLock ? Path(files_[0]) : Path("LTMP." + std::to_string(::getpid()));
      bool planted = false;
      switch (c.plant) {
        case Plant::Link: planted = ::symlink(precious.c_str(), name.c_str()) == 0; break;
        case Plant::Fifo: planted = ::mkfifo(name.c_str(), 0666) == 0; break;
        case Plant::Folder: planted = ::mkdir(name.c_str(), 0755) == 0; break;
      }
      if (!planted) return 20;
      const Verdict seen = platform::uucp::Examine(dir_, names_, 0);
      const Verdict taken = platform::uucp::Acquire(dir_, names_, 0);
      if (taken.kind == Verdict::Free) platform::uucp::Release(dir_, files_);
      if (::unlink(name.c_str()) != 0 && ::rmdir(name.c_str()) != 0) return 21;
      if (c.asLock && (seen.kind != Verdict::Blocked || seen.file != name)) return 1;
      if (c.asLock && (taken.kind != Verdict::Blocked || taken.file != name)) return 2;
      if (!c.asLock && taken.kind != Verdict::Free) return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.what << ": 1: not seen as blocked, 2: taken anyway, 3: not taken, "
                         << "252: hung (ended by the alarm)";
    EXPECT_EQ(ReadText(precious), "precious\n") << c.what << ": the link's target was written";
    EXPECT_TRUE(Leftovers().empty()) << c.what;
    for (const std::string& name : files_) EXPECT_FALSE(fs::exists(fs::symlink_status(Path(name)))) << c.what;
  }
}

// A lock file this user may not read, and one naming no process that this
// user may not replace (root's, in a folder where only owners remove): both
// keep the port out and are named; neither is touched.
TEST_F(UucpLockTest, LockThatCannotBeReadOrReplacedIsBlockedAndLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files nobody may touch";
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
  };
  const Case cases[] = {{"unreadable", PidText(::getpid()), 0600}, {"no pid, not ours", "garbage\n", 0644}};
  const std::string lock = Path(files_[1]);
  for (const Case& c : cases) {
    std::ofstream(lock) << c.text;
    ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
    const int result = fwtest::RunUnprivileged([&] {
      if (platform::uucp::Examine(dir_, names_, 0).file != lock) return 1;
      if (platform::uucp::Examine(dir_, names_, 0).kind != Verdict::Blocked) return 2;
      const Verdict taken = platform::uucp::Acquire(dir_, names_, 0);
      if (taken.kind != Verdict::Blocked || taken.file != lock) return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.what << ": 1: another file named, 2: not blocked, 3: taken";
    EXPECT_EQ(ReadText(lock), c.text) << c.what;
    EXPECT_FALSE(fs::exists(Path(files_[0]))) << c.what << ": what was taken first is given back";
    EXPECT_TRUE(Leftovers().empty()) << c.what;
    ::unlink(lock.c_str());
  }
}

// A crashed root run's lock, which an ordinary user may not remove from the
// sticky folder: its process is gone, so it keeps nobody out. It is passed
// over and named with its pid for the warning, and left where it is; the
// other names are taken as usual.
TEST_F(UucpLockTest, DeadProcessesLockThisUserMayNotRemoveIsPassedOverAndLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file an ordinary user may not remove";
  const pid_t dead = DeadPid();
  const std::string lock = Path(files_[1]);
  std::ofstream(lock) << PidText(dead);
  const ino_t inode = InodeOf(lock);
  const int result = fwtest::RunUnprivileged([&] {
    const Verdict seen = platform::uucp::Examine(dir_, names_, 0);
    if (seen.kind != Verdict::Free) return 1;
    if (seen.left.size() != 1 || seen.left[0].file != lock || seen.left[0].pid != dead) return 2;
    const Verdict taken = platform::uucp::Acquire(dir_, names_, 0);
    if (taken.kind != Verdict::Free) return 3;
    if (taken.left.size() != 1 || taken.left[0].file != lock || taken.left[0].pid != dead) return 4;
    if (taken.taken != std::vector<std::string>{files_[0]}) return 5;
    if (ReadText(Path(files_[0])) != PidText(::getpid())) return 6;
    platform::uucp::Release(dir_, taken.taken);
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: the port is kept out, 2: the file not named, 3: not taken, 4: not named when "
                          "taken, 5: other names taken, 6: our own name not written";
  EXPECT_EQ(ReadText(lock), PidText(dead)) << "the dead process's file stays for the administrator";
  EXPECT_EQ(InodeOf(lock), inode);
  EXPECT_FALSE(fs::exists(Path(files_[0]))) << "the taker's own file goes with its release";
  EXPECT_TRUE(Leftovers().empty());
}

// A terminal program that holds a shared name (the file name of a link,
// a bare number) for some device: a child that writes its pid under the
// name and, when told, has the device open.
class SharedNameTest : public UucpLockTest {
 protected:
  void SetUp() override {
    UucpLockTest::SetUp();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    device_ = ::ptsname(master_);
    struct stat node {};
    ASSERT_EQ(::stat(device_.c_str(), &node), 0);
    rdev_ = node.st_rdev;
  }
  void TearDown() override {
    StopHolder();
    if (master_ >= 0) ::close(master_);
  }
  // The child holds `name` and, with `opened`, the device; returns its pid
  // once both are so.
  pid_t StartHolder(const std::string& name, bool opened) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return -1;
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = opened ? ::open(device_.c_str(), O_RDWR | O_NOCTTY) : -1;
      std::ofstream(Path(name)) << PidText(::getpid());
      if ((fd >= 0) == opened && ::write(ready[1], "x", 1) != 1) ::_exit(1);
      char go = 0;
      while (::read(release_[0], &go, 1) > 0) {
      }
      ::unlink(Path(name).c_str());
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char got = 0;
    const bool started = ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    return started ? holder_ : -1;
  }
  void StopHolder() {
    if (holder_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  int master_ = -1;
  std::string device_;
  dev_t rdev_ = 0;
  pid_t holder_ = -1;
  int release_[2] = {-1, -1};
};

// Two stations' links both called "port": a live lock under the shared name
// LCK..port keeps us out only when its holder has our device open (or
// cannot be looked into); otherwise it is neither a reason to refuse nor
// ours to take. A name of the device's own keeps us out whatever the holder
// has open.
TEST_F(SharedNameTest, LiveLockUnderASharedNameCountsOnlyWhenItsHolderHasTheDeviceOpen) {
  struct Case {
    const char* what;
    bool shared;
    bool opened;
    bool asNobody;  // looked at by an ordinary user, who cannot see root's open files
    Verdict::Kind kind;
  };
  const Case cases[] = {
      {"shared, holder without the device", true, false, false, Verdict::Free},
      {"shared, holder with the device", true, true, false, Verdict::Held},
      {"own name, holder without the device", false, false, false, Verdict::Held},
      {"shared, holder nobody may look into", true, false, true, Verdict::Held},
  };
  for (const Case& c : cases) {
    if (c.asNobody && ::geteuid() != 0) continue;  // needs root's holder and an ordinary looker
    const std::string name = "LCK..port";
    const pid_t holder = StartHolder(name, c.opened);
    ASSERT_GT(holder, 0) << c.what;
    const std::vector<LockName> names{{"LCK..pts_fwtest", false}, {name, c.shared}};
    const auto look = [&]() -> int {
      const Verdict seen = platform::uucp::Examine(dir_, names, rdev_);
      if (seen.kind != c.kind) return 1;
      const Verdict taken = platform::uucp::Acquire(dir_, names, rdev_);
      if (taken.kind != c.kind) return 2;
      if (c.kind == Verdict::Held && (taken.holder != holder || taken.file != Path(name))) return 3;
      if (c.kind == Verdict::Free && taken.taken != std::vector<std::string>{"LCK..pts_fwtest"}) return 4;
      platform::uucp::Release(dir_, taken.taken);
      return 0;
    };
    const int result = c.asNobody ? fwtest::RunUnprivileged(look) : look();
    EXPECT_EQ(result, 0) << c.what << ": 1: seen wrong, 2: taken wrong, 3: holder not named, 4: names taken";
    EXPECT_EQ(ReadText(Path(name)), PidText(holder)) << c.what << ": the holder's file is left alone";
    EXPECT_FALSE(fs::exists(Path("LCK..pts_fwtest"))) << c.what;
    StopHolder();
  }
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
