// The single-instance guard with real processes of the fwservice program.
// Each copy of the program lives in a folder of its own (its settings file is
// the one beside it, so a copy never touches anything outside that folder),
// and the copies run as a user id of the test's own (the lock's folder follows
// the user id alone), so parallel tests never meet each other's lock.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/Simulator.h"
#include "tests/gui/GuiTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(20);
constexpr auto kTick = std::chrono::milliseconds(20);

// A running copy of the program; killed and reaped when the object goes.
class Program {
 public:
  Program(const std::string& exe, const std::string& runtimeDir, uid_t uid) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
        ::_exit(126);
      }
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

  // True when the process ended within `limit`; its wait status in `status`.
  bool Ended(Clock::duration limit, int* status = nullptr) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      int s = 0;
      const pid_t r = ::waitpid(pid_, &s, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        if (status) *status = s;
        return true;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kTick);
    }
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Ended(kPatience);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

bool AppearsWithin(const std::string& path, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!fs::exists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kTick);
  }
  return true;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    // A user id no account has, one per test process: with root, the copies
    // become that user; without, they stay this user.
    uid_ = ::geteuid() == 0 ? static_cast<uid_t>(3000000000u + static_cast<unsigned>(::getpid())) : ::geteuid();
    fs::permissions(root_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    runtime_ = root_ / "runtime";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    Own(runtime_);
    // Something to map COM1 to, so that a copy that starts finds a port and
    // shows no error box.
    device_.Start();
    // The simulator's port is this process's; the copies' user must open it.
    ::chmod(device_.PortPath().c_str(), 0666);
  }

  // A copy of the program as `folder`/`name`; a settings file beside it only
  // when `withIni`.
  std::string Install(const std::string& folder, const std::string& name, bool withIni) {
    const std::string dir = root_ / folder;
    fs::create_directories(dir);
    Own(dir);
    const std::string exe = dir + "/" + name;
    fs::copy_file(FWS_PROGRAM_EXE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    Own(exe);
    if (withIni) {
      guitest::WriteFile(dir + "/" + name + ".ini", "[Ports]\r\nCOM1=" + device_.PortPath() + "\r\n");
      Own(dir + "/" + name + ".ini");
    }
    return exe;
  }

  void TearDown() override {
    std::error_code ignored;
    if (uid_ != ::geteuid()) fs::remove_all("/tmp/fwservice-" + std::to_string(uid_), ignored);
  }

  void Own(const std::string& path) const {
    if (uid_ != ::geteuid() && ::chown(path.c_str(), uid_, uid_) != 0) ADD_FAILURE() << "chown " << path;
  }
  // Where the copies' lock lives (computed as that user would: no folder of
  // the id exists under /run/user).
  std::string LockFile(const std::string& name) const {
    return "/tmp/fwservice-" + std::to_string(uid_) + "/" + name + ".lock";
  }

  guitest::TempFolder root_;
  std::string runtime_;
  uid_t uid_ = 0;
  sim::Simulator device_{sim::Options{}};
};

TEST_F(SingleInstance, SecondCopyEndsAtOnceAndAThirdStartsAfterTheFirstIsKilled) {
  // The first copy creates its settings file at start-up, after it has taken
  // the lock: the file's appearance says the copy is up.
  const std::string first = Install("a", "fwservice", false);
  const std::string second = Install("b", "fwservice", false);
  Program a(first, runtime_, uid_);
  ASSERT_TRUE(a.Started());
  ASSERT_TRUE(AppearsWithin(root_ / "a/fwservice.ini", kPatience)) << "the first copy did not start";

  // Same file name in another folder: the guard sees the same program.
  Program b(second, runtime_, uid_);
  ASSERT_TRUE(b.Started());
  int status = -1;
  ASSERT_TRUE(b.Ended(std::chrono::seconds(10), &status)) << "the second copy kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(root_ / "b/fwservice.ini")) << "the second copy wrote settings";

  // kill -9 leaves no stale lock behind.
  a.Kill();
  Program c(second, runtime_, uid_);
  ASSERT_TRUE(c.Started());
  EXPECT_TRUE(AppearsWithin(root_ / "b/fwservice.ini", kPatience)) << "the third copy did not start";
  EXPECT_FALSE(c.Ended(std::chrono::milliseconds(300))) << "the third copy ended";
}

TEST_F(SingleInstance, ACopyUnderAnotherNameIsNotHeldBack) {
  const std::string first = Install("a", "fwservice", true);
  const std::string renamed = Install("b", "fwservice-spare", false);
  Program a(first, runtime_, uid_);
  ASSERT_TRUE(a.Started());
  // The first copy's ini was there before it started; the lock file tells
  // that it runs.
  ASSERT_TRUE(AppearsWithin(LockFile("fwservice"), kPatience));
  Program b(renamed, runtime_, uid_);
  ASSERT_TRUE(b.Started());
  EXPECT_TRUE(AppearsWithin(root_ / "b/fwservice-spare.ini", kPatience));
  EXPECT_FALSE(b.Ended(std::chrono::milliseconds(300)));
  EXPECT_FALSE(a.Ended(std::chrono::milliseconds(0)));
}

}  // namespace
