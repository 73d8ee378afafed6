// Where a Linux program finds itself and where it works: /proc/self/exe,
// the C.UTF-8 character type, and an installed program run by an ordinary
// user (a forked child that drops root).
#include "util/ProgramFolder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/util/PrepareEnvironmentFixture.h"

namespace {

using utiltest::PrepareEnvironmentTest;

TEST(ExecutablePath, IsTheRunningTestBinary) {
  const std::string path = fw::ExecutablePath();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(path).filename(), "util_tests");
  EXPECT_EQ(fw::ExecutableFolder(), std::filesystem::path(path).parent_path().string());
  EXPECT_NE(fw::ExecutableFolder().back(), '/');
}

TEST_F(PrepareEnvironmentTest, LeavesTheOtherLocaleCategoriesAlone) {
  // A named global C++ locale would be pushed into the C library for every
  // category; the character type set up by the GUI toolkit must survive.
  std::locale::global(std::locale::classic());
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);

  fw::PrepareEnvironment();

  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

// An installed program starts in a folder the user cannot write to (/usr/bin):
// the working directory moves to the user's own folder, made on demand, so
// that step 1 can save there; a writable folder is kept.
TEST(LeaveReadOnlyFolder, AnOrdinaryUserLandsInTheirOwnFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
  fwtest::TempFolder temp;
  ::chmod(temp.Path().c_str(), 0755);
  const std::string programFolder = temp / "usr-bin";  // root's, read-only for the user
  const std::string home = temp / "home";
  std::filesystem::create_directories(programFolder);
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);

  struct Case {
    const char* label;
    std::string startIn;
    std::string expected;
  };
  for (const Case& c : {Case{"read-only", programFolder, home + "/fwservice"}, Case{"writable", home, home}}) {
    SCOPED_TRACE(c.label);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_DOCUMENTS_DIR");
      ::unsetenv("XDG_CONFIG_HOME");
      if (::chdir(c.startIn.c_str()) != 0) ::_exit(11);
      const bool left = fw::LeaveReadOnlyFolder("fwservice");
      const std::string now = std::filesystem::current_path().string();
      // The folder must take a file, as step 1's backup.
      const bool takesFiles = ::access(".", W_OK) == 0;
      const std::string text = now + (left && takesFiles ? "" : " (still read-only)");
      ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 12);
    }
    ::close(out[1]);
    char buffer[1024];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.expected);
  }
}

}  // namespace
