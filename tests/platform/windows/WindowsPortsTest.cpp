/*
 * Checks the Windows port helpers. ComNumber and DeviceName parse port names, and
 * HardwareIdMatches picks one USB interface out of a hardware id. PortMap puts ini overrides ahead
 * of the machine's own ports, and PortOptionHelp gives the help text for --port. The table-driven
 * cases list accepted and refused forms side by side, so a change to a parser shows which form it
 * broke.
 */
#include "platform/PortMap.h"
#include "platform/windows/Ports.h"

#include <gtest/gtest.h>

#include <string>

namespace platform_test {
namespace {

using platform::winports::ComNumber;
using platform::winports::DeviceName;
using platform::winports::HardwareIdMatches;

struct NameCase {
  const char* name;
  int number;
  const char* device;
};

TEST(WindowsPortNames, NumberAndDeviceName) {
  const NameCase cases[] = {
      {"COM1", 1, "\\\\.\\COM1"},
      {"com7", 7, "\\\\.\\com7"},
      {"COM32", 32, "\\\\.\\COM32"},
      {"COM256", 256, "\\\\.\\COM256"},
      {"\\\\.\\COM12", 12, "\\\\.\\COM12"},
      {"COM0", 0, "COM0"},
      {"COM01", 0, "COM01"},
      {"COM", 0, "COM"},
      {"COM1x", 0, "COM1x"},
      {"COM1000", 0, "COM1000"},
      {"LPT1", 0, "LPT1"},
      {"CNCA0", 0, "CNCA0"},
      {"", 0, ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ComNumber(c.name), c.number) << c.name;
    EXPECT_EQ(DeviceName(c.name), c.device) << c.name;
  }
}

struct IdCase {
  const char* id;
  bool matches;
};

// Vendor and product are matched as hex without case, and a REV part may come between them and MI.
// The MI part must be exactly two hex digits equal to the interface asked for, and an id without
// MI counts as interface 0. PID_80081 shows the product must match whole, not as a prefix, and an
// FTDIBUS id fails.
TEST(WindowsHardwareIds, MatchOnlyInterfaceZeroOfTheDevice) {
  const IdCase cases[] = {
      {"USB\\VID_04D9&PID_8008&MI_00", true},
      {"USB\\VID_04D9&PID_8008&REV_0100&MI_00", true},
      {"usb\\vid_04d9&pid_8008&mi_00", true},
      {"USB\\VID_04D9&PID_8008&MI_01", false},
      {"USB\\VID_04D9&PID_8008&REV_0100&MI_02", false},
      // Not composite: the device's only interface is interface 0.
      {"USB\\VID_04D9&PID_8008", true},
      {"USB\\VID_04D9&PID_8008&REV_0100", true},
      {"USB\\VID_04D9&PID_80081&MI_00", false},
      {"USB\\VID_04D9&PID_8009&MI_00", false},
      {"USB\\VID_04D8&PID_8008&MI_00", false},
      {"FTDIBUS\\VID_04D9+PID_8008+A1B2C3\\0000", false},
      {"USB\\VID_04D9&PID_8008&MI_0", false},
      {"USB\\VID_04D9&PID_8008&MI_XY", false},
      {"", false},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(HardwareIdMatches(c.id, 0x04D9, 0x8008, 0), c.matches) << c.id;
  }
  EXPECT_TRUE(HardwareIdMatches("USB\\VID_04D9&PID_8008&MI_02", 0x04D9, 0x8008, 2));
  EXPECT_TRUE(HardwareIdMatches("USB\\VID_0403&PID_6001&REV_0600", 0x0403, 0x6001, 0));
}

TEST(WindowsPortMap, IniEntriesComeFirstAndNamesCompareWithoutCase) {
  platform::PortMapConfig config;
  config.overrides[3] = "CNCB0";
  config.overrides[4] = "COM250";
  // Only numbers 1..32 take an override, so entries 0 and 33 give no path below.
  config.overrides[0] = "COM9";    // outside COM1..COM32: left out
  config.overrides[33] = "COM10";
  config.overrides[5] = "";
  const platform::PortMap map(config);

  EXPECT_EQ(map.PathFor(3), "CNCB0");
  EXPECT_EQ(map.NumberOf("cncb0"), 3);
  EXPECT_EQ(map.PathFor(4), "COM250");
  EXPECT_EQ(map.NumberOf("\\\\.\\com250"), 4);
  EXPECT_EQ(map.PathFor(0), "");
  EXPECT_EQ(map.PathFor(33), "");
  // Zero means no number holds this name.
  EXPECT_EQ(map.NumberOf("NUL"), 0);
  // Whatever ports the machine has, none takes a number an entry holds, and
  // each of the others sits under its own number.
  for (const auto& [number, path] : map.Table()) {
    if (number == 3 || number == 4) continue;
    EXPECT_EQ(path, "COM" + std::to_string(number));
    EXPECT_EQ(map.NumberOf(path), number);
  }
}

// The console tool's --port lines speak of Windows's ports: COM numbers as
// Windows gives them, names such as COM5 and \\.\COM12; nothing of Linux's
// terminals.
TEST(PortOptionHelp, NamesComPortsAsWindowsDoes) {
  // The help text is Russian. The checks require both --port forms, the 1..32 range, the example
  // names and the mention of the device manager, and they forbid Linux terms.
  const std::string help = platform::PortOptionHelp();
  for (const char* word : {"--port N ", "--port ИМЯ ", "1..32", "COM5", "\\\\.\\COM12", "диспетчер устройств"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  for (const char* word : {"/dev/", "tty", "терминал", "ПУТЬ"}) EXPECT_EQ(help.find(word), std::string::npos) << word;
  // It must end in a newline, so it can be printed as it is.
  EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace platform_test
