#include "platform/UsbLookup.h"

#include <gtest/gtest.h>

#include "platform/linux/Serial.h"
#include "tests/platform/FakeTree.h"

namespace platform_test {
namespace {

using platform::FindUsbSerialPorts;
using Paths = std::vector<std::string>;

class UsbLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two of our devices, one with a second function on interface 2; a device
    // of another maker whose interface 0 is a CDC-ACM port as well; a
    // usb-serial adapter reporting our ids; a plain UART.
    const std::string first = tree.AddUsbDevice({"1-1", "04d9", "8008", "Holtek", "USB Virtual COM"});
    tree.AddAcmTty(first, "1-1", 0, "ttyACM10");
    tree.AddAcmTty(first, "1-1", 2, "ttyACM11");
    // Upper-case hex as some tools write it into fake trees and bug reports.
    const std::string second = tree.AddUsbDevice({"1-4", "04D9", "8008", "", ""});
    tree.AddAcmTty(second, "1-4", 0, "ttyACM2");
    const std::string other = tree.AddUsbDevice({"2-1", "2341", "0043", "Arduino", "Uno"});
    tree.AddAcmTty(other, "2-1", 0, "ttyACM0");
    const std::string adapter = tree.AddUsbDevice({"2-3", "04d9", "8008", "", ""});
    tree.AddUsbSerialTty(adapter, "2-3", 0, "ttyUSB0");
    const std::string sameProductOtherVendor = tree.AddUsbDevice({"2-4", "0403", "8008", "", ""});
    tree.AddAcmTty(sameProductOtherVendor, "2-4", 0, "ttyACM3");
    tree.AddUart("ttyS0", 4);
    tree.AddVirtualTty("tty1");
  }

  Paths Find(uint16_t vendor, uint16_t product, int interface) const {
    return FindUsbSerialPorts(vendor, product, interface, tree.Sys(), "/dev");
  }

  FakeTree tree;
};

TEST_F(UsbLookupTest, FindsEveryTtyOfTheFunctionSortedByName) {
  EXPECT_EQ(Find(0x04d9, 0x8008, 0), (Paths{"/dev/ttyACM2", "/dev/ttyACM10", "/dev/ttyUSB0"}));
}

TEST_F(UsbLookupTest, InterfaceNumberSelectsTheFunction) {
  EXPECT_EQ(Find(0x04d9, 0x8008, 2), (Paths{"/dev/ttyACM11"}));
  EXPECT_EQ(Find(0x04d9, 0x8008, 1), Paths{});
}

TEST_F(UsbLookupTest, OtherIdsAreNotMatched) {
  EXPECT_EQ(Find(0x2341, 0x0043, 0), (Paths{"/dev/ttyACM0"}));
  EXPECT_EQ(Find(0x04d9, 0x8009, 0), Paths{});
  EXPECT_EQ(Find(0x0403, 0x8008, 0), (Paths{"/dev/ttyACM3"}));
}

TEST_F(UsbLookupTest, DevRootIsPutInFrontOfTheName) {
  EXPECT_EQ(FindUsbSerialPorts(0x2341, 0x0043, 0, tree.Sys(), tree.Dev()), (Paths{tree.Dev() + "/ttyACM0"}));
}

TEST_F(UsbLookupTest, UnreadableTreeFindsNothing) {
  EXPECT_EQ(FindUsbSerialPorts(0x04d9, 0x8008, 0, tree.Root() + "/no-sys", "/dev"), Paths{});
  // A tty whose device link leads nowhere is skipped, not fatal.
  tree.Link("sys/class/tty/ttyACM5", "../../devices/gone/tty/ttyACM5");
  EXPECT_EQ(Find(0x04d9, 0x8008, 0), (Paths{"/dev/ttyACM2", "/dev/ttyACM10", "/dev/ttyUSB0"}));
}

TEST_F(UsbLookupTest, DescribePortNamesTheUsbDeviceWhenSysfsKnowsIt) {
  platform::PortMapConfig config;
  config.devRoot = tree.Dev();
  config.sysRoot = tree.Sys();
  config.overrides = {{20, "/dev/pts/5"}};
  auto serial = platform::MakeLinuxSerialApi(config);

  // Map order: ttyACM0, ttyACM2, ttyACM3, ttyACM10, ttyACM11, ttyUSB0, ttyS0.
  EXPECT_EQ(serial->DescribePort(1), tree.Dev() + "/ttyACM0 (Arduino, Uno)");
  EXPECT_EQ(serial->DescribePort(4), tree.Dev() + "/ttyACM10 (Holtek, USB Virtual COM)");
  EXPECT_EQ(serial->DescribePort(2), tree.Dev() + "/ttyACM2");  // no strings in sysfs
  EXPECT_EQ(serial->DescribePort(7), tree.Dev() + "/ttyS0");
  EXPECT_EQ(serial->DescribePort(20), "/dev/pts/5");
  EXPECT_EQ(serial->DescribePort(8), "");
}

}  // namespace
}  // namespace platform_test
