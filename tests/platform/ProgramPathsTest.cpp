#include "platform/ProgramPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/platform/FakeTree.h"

namespace platform_test {
namespace {

namespace fs = std::filesystem;

// A running program whose file is removed, then replaced, as a package
// upgrade does under a running window: its name must stay what it was.
TEST(ExecutablePathOf, SurvivesTheFileBeingReplaced) {
  FakeTree tree;
  const std::string tool = tree.Root() + "/fwservice";
  fs::copy_file("/bin/sleep", tool);
  ::chmod(tool.c_str(), 0755);

  // The pipe closes on exec, so end of file means the child is the tool.
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(tool.c_str(), "fwservice", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  char byte;
  ASSERT_EQ(::read(started[0], &byte, 1), 0);
  ::close(started[0]);

  const std::string link = "/proc/" + std::to_string(child) + "/exe";
  EXPECT_EQ(platform::ExecutablePathOf(link), tool);
  ASSERT_EQ(::unlink(tool.c_str()), 0);
  EXPECT_EQ(platform::ExecutablePathOf(link), tool) << "after removal";
  std::ofstream(tool) << "new version";
  EXPECT_EQ(platform::ExecutablePathOf(link), tool) << "after replacement";

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(platform::ExecutablePathOf(link), "") << "a link that cannot be read";
}

// Sets the variables of one case and puts the old values back afterwards.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~EnvironmentScope() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct FolderCase {
  const char* label;
  std::optional<std::string> documents;  // XDG_DOCUMENTS_DIR; "@" stands for the fake root
  std::string userDirsLine;              // line in user-dirs.dirs; empty: no file
  bool haveHome;         // false: HOME unset, the user database's home counts
  std::string expected;  // under the fake root; "~": under the database's home
};

class UserWorkFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserWorkFolder, FollowsTheDesktopsDocumentsFolder) {
  FakeTree tree;
  const std::string root = tree.Root();
  const FolderCase& c = GetParam();
  if (!c.userDirsLine.empty()) {
    fs::create_directories(root + "/home/.config");
    std::ofstream(root + "/home/.config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        << c.userDirsLine << "\n";
  }
  std::optional<std::string> documents = c.documents;
  if (documents && (*documents)[0] == '@') documents = root + documents->substr(1);
  EnvironmentScope scope{{"HOME", c.haveHome ? std::optional<std::string>(root + "/home") : std::nullopt},
                         {"XDG_CONFIG_HOME", std::nullopt},
                         {"XDG_DOCUMENTS_DIR", documents}};
  const std::string expected =
      c.expected[0] == '~' ? std::string(::getpwuid(::geteuid())->pw_dir) + c.expected.substr(1) : root + c.expected;
  EXPECT_EQ(platform::UserWorkFolder("fwservice"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, UserWorkFolder,
    ::testing::Values(
        FolderCase{"DocumentsVariable", "@/docs", "", true, "/docs/fwservice"},
        FolderCase{"VariableBeforeFile", "@/docs", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"", true, "/docs/fwservice"},
        FolderCase{"UserDirsFileUnderHome", std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"", true,
                   "/home/Документы/fwservice"},
        FolderCase{"RelativeVariableIgnored", "docs", "", true, "/home/fwservice"},
        FolderCase{"NoDocumentsFolder", std::nullopt, "", true, "/home/fwservice"},
        FolderCase{"NoHomeVariable", std::nullopt, "", false, "~/fwservice"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

// The folder of the user's program data (the journal's): an absolute
// $XDG_DATA_HOME, else ~/.local/share; a relative value is ignored.
TEST(UserDataHome, FollowsXdgDataHome) {
  struct Case {
    std::optional<std::string> data;  // '@': under the fake root
    bool haveHome;
    std::string expected;  // under the fake root; "~": under the database's home
  };
  const Case cases[] = {
      {"@/data", true, "/data"},
      {"relative/data", true, "/home/.local/share"},
      {std::nullopt, true, "/home/.local/share"},
      {std::nullopt, false, "~/.local/share"},
  };
  FakeTree tree;
  const std::string root = tree.Root();
  for (const Case& c : cases) {
    std::optional<std::string> data = c.data;
    if (data && (*data)[0] == '@') data = root + data->substr(1);
    EnvironmentScope scope{{"HOME", c.haveHome ? std::optional<std::string>(root + "/home") : std::nullopt},
                           {"XDG_DATA_HOME", data}};
    const std::string expected =
        c.expected[0] == '~' ? std::string(::getpwuid(::geteuid())->pw_dir) + c.expected.substr(1) : root + c.expected;
    EXPECT_EQ(platform::UserDataHome(), expected) << (c.data ? *c.data : "(unset)");
  }
}

}  // namespace
}  // namespace platform_test
