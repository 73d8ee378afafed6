/*
 * Reads the sysfs tree for the serial layer: small attribute files, resolved links and directory
 * listings. Two tty checks are built on these helpers. SerialHardwarePresent reads a tty's type
 * attribute, and FindUsbPlace walks up from its device link. Both build their paths from the
 * sysRoot argument rather than a fixed root. NaturalLess and IsNumberedName look only at the name
 * strings and touch no files.
 */
#include "platform/linux/Sysfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/FileSystem.h"

namespace platform::sysfs {

bool ReadAttribute(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // sysfs attributes fit in a page; anything longer is not one of ours.
  std::string text;
  // A single read of at most 4096 bytes: a longer file is cut to its first 4096 bytes rather than
  // refused.
  text.resize(4096);
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // A short read at end of file sets eofbit and failbit but not badbit, so only bad() counts as a
  // read error.
  if (in.bad()) return false;
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  out = text;
  return true;
}

std::string Resolve(const std::string& path) {
  char buffer[PATH_MAX];
  // PATH_MAX is the largest path realpath can write into the buffer.
  if (::realpath(path.c_str(), buffer) == nullptr) return std::string();
  return buffer;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Example: for "ttyUSB9" and "ttyUSB10", the letters match, then the digit runs "9" and "10"
// differ in length, so "ttyUSB9" sorts first.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (digitA && digitB) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      // Compare the runs by value without converting: strip leading zeros,
      // then a longer run is larger, and equal lengths compare as text.
      std::size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::size_t lengthA = endA - startA, lengthB = endB - startB;
      if (lengthA != lengthB) return lengthA < lengthB;
      const int order = a.compare(startA, lengthA, b, startB, lengthB);
      if (order != 0) return order < 0;
      // Same value: fewer leading zeros first, so the order stays strict.
      if (endA - i != endB - j) return endA - i < endB - j;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // Reached when one string runs out. The one with less left over comes first, and equal strings
  // give false.
  return a.size() - i < b.size() - j;
}

bool IsNumberedName(const std::string& name, const std::string& prefix) {
  // The name must be strictly longer than the prefix, so a bare prefix with no digits fails.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t k = prefix.size(); k < name.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
  }
  return true;
}

bool SerialHardwarePresent(const std::string& sysRoot, const std::string& ttyName) {
  const std::string ttyDir = sysRoot + "/class/tty/" + ttyName;
  if (!Exists(ttyDir + "/device")) return false;
  std::string type;
  // With a device link but no type attribute, the tty counts as present.
  if (!ReadAttribute(ttyDir + "/type", type)) return true;
  char* end = nullptr;
  const long value = std::strtol(type.c_str(), &end, 10);
  // Text that does not start with a number counts as no UART. Otherwise a type of 0 gives false.
  if (end == type.c_str()) return false;
  return value != 0;
}

UsbPlace FindUsbPlace(const std::string& sysRoot, const std::string& ttyName) {
  UsbPlace place;
  const std::string start = Resolve(sysRoot + "/class/tty/" + ttyName + "/device");
  if (start.empty()) return place;
  const std::string devicesRoot = Resolve(sysRoot + "/devices");
  // A CDC-ACM tty's device is the interface itself; a usb-serial tty's device
  // is a port node one level below the interface. A few levels cover both.
  std::string dir = start;
  // The walk goes up at most four levels from the resolved device directory and stops before
  // reaching "/".
  for (int level = 0; level < 4 && dir.size() > 1; ++level, dir = FolderOf(dir)) {
    // Once the walk leaves the resolved devices tree it stops. If that tree did not resolve, this
    // bound is skipped.
    if (!devicesRoot.empty() && dir.compare(0, devicesRoot.size(), devicesRoot) != 0) break;
    if (Exists(dir + "/bInterfaceNumber")) {
      const std::string parent = FolderOf(dir);
      // The walk stops at the first interface directory even when its parent has no idVendor,
      // leaving both fields empty.
      if (Exists(parent + "/idVendor")) {
        place.interfaceDir = dir;
        place.deviceDir = parent;
      }
      break;
    }
  }
  return place;
}

}  // namespace platform::sysfs
