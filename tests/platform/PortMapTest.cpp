#include "platform/PortMap.h"

#include <gtest/gtest.h>

#include "tests/platform/FakeTree.h"

namespace platform_test {
namespace {

using platform::PortMap;
using platform::PortMapConfig;
using Table = std::map<int, std::string>;

class PortMapTest : public ::testing::Test {
 protected:
  PortMapConfig Config(std::map<int, std::string> overrides = {}) const {
    PortMapConfig config;
    config.overrides = std::move(overrides);
    config.devRoot = tree.Dev();
    config.sysRoot = tree.Sys();
    return config;
  }
  std::string Dev(const std::string& name) const { return tree.Dev() + "/" + name; }

  FakeTree tree;
};

TEST_F(PortMapTest, GroupsComeInFixedOrderAndOnlyRealSerialDevicesCount) {
  tree.AddUart("ttyS0", 4);    // a 16550A behind it
  tree.AddUart("ttyS1", 0);    // empty slot the kernel reserved
  tree.AddDevNode("ttyS2");    // no sysfs entry at all
  tree.AddDevNode("rfcomm0");
  tree.AddDevNode("ttyAMA0");
  const std::string usb = tree.AddUsbDevice({"1-1", "0403", "6001", "", ""});
  tree.AddUsbSerialTty(usb, "1-1", 0, "ttyUSB0");
  const std::string acm = tree.AddUsbDevice({"1-2", "04d9", "8008", "", ""});
  tree.AddAcmTty(acm, "1-2", 0, "ttyACM0");
  // Names that look close but are not serial ports of ours.
  tree.AddVirtualTty("tty0");
  tree.AddDevNode("ttyS");
  tree.AddDevNode("ttyUSBx");
  tree.AddDevNode("ttyACM0.lock");
  tree.AddDevNode("console");
  tree.WriteFile("dev/ttyUSB7/placeholder", "");  // a directory, not a device

  const PortMap map(Config());

  EXPECT_EQ(map.Table(), (Table{{1, Dev("ttyACM0")},
                                {2, Dev("ttyUSB0")},
                                {3, Dev("ttyS0")},
                                {4, Dev("ttyAMA0")},
                                {5, Dev("rfcomm0")}}));
}

TEST_F(PortMapTest, NumbersWithinAGroupGoByValueNotByText) {
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyUSB9", "ttyUSB1"}) tree.AddDevNode(name);

  const PortMap map(Config());

  EXPECT_EQ(map.Table(), (Table{{1, Dev("ttyUSB0")},
                                {2, Dev("ttyUSB1")},
                                {3, Dev("ttyUSB2")},
                                {4, Dev("ttyUSB9")},
                                {5, Dev("ttyUSB10")}}));
}

TEST_F(PortMapTest, OverridesTakeTheirNumbersAndTheirDevicesAreNotNumberedTwice) {
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyACM1"}) tree.AddDevNode(name);
  // The same device under another name, as udev's by-id links are.
  tree.Link("dev/serial/by-id/usb-Holtek_Virtual_COM-if00", "../../ttyACM1");

  const PortMap map(Config({{2, "/dev/pts/7"},
                            {4, Dev("ttyUSB1")},
                            {5, Dev("serial/by-id/usb-Holtek_Virtual_COM-if00")},
                            {0, Dev("ttyUSB0")},      // outside COM1..COM32: ignored
                            {33, Dev("ttyUSB0")}}));  // likewise

  EXPECT_EQ(map.Table(), (Table{{1, Dev("ttyACM0")},
                                {2, "/dev/pts/7"},
                                {3, Dev("ttyUSB0")},
                                {4, Dev("ttyUSB1")},
                                {5, Dev("serial/by-id/usb-Holtek_Virtual_COM-if00")}}));
}

TEST_F(PortMapTest, NeverGoesBeyondCom32) {
  for (int i = 0; i < 40; ++i) tree.AddDevNode("ttyUSB" + std::to_string(i));

  const PortMap map(Config({{32, "/dev/pts/3"}}));

  ASSERT_EQ(map.Table().size(), 32u);
  EXPECT_EQ(map.PathFor(1), Dev("ttyUSB0"));
  EXPECT_EQ(map.PathFor(31), Dev("ttyUSB30"));
  EXPECT_EQ(map.PathFor(32), "/dev/pts/3");
  EXPECT_EQ(map.NumberOf(Dev("ttyUSB31")), 0);
}

TEST_F(PortMapTest, SameDevicesGiveSameNumbersAcrossScansAndRuns) {
  tree.AddDevNode("ttyUSB0");
  tree.AddDevNode("ttyACM0");
  PortMap first(Config());
  const Table before = first.Table();

  first.Rescan();
  EXPECT_EQ(first.Table(), before);
  EXPECT_EQ(PortMap(Config()).Table(), before);

  // A device of a later group arrives: earlier numbers stay; it takes the next.
  tree.AddDevNode("rfcomm0");
  first.Rescan();
  EXPECT_EQ(first.PathFor(1), Dev("ttyACM0"));
  EXPECT_EQ(first.PathFor(2), Dev("ttyUSB0"));
  EXPECT_EQ(first.PathFor(3), Dev("rfcomm0"));

  // And a device that is gone loses its number at the next scan.
  tree.Remove("dev/rfcomm0");
  first.Rescan();
  EXPECT_EQ(first.Table(), before);
}

TEST_F(PortMapTest, NumberOfResolvesLinksAndOtherSpellings) {
  tree.AddDevNode("ttyACM0");
  tree.AddDevNode("ttyUSB3");
  tree.Link("dev/serial/by-id/adapter", "../../ttyUSB3");
  const PortMap map(Config());

  EXPECT_EQ(map.NumberOf(Dev("ttyACM0")), 1);
  EXPECT_EQ(map.NumberOf(Dev("serial/by-id/adapter")), 2);
  EXPECT_EQ(map.NumberOf(tree.Dev() + "//./ttyUSB3"), 2);
  EXPECT_EQ(map.NumberOf(Dev("ttyUSB9")), 0);
  EXPECT_EQ(map.NumberOf(""), 0);
  EXPECT_EQ(map.PathFor(0), "");
  EXPECT_EQ(map.PathFor(3), "");
  EXPECT_EQ(map.PathFor(33), "");
}

TEST_F(PortMapTest, MissingDevTreeLeavesOnlyOverrides) {
  PortMapConfig config = Config({{7, "/dev/pts/1"}});
  config.devRoot = tree.Root() + "/no-such-dev";

  const PortMap map(config);

  EXPECT_EQ(map.Table(), (Table{{7, "/dev/pts/1"}}));
  EXPECT_EQ(map.NumberOf("/dev/pts/1"), 7);
}

}  // namespace
}  // namespace platform_test
