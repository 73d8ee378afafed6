#pragma once
// A throw-away directory with /dev and /sys look-alikes, shaped like the real
// trees: class/tty entries are links into devices/, each tty's "device" link
// points at its parent device, USB devices carry idVendor/idProduct and their
// interfaces bInterfaceNumber.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform_test {

namespace fs = std::filesystem;

class FakeTree {
 public:
  FakeTree() {
    std::string pattern = (fs::temp_directory_path() / "fwplatform-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    fs::create_directories(root_ + "/dev");
    fs::create_directories(root_ + "/sys/class/tty");
    fs::create_directories(root_ + "/sys/devices");
  }
  ~FakeTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  std::string Root() const { return root_; }
  std::string Dev() const { return root_ + "/dev"; }
  std::string Sys() const { return root_ + "/sys"; }

  void WriteFile(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void Link(const std::string& relative, const std::string& target) {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
  }
  void Remove(const std::string& relative) { fs::remove_all(fs::path(root_) / relative); }

  // A /dev node (a plain file will do: the map goes by names).
  void AddDevNode(const std::string& name) { WriteFile("dev/" + name, ""); }

  // A tty of an 8250-style UART slot; type 0 is an empty slot.
  void AddUart(const std::string& name, int type) {
    const std::string slot = "devices/pnp0/00:0" + std::to_string(uartCount_++);
    WriteFile("sys/" + slot + "/tty/" + name + "/type", std::to_string(type) + "\n");
    Link("sys/" + slot + "/tty/" + name + "/device", "../../../" + fs::path(slot).filename().string());
    Link("sys/class/tty/" + name, "../../" + slot + "/tty/" + name);
    AddDevNode(name);
  }

  // A tty with no device behind it (virtual console, ptmx).
  void AddVirtualTty(const std::string& name) {
    WriteFile("sys/devices/virtual/tty/" + name + "/dev", "4:1\n");
    Link("sys/class/tty/" + name, "../../devices/virtual/tty/" + name);
    AddDevNode(name);
  }

  struct Usb {
    std::string busPath;  // "1-1": the USB device's sysfs name
    std::string vendor;   // as sysfs writes it: four hex digits
    std::string product;
    std::string manufacturerText;
    std::string productText;
  };

  // A USB device with no ttys yet; returns its devices/ path.
  std::string AddUsbDevice(const Usb& usb) {
    const std::string dir = "devices/pci0000:00/0000:00:14.0/usb1/" + usb.busPath;
    WriteFile("sys/" + dir + "/idVendor", usb.vendor + "\n");
    WriteFile("sys/" + dir + "/idProduct", usb.product + "\n");
    if (!usb.manufacturerText.empty()) WriteFile("sys/" + dir + "/manufacturer", usb.manufacturerText + "\n");
    if (!usb.productText.empty()) WriteFile("sys/" + dir + "/product", usb.productText + "\n");
    return dir;
  }

  // CDC-ACM: the tty's device is the interface itself.
  void AddAcmTty(const std::string& usbDir, const std::string& busPath, int interface, const std::string& name) {
    const std::string iface = usbDir + "/" + busPath + ":1." + std::to_string(interface);
    WriteFile("sys/" + iface + "/bInterfaceNumber", TwoHex(interface) + "\n");
    fs::create_directories(root_ + "/sys/" + iface + "/tty/" + name);
    Link("sys/" + iface + "/tty/" + name + "/device", "../../../" + busPath + ":1." + std::to_string(interface));
    Link("sys/class/tty/" + name, "../../" + iface + "/tty/" + name);
    AddDevNode(name);
  }

  // usb-serial (FTDI, CP210x...): a port node sits between interface and tty.
  void AddUsbSerialTty(const std::string& usbDir, const std::string& busPath, int interface, const std::string& name) {
    const std::string iface = usbDir + "/" + busPath + ":1." + std::to_string(interface);
    WriteFile("sys/" + iface + "/bInterfaceNumber", TwoHex(interface) + "\n");
    fs::create_directories(root_ + "/sys/" + iface + "/" + name + "/tty/" + name);
    Link("sys/" + iface + "/" + name + "/tty/" + name + "/device", "../../../" + name);
    Link("sys/class/tty/" + name, "../../" + iface + "/" + name + "/tty/" + name);
    AddDevNode(name);
  }

  // A whole FTDI adapter as udev shows it once plugged in: USB device 1-<n+1>,
  // tty ttyUSB<n> and the by-id link named after its serial number.
  void PlugAdapter(int n) {
    const std::string busPath = AdapterBusPath(n);
    const std::string usb = AddUsbDevice({busPath, "0403", "6001", "FTDI", "FT232R USB UART"});
    AddUsbSerialTty(usb, busPath, 0, "ttyUSB" + std::to_string(n));
    Link("dev/serial/by-id/" + AdapterById(n), "../../ttyUSB" + std::to_string(n));
  }
  // What pulling PlugAdapter(n)'s plug leaves: none of it.
  void UnplugAdapter(int n) {
    Remove("sys/devices/pci0000:00/0000:00:14.0/usb1/" + AdapterBusPath(n));
    Remove("sys/class/tty/ttyUSB" + std::to_string(n));
    Remove("dev/ttyUSB" + std::to_string(n));
    Remove("dev/serial/by-id/" + AdapterById(n));
  }
  static std::string AdapterById(int n) { return "usb-FTDI_FT232R_USB_UART_A" + std::to_string(1000 + n) + "-if00-port0"; }

 private:
  static std::string AdapterBusPath(int n) { return "1-" + std::to_string(n + 1); }
  static std::string TwoHex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
  }

  std::string root_;
  int uartCount_ = 0;
};

}  // namespace platform_test
