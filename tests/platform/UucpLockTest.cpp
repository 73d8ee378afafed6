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
pid_t StartHolder(const std::string& dir, const std::vector<std::string>& names, int start, int report,
                  int release, const std::vector<int>& parentEnds) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  for (int fd : parentEnds) ::close(fd);
  char go = 0;
  if (start >= 0 && ::read(start, &go, 1) < 0) ::_exit(1);
  const char kind = static_cast<char>('0' + platform::uucp::Acquire(dir, names).kind);
  if (::write(report, &kind, 1) != 1) ::_exit(1);
  while (::read(release, &go, 1) > 0) {
  }
  platform::uucp::Release(dir, names);
  ::_exit(0);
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
  const std::vector<std::string> names_{"LCK..ttyACM0", "LCK..serial_by-id_usb-Holtek-if00"};
};

TEST(UucpLockNames, EveryNameAProgramMayUseForTheDeviceOnce) {
  struct Case {
    std::string path, device;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/dev/ttyACM0", "/dev/ttyACM0", {"LCK..ttyACM0"}},
      {"/dev/serial/by-id/usb-Holtek-if00", "/dev/ttyACM0", {"LCK..ttyACM0", "LCK..serial_by-id_usb-Holtek-if00"}},
      {"/dev/pts/3", "/dev/pts/3", {"LCK..3", "LCK..pts_3"}},
      // minicom names a path outside /dev by its file name.
      {"/tmp/x/usb-Holtek-if00", "/dev/pts/3", {"LCK..3", "LCK..usb-Holtek-if00", "LCK..pts_3"}},
      {"/dev/ttyUSB1", "", {"LCK..ttyUSB1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::uucp::LockFileNames(c.path, c.device), c.names) << c.path;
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
  const ino_t inode = InodeOf(Path(names_[0]));

  const Verdict verdict = platform::uucp::Acquire(dir_, names_);
  EXPECT_EQ(verdict.kind, Verdict::Held);
  EXPECT_EQ(verdict.holder, holder);
  EXPECT_EQ(verdict.file, Path(names_[0]));
  EXPECT_EQ(platform::uucp::Examine(dir_, names_).kind, Verdict::Held);
  for (const std::string& name : names_) EXPECT_EQ(ReadText(Path(name)), PidText(holder)) << name;
  EXPECT_EQ(InodeOf(Path(names_[0])), inode) << "the holder's file itself stays";
  platform::uucp::Release(dir_, names_);
  EXPECT_EQ(ReadText(Path(names_[0])), PidText(holder)) << "a release by another process removes nothing";

  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
  EXPECT_FALSE(fs::exists(Path(names_[0]))) << "the holder's release removes its files";
  EXPECT_TRUE(Leftovers().empty());
}

// Both start on one signal; each holds what it got until both have answered.
TEST_F(UucpLockTest, OfTwoTakersAtOnceExactlyOneWinsEveryRound) {
  constexpr int kRounds = 200;
  int wins[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    // Every few rounds a stale file of a dead process is there to start with.
    if (round % 4 == 3) std::ofstream(Path(names_[0])) << PidText(0x3ffffff0);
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
    const std::string holder = ReadText(Path(names_[0]));
    ::close(release[1]);
    ::close(report[0]);
    for (pid_t taker : takers) ::waitpid(taker, nullptr, 0);
    ASSERT_EQ(won, 1) << "round " << round << ": " << kinds[0] << kinds[1];
    ASSERT_EQ(held, 1) << "round " << round;
    ASSERT_TRUE(holder == PidText(takers[0]) || holder == PidText(takers[1])) << "round " << round;
    ++wins[holder == PidText(takers[0]) ? 0 : 1];
    ASSERT_FALSE(fs::exists(Path(names_[0]))) << "round " << round;
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UucpLockTest, StaleFileOfADeadProcessIsReplaced) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  std::ofstream(Path(names_[1])) << PidText(dead);
  EXPECT_EQ(platform::uucp::Examine(dir_, names_).kind, Verdict::Free);
  EXPECT_EQ(platform::uucp::Acquire(dir_, names_).kind, Verdict::Free);
  for (const std::string& name : names_) EXPECT_EQ(ReadText(Path(name)), PidText(::getpid())) << name;
  platform::uucp::Release(dir_, names_);
  for (const std::string& name : names_) EXPECT_FALSE(fs::exists(Path(name))) << name;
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
  const std::string lock = Path(names_[0]);
  std::ofstream(lock) << PidText(root);
  if (asRoot) {
    ASSERT_EQ(::chown(lock.c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  }
  const ino_t inode = InodeOf(lock);
  const int result = fwtest::RunUnprivileged([&] {
    if (::kill(root, 0) == 0 || errno != EPERM) return 10;  // the case under test is not set up
    const Verdict seen = platform::uucp::Examine(dir_, names_);
    if (seen.kind != Verdict::Held || seen.holder != root || seen.file != lock) return 1;
    const Verdict taken = platform::uucp::Acquire(dir_, names_);
    if (taken.kind != Verdict::Held || taken.holder != root) return 2;
    platform::uucp::Release(dir_, names_);
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: not seen as held, 2: taken, 10: kill() was not refused";
  EXPECT_EQ(ReadText(lock), PidText(root)) << "the holder's file is left alone";
  EXPECT_EQ(InodeOf(lock), inode);
  EXPECT_FALSE(fs::exists(Path(names_[1]))) << "nothing of the taker's left";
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
      const std::string name = c.asLock ? Path(names_[0]) : Path("LTMP." + std::to_string(::getpid()));
      bool planted = false;
      switch (c.plant) {
        case Plant::Link: planted = ::symlink(precious.c_str(), name.c_str()) == 0; break;
        case Plant::Fifo: planted = ::mkfifo(name.c_str(), 0666) == 0; break;
        case Plant::Folder: planted = ::mkdir(name.c_str(), 0755) == 0; break;
      }
      if (!planted) return 20;
      const Verdict seen = platform::uucp::Examine(dir_, names_);
      const Verdict taken = platform::uucp::Acquire(dir_, names_);
      if (taken.kind == Verdict::Free) platform::uucp::Release(dir_, names_);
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
    for (const std::string& name : names_) EXPECT_FALSE(fs::exists(fs::symlink_status(Path(name)))) << c.what;
  }
}

// A lock file this user may not read, and a stale one this user may not
// replace (root's, in a folder where only owners remove): both keep the port
// out and are named; neither is touched.
TEST_F(UucpLockTest, LockThatCannotBeReadOrReplacedIsBlockedAndLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files nobody may touch";
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
  };
  const Case cases[] = {{"unreadable", PidText(::getpid()), 0600}, {"stale, not ours", PidText(dead), 0644}};
  const std::string lock = Path(names_[1]);
  for (const Case& c : cases) {
    std::ofstream(lock) << c.text;
    ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
    const int result = fwtest::RunUnprivileged([&] {
      if (platform::uucp::Examine(dir_, names_).file != lock) return 1;
      if (platform::uucp::Examine(dir_, names_).kind != Verdict::Blocked) return 2;
      const Verdict taken = platform::uucp::Acquire(dir_, names_);
      if (taken.kind != Verdict::Blocked || taken.file != lock) return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << c.what << ": 1: another file named, 2: not blocked, 3: taken";
    EXPECT_EQ(ReadText(lock), c.text) << c.what;
    EXPECT_FALSE(fs::exists(Path(names_[0]))) << c.what << ": what was taken first is given back";
    EXPECT_TRUE(Leftovers().empty()) << c.what;
    ::unlink(lock.c_str());
  }
}

}  // namespace
