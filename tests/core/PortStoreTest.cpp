// The port map's sections of the settings store: the operator's [Ports]
// entries are read and never touched; the numbers the program gave to
// devices go to [PortDevices] and come back in the next run.
#include "core/PortStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PortStore, RememberedNumbersRoundTripAndTheOperatorsEntriesStayAsWritten) {
  fwtest::TempFolder folder;
  const std::string path = folder / "fwservice.ini";
  const std::string operatorPart =
      "; bench 3\r\n[Ports]\r\nCOM3=/dev/serial/by-id/usb-FTDI_A1-if00-port0\r\ncom7 = /dev/pts/4\r\n";
  std::ofstream(path, std::ios::binary) << operatorPart << "[PortDevices]\r\nCOM2=usb:/devices/old\r\n";

  fw::TMIniFile store(path);
  fw::WriteRememberedPorts(store, {{1, "by-id:usb-Holtek_USB_Serial-if00"}, {4, "dev:ttyS0"}});
  const platform::PortMapConfig config = fw::PortMapConfigFromStore(fw::TMIniFile(path));

  EXPECT_EQ(config.overrides, (std::map<int, std::string>{{3, "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
                                                          {7, "/dev/pts/4"}}));
  EXPECT_EQ(config.remembered,
            (std::map<int, std::string>{{1, "by-id:usb-Holtek_USB_Serial-if00"}, {4, "dev:ttyS0"}}))
      << "COM2 is forgotten";
  EXPECT_EQ(ReadText(path).rfind(operatorPart, 0), 0u) << ReadText(path);
}

}  // namespace
