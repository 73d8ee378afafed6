// The parts of `service` that need no device: the name each station's backup
// gets.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cli/ServiceRun.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/cli/ZoneOf.h"

namespace clitest {
namespace {

// 2026-03-14 09:05:07 in a zone 5 h 30 min east of UTC: a day and a month
// that cannot be taken for one another, and a local time that is not UTC's.
constexpr std::time_t kMarch14 = 1773459307;
constexpr char kStamp[] = "_2026_03_14_09_05_07";

TEST(StationBackupPath, PortThenLocalYearMonthDayAndTimeAndSameSecondJobsCount) {
  ZoneOf zone("XYZ-05:30");
  TempFolder folder;
  struct Case {
    std::string folder;
    std::string station;
    std::string expected;
  };
  const Case cases[] = {
      {"", "/dev/ttyUSB0", std::string("ttyUSB0") + kStamp + ".nstr"},
      {folder.Path(), "COM3", folder / (std::string("COM3") + kStamp + ".nstr")},
      // A folder given with its separator keeps it, and gets no second one.
      {folder.Path() + "/", "/dev/serial/by-id/usb-x y", folder.Path() + "/serial_by-id_usb-x_y" + kStamp + ".nstr"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::StationBackupPath(c.folder, c.station, kMarch14), c.expected) << c.station;

  // A second and a third job on the station within the same second.
  const std::string first = folder / (std::string("pts_4") + kStamp);
  WriteText(first + ".nstr", "x");
  EXPECT_EQ(cli::StationBackupPath(folder.Path(), "/dev/pts/4", kMarch14), first + "-2.nstr");
  WriteText(first + "-2.nstr", "x");
  EXPECT_EQ(cli::StationBackupPath(folder.Path(), "/dev/pts/4", kMarch14), first + "-3.nstr");
}

}  // namespace
}  // namespace clitest
