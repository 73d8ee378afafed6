/*
 * Checks InstanceLock: one copy per user and name holds a lock file under LockFolderFor(euid), and
 * the lock frees itself when its holder ends. A second acquirer runs in a forked child, so the
 * refusal is seen across processes. The first suite runs with XDG_RUNTIME_DIR set and unset. The
 * next shows both settings reach the same file. The root-only part builds fake /run/user, /tmp and
 * home roots, then calls LockFolderFor as nobody in a child to see which folder is chosen and how
 * it is protected.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/platform/FakeTree.h"

namespace platform_test {
namespace {

using platform::InstanceLock;

// Runs `body` in a forked child and returns its exit code (-1 when it did not
// exit normally). The child leaves with _exit so nothing of the test runner
// runs twice.
template <typename Body>
int InChild(Body body) {
  // The exit code carries body's int result, so only 0..255 survive; fork failure, a wait mismatch
  // or death by a signal all give -1.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns 1 when the child got the lock and 0 when it was refused; the child's lock goes away with
// its process.
int AcquireInChild(const std::string& name) {
  return InChild([&] {
    InstanceLock lock;
    return lock.Acquire(name) ? 1 : 0;
  });
}

// The pid keeps parallel runs apart and the counter keeps cases apart: pid 4242 gives
// "fwplatform-test-4242-1", then "-2".
std::string UniqueName() {
  static int counter = 0;
  return "fwplatform-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Each case runs once with a runtime directory and once without one, since the
// lock lives in a different place in each.
class InstanceLockTest : public ::testing::TestWithParam<bool> {
 protected:
  // With the parameter true, XDG_RUNTIME_DIR points at the FakeTree root; the old value is kept so
  // TearDown can put it back.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadRuntimeDir_ = old != nullptr;
    if (hadRuntimeDir_) oldRuntimeDir_ = old;
    if (GetParam()) {
      ::setenv("XDG_RUNTIME_DIR", tree_.Root().c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void TearDown() override {
    if (hadRuntimeDir_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntimeDir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Removes every lock file Name() predicted, including those of released locks.
    for (const std::string& path : made_) ::unlink(path.c_str());
  }

  // The predicted path comes from LockFolderFor at call time, so Name() only works after SetUp has
  // set the environment.
  std::string Name() {
    const std::string name = UniqueName();
    made_.push_back(platform::LockFolderFor(::geteuid()) + "/" + name + ".lock");
    return name;
  }
  // Gives the path of the latest Name(), so a test must use it before asking for another name.
  std::string LockFileOf() const { return made_.back(); }

 private:
  // Built before SetUp runs, so its root is there to serve as the runtime directory.
  FakeTree tree_;
  bool hadRuntimeDir_ = false;
  std::string oldRuntimeDir_;
  std::vector<std::string> made_;
};

TEST_P(InstanceLockTest, SecondAcquireFailsWhileHeldAndSucceedsAfterRelease) {
  const std::string name = Name();
  InstanceLock lock;
  ASSERT_TRUE(lock.Acquire(name));
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(lock.Path(), LockFileOf());
  EXPECT_EQ(::access(LockFileOf().c_str(), F_OK), 0) << LockFileOf();

  EXPECT_EQ(AcquireInChild(name), 0);
  // Also refused within the same process, so holding is not counted per process.
  InstanceLock sameProcess;
  EXPECT_FALSE(sameProcess.Acquire(name));
  EXPECT_FALSE(sameProcess.Held());
  // Another name is another lock.
  EXPECT_EQ(AcquireInChild(Name()), 1);

  // Only after Release can another process get the name.
  lock.Release();
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(AcquireInChild(name), 1);
}

TEST_P(InstanceLockTest, DyingHolderLeavesNothingBehind) {
  const std::string name = Name();
  int ready[2];
  // The pipe makes the parent wait until the child reports it holds the lock.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    InstanceLock lock;
    const char got = lock.Acquire(name) ? 'y' : 'n';
    if (::write(ready[1], &got, 1) != 1) ::_exit(2);
    // Keeps the holder alive, still holding the lock, until the SIGKILL below.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(got, 'y');

  InstanceLock lock;
  EXPECT_FALSE(lock.Acquire(name));

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // The same object that was refused can acquire once the holder is gone.
  EXPECT_TRUE(lock.Acquire(name));
}

INSTANTIATE_TEST_SUITE_P(Places, InstanceLockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RuntimeDir" : "Tmp";
                         });

// Environment of one copy of the program: XDG_RUNTIME_DIR set to a folder, set
// to one that cannot be used, or missing. Every copy of one user must meet the
// same lock whatever its environment says.
struct RuntimeDirPair {
  // "tree" means the FakeTree root and nullptr unsets the variable; any other text is used as
  // given.
  const char* label;
  const char* holder;  // nullptr: unset
  const char* other;
};

class LockIgnoresRuntimeDir : public ::testing::TestWithParam<RuntimeDirPair> {};

void SetRuntimeDir(const char* value, const std::string& root) {
  if (value == nullptr) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    ::setenv("XDG_RUNTIME_DIR", (std::string(value) == "tree" ? root : std::string(value)).c_str(), 1);
  }
}

// The holder takes the lock under one environment, and the child forked after the change sees the
// other one. The child must still meet the same lock file.
TEST_P(LockIgnoresRuntimeDir, OneUserMeetsOneLock) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  FakeTree tree;
  const std::string name = UniqueName();
  {
    SetRuntimeDir(GetParam().holder, tree.Root());
    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire(name));
    SetRuntimeDir(GetParam().other, tree.Root());
    EXPECT_EQ(AcquireInChild(name), 0) << "a second copy got a lock of its own";
    EXPECT_EQ(lock.Path(), platform::LockFolderFor(::geteuid()) + "/" + name + ".lock");
    ::unlink(lock.Path().c_str());
  }
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, LockIgnoresRuntimeDir,
    ::testing::Values(RuntimeDirPair{"DesktopThenBareShell", "tree", nullptr},
                      RuntimeDirPair{"BareShellThenDesktop", nullptr, "tree"},
                      RuntimeDirPair{"UnusableRuntimeDir", "/proc/no-such-runtime-dir", nullptr}),
    [](const ::testing::TestParamInfo<RuntimeDirPair>& info) { return std::string(info.param.label); });

// ----------------------------------------------------------------- places
// The lock's folder as an ordinary user (nobody, 65534) finds it, with the
// shared folders laid out by root beforehand: roots of their own under a
// temporary folder stand for /run/user, /tmp and the home folder.

constexpr uid_t kNobody = 65534;

class LockPlacesRig {
 public:
  LockPlacesRig() {
    namespace fs = std::filesystem;
    ::chmod(tree_.Root().c_str(), 0755);
    places_.runUserRoot = tree_.Root() + "/run-user";
    places_.tmpRoot = tree_.Root() + "/tmp";
    places_.home = tree_.Root() + "/home";
    fs::create_directories(places_.runUserRoot);
    fs::create_directories(places_.tmpRoot);
    fs::create_directories(places_.home);
    ::chmod(places_.tmpRoot.c_str(), 01777);
    if (::chown(places_.home.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown home";
  }

  const platform::LockPlaces& Places() const { return places_; }
  // The folders expected for uid 65534 under each root.
  std::string Run() const { return places_.runUserRoot + "/65534"; }
  std::string Tmp() const { return places_.tmpRoot + "/fwservice-65534"; }
  std::string Home() const { return places_.home + "/.cache/fwservice"; }
  std::string Elsewhere() const { return tree_.Root() + "/elsewhere"; }

  // Gives both user and group to owner, so owner 0 means root:root.
  static void Folder(const std::string& path, uid_t owner, mode_t mode) {
    std::filesystem::create_directories(path);
    if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << path;
  }

  // Runs `body` as nobody in a child; returns the text it wrote, or "exit N".
  template <typename Body>
  static std::string AsNobody(Body body) {
    // The child drops supplementary groups and gid before uid, since after setuid it may change
    // neither. It exits 10 when that fails and 11 on a short write. The parent reads until end of
    // file, which comes once the child's write end closes.
    int out[2];
    if (::pipe(out) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
      const std::string text = body();
      const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(written ? 0 : 11);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status));
    return text;
  }

 private:
  FakeTree tree_;
  platform::LockPlaces places_;
};

enum class Expected { Run, Tmp, Home };

struct PlaceCase {
  const char* label;
  std::function<void(const LockPlacesRig&)> arrange;
  Expected where;
};

class LockFolderChoice : public ::testing::TestWithParam<PlaceCase> {};

// lstat keeps a link from passing for a folder; the mode check asks that neither group nor others
// may write.
TEST_P(LockFolderChoice, IsTheUsersOwnAndClosedToOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out other accounts' folders";
  LockPlacesRig rig;
  GetParam().arrange(rig);
  const platform::LockPlaces places = rig.Places();
  const std::string found = LockPlacesRig::AsNobody([&] { return platform::LockFolderFor(kNobody, places); });
  const std::string expected = GetParam().where == Expected::Run   ? rig.Run()
                               : GetParam().where == Expected::Tmp ? rig.Tmp()
                                                                   : rig.Home();
  ASSERT_EQ(found, expected);
  struct stat st;
  ASSERT_EQ(::lstat(found.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
}

// A /run/user folder is used only when it is nobody's own and closed. Otherwise the /tmp folder is
// used, even one made open by the user, which must come back closed. A /tmp folder of another
// owner, or a link even to nobody's own folder, sends the lock to the home folder.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LockFolderChoice,
    ::testing::Values(
        PlaceCase{"OwnRunUserFolder", [](const LockPlacesRig& r) { r.Folder(r.Run(), kNobody, 0700); }, Expected::Run},
        PlaceCase{"NoRunUserFolder", [](const LockPlacesRig&) {}, Expected::Tmp},
        PlaceCase{"RunUserFolderOfAnother", [](const LockPlacesRig& r) { r.Folder(r.Run(), 0, 0755); },
                  Expected::Tmp},
        PlaceCase{"RunUserFolderOpenToOthers", [](const LockPlacesRig& r) { r.Folder(r.Run(), kNobody, 0777); },
                  Expected::Tmp},
        PlaceCase{"OwnTmpFolderOpenToOthersIsClosed",
                  [](const LockPlacesRig& r) { r.Folder(r.Tmp(), kNobody, 0777); }, Expected::Tmp},
        PlaceCase{"TmpFolderPlantedByAnother", [](const LockPlacesRig& r) { r.Folder(r.Tmp(), 0, 0777); },
                  Expected::Home},
        PlaceCase{"TmpFolderIsALinkToAnOwnFolder",
                  [](const LockPlacesRig& r) {
                    r.Folder(r.Elsewhere(), kNobody, 0700);
                    if (::symlink(r.Elsewhere().c_str(), r.Tmp().c_str()) != 0) ADD_FAILURE() << "symlink";
                  },
                  Expected::Home}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.label); });

// Another account plants the lock in the shared folder and holds it: the user's
// window must still appear, and still only once.
TEST(InstanceLockPlanted, ALockOfAnotherAccountIsNeverTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the other account";
  struct Case {
    const char* label;
    bool plantFolder;  // true: the folder itself is another's; false: only the file in the user's folder
  };
  for (const Case c : {Case{"folder", true}, Case{"file", false}}) {
    SCOPED_TRACE(c.label);
    LockPlacesRig rig;
    // The folder case gives root a 0777 folder, and the file case gives nobody a 0700 folder with
    // root's file inside.
    LockPlacesRig::Folder(rig.Tmp(), c.plantFolder ? 0 : kNobody, c.plantFolder ? 0777 : 0700);
    const std::string planted = rig.Tmp() + "/fwservice.lock";
    const int fd = ::open(planted.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const platform::LockPlaces places = rig.Places();
    // As nobody, the first acquire must succeed despite root's lock, and a second copy must still
    // be refused.
    const std::string got = LockPlacesRig::AsNobody([&] {
      InstanceLock first(places);
      if (!first.Acquire("fwservice")) return std::string("first refused");
      InstanceLock second(places);
      if (second.Acquire("fwservice")) return std::string("second copy got it too");
      return first.Path();
    });
    ::close(fd);
    // A folder of another owner sends the lock home; in the user's own folder the lock keeps the
    // very path of the planted file.
    EXPECT_EQ(got, (c.plantFolder ? rig.Home() : rig.Tmp()) + "/fwservice.lock");
  }
}

}  // namespace
}  // namespace platform_test
