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

// ------------------------------------------------ numbers that follow devices

// The device's own USB port re-enumerates while the program still holds the
// old tty: Linux keeps ttyACM0 reserved and gives the device ttyACM1, and
// udev moves the by-id link. The sysfs interface directory stays where it was.
class ReplugTest : public PortMapTest {
 protected:
  void SetUp() override {
    device_ = tree.AddUsbDevice({"1-2", "04d9", "8008", "Holtek", "USB Serial"});
    tree.AddAcmTty(device_, "1-2", 0, "ttyACM0");
    const std::string adapter = tree.AddUsbDevice({"1-1", "0403", "6001", "", ""});
    tree.AddUsbSerialTty(adapter, "1-1", 0, "ttyUSB0");
  }
  // The device comes back as ttyACM1; the stale ttyACM0 node is still there
  // (held open) but has left sysfs.
  void Replug(bool withById, bool withByPath) {
    tree.Remove("sys/" + device_ + "/1-2:1.0/tty/ttyACM0");
    tree.Remove("sys/class/tty/ttyACM0");
    tree.Remove("dev/serial/by-id/" + kById);
    tree.Remove("dev/serial/by-path/" + kByPath);
    tree.Link("sys/" + device_ + "/1-2:1.0/tty/ttyACM1/device", "../../../1-2:1.0");
    tree.Link("sys/class/tty/ttyACM1", "../../" + device_ + "/1-2:1.0/tty/ttyACM1");
    tree.AddDevNode("ttyACM1");
    if (withById) tree.Link("dev/serial/by-id/" + kById, "../../ttyACM1");
    if (withByPath) tree.Link("dev/serial/by-path/" + kByPath, "../../ttyACM1");
  }
  void LinkNames(bool withById, bool withByPath) {
    if (withById) tree.Link("dev/serial/by-id/" + kById, "../../ttyACM0");
    if (withByPath) tree.Link("dev/serial/by-path/" + kByPath, "../../ttyACM0");
  }

  const std::string kById = "usb-Holtek_USB_Serial-if00";
  const std::string kByPath = "pci-0000:00:14.0-usb-0:2:1.0";
  std::string device_;
};

struct ReplugCase {
  const char* name;
  bool byId;
  bool byPath;
  const char* identityPrefix;
};

void PrintTo(const ReplugCase& c, std::ostream* os) { *os << c.name; }

class ReplugByIdentity : public ReplugTest, public ::testing::WithParamInterface<ReplugCase> {};

TEST_P(ReplugByIdentity, NumberFollowsTheDeviceToItsNewNameWithoutAScan) {
  const ReplugCase& c = GetParam();
  LinkNames(c.byId, c.byPath);
  PortMap map(Config());
  ASSERT_EQ(map.PathFor(1), Dev("ttyACM0"));
  EXPECT_EQ(map.Remembered().at(1).rfind(c.identityPrefix, 0), 0u) << map.Remembered().at(1);

  Replug(c.byId, c.byPath);

  // What an open in the wait loop sees: no scan has run since.
  EXPECT_EQ(map.PathFor(1), Dev("ttyACM1"));
  EXPECT_EQ(map.PathFor(2), Dev("ttyUSB0"));
  EXPECT_EQ(map.NumberOf(Dev("ttyACM1")), 1);
  // And after a scan the held ttyACM0 (a node with nothing behind it now)
  // does not push the device or the adapter off their numbers.
  map.Rescan();
  EXPECT_EQ(map.PathFor(1), Dev("ttyACM1"));
  EXPECT_EQ(map.PathFor(2), Dev("ttyUSB0"));
}

