#include "util/Helpers.h"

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
#include <locale>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Priority.h"
#include "tests/support/SchedulingProbe.h"
#include "tests/support/TempFolder.h"

namespace {

struct TwoDigitsCase {
  uint16_t n;
  const char* text;
};

TEST(TwoDigits, PadsOnlySingleDigits) {
  const TwoDigitsCase cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {12, "12"}, {59, "59"},
                                 {123, "123"}, {2024, "2024"}, {65535, "65535"}};
  for (const auto& c : cases) EXPECT_EQ(fw::TwoDigits(c.n), c.text) << c.n;
}

struct DateTimeCase {
  fw::DateTime moment;
  const char* text;
};

TEST(DateTimeText, YearMonthDayHourMinute) {
  const DateTimeCase cases[] = {
      {{2024, 12, 4, 9, 5}, "2024.12.04 09:05"},
      {{2025, 1, 1, 0, 0}, "2025.01.01 00:00"},
      {{1999, 10, 31, 23, 59}, "1999.10.31 23:59"},
      {{2024, 2, 29, 12, 30}, "2024.02.29 12:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::DateTimeText(c.moment), c.text);
}

TEST(LocalNow, MatchesTheLibraryClock) {
  const std::time_t before = std::time(nullptr);
  const fw::DateTime now = fw::LocalNow();
  std::tm parts{};
  localtime_r(&before, &parts);
  // A minute may turn between the two readings; the date fields are checked
  // to be in range and the year to agree unless New Year struck in between.
  EXPECT_GE(now.year, parts.tm_year + 1900);
  EXPECT_LE(now.year, parts.tm_year + 1901);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
}

struct RoundCase {
  double value;
  long rounded;
};

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  const RoundCase cases[] = {
      {0.0, 0},   {0.4999, 0}, {0.5, 0},     {1.5, 2},      {2.5, 2},    {3.5, 4},    {12.5, 12},
      {13.5, 14}, {66.666, 67}, {33.333, 33}, {99.5, 100},   {100.0, 100}, {2.5000001, 3}, {-0.5, 0},
      {-1.5, -2}, {-2.5, -2},  {-3.5, -4},   {-2.6, -3},    {-2.4, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::RoundHalfEven(c.value), c.rounded) << c.value;
}

struct SystemErrorCase {
  int error;
  const char* text;
};

TEST(SystemErrorText, FileErrorsInTheOperatorsWords) {
  const SystemErrorCase cases[] = {
      {ENOENT, "нет такого файла или папки"}, {EACCES, "нет доступа"},      {EPERM, "нет доступа"},
      {EISDIR, "это папка"},                  {ENOSPC, "нет места на диске"}, {EROFS, "диск только для чтения"},
      {ENOTDIR, "часть пути не является папкой"}, {EEXIST, "файл уже существует"},
      {EFBIG, "файл слишком велик"},          {EIO, "ошибка ввода-вывода"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::SystemErrorText(c.error), c.text) << c.error;
}

TEST(SystemErrorText, AnyOtherErrorByNumberAndTheSystemsText) {
  const std::string text = fw::SystemErrorText(EPROTO);
  EXPECT_EQ(text, "ошибка " + std::to_string(EPROTO) + " (" + std::strerror(EPROTO) + ")");
  EXPECT_EQ(fw::SystemErrorText(0).rfind("ошибка 0 (", 0), 0u);
  EXPECT_EQ(fw::SystemErrorText(-5).rfind("ошибка -5 (", 0), 0u);
}

// What real calls leave in errno is what the table knows.
TEST(SystemErrorText, ErrorsOfRealFileCalls) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  errno = 0;
  EXPECT_LT(::open((folder / "fw-helpers-no-such-folder/x").c_str(), O_RDONLY), 0);
  EXPECT_EQ(fw::SystemErrorText(errno), "нет такого файла или папки");
  errno = 0;
  EXPECT_LT(::open(folder.c_str(), O_WRONLY), 0);
  EXPECT_EQ(fw::SystemErrorText(errno), "это папка");
}

TEST(ExecutablePath, IsTheRunningTestBinary) {
  const std::string path = fw::ExecutablePath();
  EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(path).filename(), "util_tests");
  EXPECT_EQ(fw::ExecutableFolder(), std::filesystem::path(path).parent_path().string());
  EXPECT_NE(fw::ExecutableFolder().back(), '/');
}

// Puts back the process-wide state that PrepareEnvironment changes.
class PrepareEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFolder_ = std::filesystem::current_path();
    savedCLocale_ = std::setlocale(LC_ALL, nullptr);
    savedGlobal_ = std::locale();
    std::filesystem::current_path("/");
  }
  void TearDown() override {
    std::locale::global(savedGlobal_);
    std::setlocale(LC_ALL, savedCLocale_.c_str());
    std::filesystem::current_path(savedFolder_);
  }

 private:
  std::filesystem::path savedFolder_;
  std::string savedCLocale_;
  std::locale savedGlobal_;
};

struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(PrepareEnvironmentTest, NumbersUseAFullStopAndTheFolderIsTheProgramsOwn) {
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  {
    std::ostringstream before;
    before << 1.5;
    ASSERT_EQ(before.str(), "1,5");  // the comma really is in force
  }

  fw::PrepareEnvironment();

  std::ostringstream after;
  after << 1.5;
  EXPECT_EQ(after.str(), "1.5");
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  EXPECT_STREQ(printed, "1.5");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_EQ(std::filesystem::current_path().string(), fw::ExecutableFolder());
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

bool operator==(const platform::PriorityState& a, const platform::PriorityState& b) {
  return a.niceValue == b.niceValue && a.threadPolicy == b.threadPolicy && a.threadPriority == b.threadPriority;
}

TEST(Priority, BoostRaisesAsFarAsAllowedAndRestoreGoesBack) {
  const platform::PriorityState before = platform::ReadPriority();
  // What the system grants this process (everything as root, maybe nothing
  // in a confined container), asked of the OS directly, is what the boost
  // must reach.
  const fwtest::GrantedScheduling probe = fwtest::ProbeGrantedScheduling();
  ASSERT_TRUE(probe.known);
  platform::PriorityState granted = before;
  granted.niceValue = probe.lowestNice;
  if (probe.fifoPriority > 0) {
    granted.threadPolicy = SCHED_FIFO;
    granted.threadPriority = probe.fifoPriority;
  }

  fw::BoostPriority();
  const platform::PriorityState during = platform::ReadPriority();
  fw::RestorePriority();
  const platform::PriorityState after = platform::ReadPriority();

  EXPECT_TRUE(during == granted) << "nice " << during.niceValue << " policy " << during.threadPolicy;
  EXPECT_TRUE(after == before) << "nice " << after.niceValue << " policy " << after.threadPolicy;
}

// Stations raise and restore their own threads while others do the same: a
// thread gets back its own pair, not the one another thread saved last.
TEST(Priority, EachThreadRestoresThePairItSaved) {
  platform::PriorityState restored;
  platform::PriorityState own;
  std::thread first([&] {
    // Linux keeps a nice value per thread; raising it needs no privilege.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 3), 0);
    own = platform::ReadPriority();
    fw::BoostPriority();
    std::thread second([] {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 7), 0);
      fw::BoostPriority();
      fw::RestorePriority();
    });
    second.join();
    fw::RestorePriority();
    restored = platform::ReadPriority();
  });
  first.join();
  EXPECT_EQ(own.niceValue, 3);
  EXPECT_TRUE(restored == own) << "nice " << restored.niceValue << " policy " << restored.threadPolicy;
}

}  // namespace
