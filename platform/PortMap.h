#pragma once
// How COM1..COM32 map to the machine's serial ports.
//
// On Windows a port's number is its own (COM7 is 7); the ini file's entries
// come first there too. On Linux the rule is (documented in README):
//  1. Numbers named in the ini file's section "Ports" (keys "COM1".."COM32",
//     value a device path) are taken by those paths, whatever they are
//     (a pseudo-terminal included).
//  2. A device seen before keeps the number it had (`remembered`), as long as
//     rule 1 does not claim that number.
//  3. A new device takes the lowest number nobody holds, neither a present
//     device nor an absent one remembered; only when none is left does it take
//     over the lowest number of an absent device. New devices are numbered in
//     this order: /dev/ttyACM* (USB CDC-ACM, the device's own USB port), then
//     /dev/ttyUSB* (USB-serial adapters), then /dev/ttyS* that have real
//     hardware behind them, then /dev/ttyAMA*, /dev/rfcomm*, then anything
//     else a /dev/serial/by-id link points at; within each group by their
//     number. A device already given a number by rule 1 is not numbered twice.
//
// A number is bound to what names the device across a re-plug, not to its
// ttyACMn name (which Linux changes while the old one is still held open):
// the /dev/serial/by-id link that udev keeps pointing at it, else its
// /dev/serial/by-path link, else its place on the USB bus in sysfs; a device
// that has none of these is named by its path. PathFor looks the device up
// anew each time, so a port reopened after a re-plug finds the device under
// its new name without a scan.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct PortMapConfig {
  std::map<int, std::string> overrides;   // COM number -> device path
  std::map<int, std::string> remembered;  // COM number -> identity of a device seen before
  std::string devRoot = "/dev";
  std::string sysRoot = "/sys";
  // Folder of the UUCP lock files other serial programs use (LCK..ttyACM0);
  // empty: /run/lock, else /var/lock.
  std::string lockDir;
  // Told the whole remembered table whenever a scan changed it, so that the
  // numbers can outlive the process.
  std::function<void(const std::map<int, std::string>&)> rememberedChanged;
};

// The store's section that names ports, and its reading: readString(section,
// key) gives the stored text of a key, empty when there is none.
constexpr char kPortsSection[] = "Ports";
using StoreReader = std::function<std::string(const std::string& section, const std::string& key)>;
// Keys "COM1".."COM32" with a non-empty value, as overrides.
std::map<int, std::string> ReadPortOverrides(const StoreReader& readString);

// The store's section of the numbers the program gave to devices it has seen
// (COMn=identity), which keeps each device on its number across runs. The
// program writes it; "Ports" is the operator's and is never written.
constexpr char kPortDevicesSection[] = "PortDevices";
using StoreWriter =
    std::function<void(const std::string& section, const std::string& key, const std::string& value)>;
// Keys "COM1".."COM32" of "PortDevices" with a non-empty value.
std::map<int, std::string> ReadRememberedPorts(const StoreReader& readString);
// Writes `remembered` into "PortDevices": changed keys only, and an empty
// value for a number no longer remembered.
void WriteRememberedPorts(const std::map<int, std::string>& remembered, const StoreReader& readString,
                          const StoreWriter& writeString);

// The console tool's help lines for --port: how numbers are given out and
// what a port's name looks like on this OS.
const char* PortOptionHelp();

class PortMap {
 public:
  explicit PortMap(PortMapConfig config = {});
  void Rescan();
  // Current device path of COM n, with its identity looked up anew; empty when
  // n stands for nothing or its device is absent right now.
  std::string PathFor(int n) const;
  // COM number of a device path (compared after resolving links, and by
  // identity); 0 when none.
  int NumberOf(const std::string& path) const;
  // COM n -> current path, for every number whose device is present.
  std::map<int, std::string> Table() const;
  // COM n -> identity of every automatically numbered device, present or not.
  const std::map<int, std::string>& Remembered() const { return remembered_; }
  // What names the tty `name` (in devRoot) across a re-plug; see above.
  std::string IdentityOf(const std::string& ttyName) const;

 private:
  std::string PathOfIdentity(const std::string& identity) const;

  PortMapConfig config_;
  std::map<int, std::string> overrides_;   // the valid part of config_.overrides
  std::map<int, std::string> remembered_;  // automatic numbers: n -> identity
};

}  // namespace platform
