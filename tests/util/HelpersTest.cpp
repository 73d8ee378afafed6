/*
 * Checks the small text and number helpers with case tables that print the failing input. It also
 * checks fw::PrepareEnvironment under a fixture from PrepareEnvironmentFixture.h, starting from a
 * locale that prints a comma decimal.
 */
#include "util/NumberText.h"
#include "util/DateText.h"
#include "util/ProgramFolder.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/util/PrepareEnvironmentFixture.h"

namespace {

using utiltest::PrepareEnvironmentTest;

struct TwoDigitsCase {
  uint16_t n;
  const char* text;
};

// Only values below 10 get a leading zero; larger ones print in full, up to 65535.
TEST(TwoDigits, PadsOnlySingleDigits) {
  const TwoDigitsCase cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {12, "12"}, {59, "59"},
                                 {123, "123"}, {2024, "2024"}, {65535, "65535"}};
  for (const auto& c : cases) EXPECT_EQ(fw::TwoDigits(c.n), c.text) << c.n;
}

struct DateTimeCase {
  fw::DateTime moment;
  const char* text;
};

// Year.month.day, a space, then hour:minute, each field below 100 padded to two digits.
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
  const std::tm parts = *std::localtime(&before);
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

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. Anything off the half,
// like 2.5000001, rounds to the nearest.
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

// A facet that swaps the decimal point for a comma, so a comma locale can be put in force without
// any named locale being installed.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(PrepareEnvironmentTest, NumbersUseAFullStopAndTheFolderIsTheProgramsOwn) {
  // The locale takes the new facet, whose reference count defaults to 0, and deletes it when the
  // locale goes.
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  {
    std::ostringstream before;
    before << 1.5;
    // Stops the test if the comma is not in force, since the checks after PrepareEnvironment would
    // then prove nothing.
    ASSERT_EQ(before.str(), "1,5");  // the comma really is in force
  }

  // After this, streams and printf must print a full stop, LC_NUMERIC must be "C", and the working
  // folder must be the executable's.
  fw::PrepareEnvironment();

  std::ostringstream after;
  after << 1.5;
  EXPECT_EQ(after.str(), "1.5");
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  EXPECT_STREQ(printed, "1.5");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_EQ(fwtest::Utf8Of(std::filesystem::current_path()), fw::ExecutableFolder());
}

}  // namespace