INSTANTIATE_TEST_SUITE_P(
    PortMap, ReplugByIdentity,
    ::testing::Values(ReplugCase{"ById", true, true, "by-id:"}, ReplugCase{"ByPathWithoutById", false, true, "by-path:"},
                      ReplugCase{"SysfsPlaceWithoutLinks", false, false, "usb:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplugTest, AbsentDeviceAnswersToNothingUntilItIsBack) {
  LinkNames(true, false);
  PortMap map(Config());
  tree.Remove("sys/" + device_ + "/1-2:1.0/tty/ttyACM0");
  tree.Remove("sys/class/tty/ttyACM0");
  tree.Remove("dev/serial/by-id/" + kById);
  tree.Remove("dev/ttyACM0");

  EXPECT_EQ(map.PathFor(1), "") << "switched off: nothing to open";
  map.Rescan();
  EXPECT_EQ(map.PathFor(1), "");
  EXPECT_EQ(map.Table(), (Table{{2, Dev("ttyUSB0")}})) << "the adapter keeps its number";

  Replug(true, false);
  EXPECT_EQ(map.PathFor(1), Dev("ttyACM1"));
}

TEST_F(ReplugTest, NumbersStayWithDevicesAcrossRunsWhileOthersComeAndGo) {
  LinkNames(true, false);
  std::map<int, std::string> stored;
  int writes = 0;
  auto config = [&] {
    PortMapConfig c = Config();
    c.remembered = stored;
    c.rememberedChanged = [&](const std::map<int, std::string>& table) {
      stored = table;
      ++writes;
    };
    return c;
  };
  {
    PortMap first(config());
    EXPECT_EQ(first.Table(), (Table{{1, Dev("ttyACM0")}, {2, Dev("ttyUSB0")}}));
  }
  EXPECT_EQ(writes, 1);
  ASSERT_EQ(stored.size(), 2u);

  // Next run: the device is off and a second adapter is plugged in. A fresh
  // numbering would give the adapters COM1 and COM2; the remembered one keeps
  // COM2 and the newcomer takes a number nobody holds.
  tree.Remove("sys/" + device_ + "/1-2:1.0/tty/ttyACM0");
  tree.Remove("sys/class/tty/ttyACM0");
  tree.Remove("dev/serial/by-id/" + kById);
  tree.Remove("dev/ttyACM0");
  const std::string second = tree.AddUsbDevice({"1-3", "067b", "2303", "", ""});
  tree.AddUsbSerialTty(second, "1-3", 0, "ttyUSB1");
  {
    PortMap run(config());
    EXPECT_EQ(run.Table(), (Table{{2, Dev("ttyUSB0")}, {3, Dev("ttyUSB1")}}));
  }
  // Third run: the device is back under another name, the first adapter is
  // gone; nobody moves.
  tree.Remove("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
  tree.Remove("sys/class/tty/ttyUSB0");
  tree.Remove("dev/ttyUSB0");
  Replug(true, false);
  const int writesBefore = writes;
  PortMap third(config());
  EXPECT_EQ(third.Table(), (Table{{1, Dev("ttyACM1")}, {3, Dev("ttyUSB1")}}));
  EXPECT_EQ(writes, writesBefore) << "nothing new to remember";
}

TEST_F(ReplugTest, OperatorsOwnNumbersWinOverRememberedOnes) {
  LinkNames(true, false);
  PortMapConfig config = Config();
  config.remembered = {{1, "by-id:" + kById}, {2, "usb:/devices/elsewhere"}, {40, "by-id:x"}, {3, ""}};
  config.overrides = {{1, "/dev/pts/4"}};
  std::map<int, std::string> written;
  config.rememberedChanged = [&](const std::map<int, std::string>& table) { written = table; };

  const PortMap map(config);

  EXPECT_EQ(map.PathFor(1), "/dev/pts/4");
  EXPECT_EQ(map.PathFor(2), "") << "an absent device keeps its number";
  // The device lost COM1 to the operator's entry and takes a number nobody holds.
  EXPECT_EQ(map.NumberOf(Dev("ttyACM0")), 3);
  EXPECT_EQ(map.NumberOf(Dev("ttyUSB0")), 4);
  EXPECT_EQ(written, map.Remembered());
  EXPECT_EQ(written.count(1), 0u);
  EXPECT_EQ(written.at(2), "usb:/devices/elsewhere");
}

TEST_F(PortMapTest, WhenAllNumbersAreHeldAnAbsentDeviceGivesWay) {
  PortMapConfig config = Config();
  for (int n = 1; n <= 32; ++n) config.remembered[n] = "dev:ttyUSB" + std::to_string(n + 100);
  tree.AddDevNode("ttyUSB101");  // COM1's device is here
  tree.AddDevNode("ttyACM0");    // a newcomer

  const PortMap map(config);

  EXPECT_EQ(map.PathFor(1), Dev("ttyUSB101"));
  EXPECT_EQ(map.PathFor(2), Dev("ttyACM0"));
  EXPECT_EQ(map.Remembered().at(2), "dev:ttyACM0");
}

// Thirty-two adapters and no [Ports]: the map itself gives out every number
// up to COM32. A 33rd finds none free while all are plugged in, and takes the
// number of one that was unplugged; nobody else moves, in this run or the next.
TEST_F(PortMapTest, ThirtyTwoAdaptersTakeEveryNumberAndA33rdTakesAnUnpluggedOnes) {
  std::map<int, std::string> stored;
  auto config = [&] {
    PortMapConfig c = Config();
    c.remembered = stored;
    c.rememberedChanged = [&](const std::map<int, std::string>& table) { stored = table; };
    return c;
  };
  Table expected;
  for (int n = 0; n < 32; ++n) {
    tree.PlugAdapter(n);
    expected[n + 1] = Dev("ttyUSB" + std::to_string(n));
  }

  PortMap map(config());
  EXPECT_EQ(map.Table(), expected);
  EXPECT_EQ(map.PathFor(32), Dev("ttyUSB31"));
  EXPECT_EQ(map.NumberOf(Dev("ttyUSB31")), 32);
  EXPECT_EQ(stored.size(), 32u);
  EXPECT_EQ(stored[32], "by-id:" + FakeTree::AdapterById(31));

  tree.PlugAdapter(32);
  map.Rescan();
  EXPECT_EQ(map.NumberOf(Dev("ttyUSB32")), 0) << "all 32 numbers are held by devices that are here";
  EXPECT_EQ(map.Table(), expected);

  tree.UnplugAdapter(6);  // COM7's
  map.Rescan();
  expected[7] = Dev("ttyUSB32");
  EXPECT_EQ(map.Table(), expected);
  EXPECT_EQ(stored[7], "by-id:" + FakeTree::AdapterById(32));
  EXPECT_EQ(PortMap(config()).Table(), expected);
}

TEST_F(PortMapTest, ByIdLinkToADeviceOutsideTheGroupsIsNumberedByItsLink) {
  // A pseudo-terminal standing in for the device, as the simulator makes one.
  tree.AddDevNode("ttyUSB0");
  tree.WriteFile("pts/7", "");
  tree.Link("dev/serial/by-id/usb-Holtek_USB_Serial-if00", "../../../pts/7");

  PortMap map(Config());

  EXPECT_EQ(map.PathFor(1), Dev("ttyUSB0"));
  EXPECT_EQ(map.Remembered().at(2), "by-id:usb-Holtek_USB_Serial-if00");
  EXPECT_EQ(map.PathFor(2), tree.Root() + "/pts/7");
  tree.WriteFile("pts/9", "");
  tree.Remove("dev/serial/by-id/usb-Holtek_USB_Serial-if00");
  tree.Link("dev/serial/by-id/usb-Holtek_USB_Serial-if00", "../../../pts/9");
  EXPECT_EQ(map.PathFor(2), tree.Root() + "/pts/9");
}

// The store as the port map sees it: sections of keys and texts.
using Store = std::map<std::string, std::map<std::string, std::string>>;

TEST(PortStore, RememberedNumbersRoundTripAndOnlyTheirSectionIsWritten) {
  Store store{{"Ports", {{"COM3", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"}}},
              {"PortDevices", {{"COM2", "usb:/devices/old"}, {"COM4", "dev:ttyS0"}}}};
  const platform::StoreReader read = [&store](const std::string& section, const std::string& key) {
    const auto s = store.find(section);
    if (s == store.end()) return std::string();
    const auto k = s->second.find(key);
    return k == s->second.end() ? std::string() : k->second;
  };
  std::vector<std::string> writes;
  const platform::StoreWriter write = [&](const std::string& section, const std::string& key,
                                          const std::string& value) {
    writes.push_back(section + "/" + key + "=" + value);
    store[section][key] = value;
  };

  EXPECT_EQ(platform::ReadRememberedPorts(read), (Table{{2, "usb:/devices/old"}, {4, "dev:ttyS0"}}));
  platform::WriteRememberedPorts({{1, "by-id:usb-Holtek_USB_Serial-if00"}, {4, "dev:ttyS0"}}, read, write);

  EXPECT_EQ(writes, (std::vector<std::string>{"PortDevices/COM1=by-id:usb-Holtek_USB_Serial-if00",
                                              "PortDevices/COM2="}))
      << "changed keys only; a forgotten number emptied";
  EXPECT_EQ(platform::ReadRememberedPorts(read), (Table{{1, "by-id:usb-Holtek_USB_Serial-if00"}, {4, "dev:ttyS0"}}));
  EXPECT_EQ(platform::ReadPortOverrides(read), (Table{{3, "/dev/serial/by-id/usb-FTDI_A1-if00-port0"}}));
}

// The console tool's --port lines speak of Linux's ports: the numbering
// order of the device groups and terminals by their path.
TEST(PortOptionHelp, NamesLinuxDevicesAndTheirOrder) {
  const std::string help = platform::PortOptionHelp();
  for (const char* word : {"--port N ", "--port ПУТЬ ", "1..32", "ttyACM, ttyUSB, ttyS", "/dev/ttyUSB0"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  EXPECT_EQ(help.find("\\\\.\\"), std::string::npos);
  EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace platform_test
