#include "core/PortChoice.h"

#include <cstdlib>

#include "platform/FileSystem.h"

namespace fw {

std::string PortChoice::Label() const { return number > 0 ? "COM" + std::to_string(number) : path; }

bool operator==(const PortChoice& a, const PortChoice& b) { return a.number == b.number && a.path == b.path; }

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "7", "COM7" and "com7" name a COM number: the number, else 0.
int ComNumber(const std::string& text) {
  std::string digits = text;
  if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) digits = text.substr(3);
  return AllDigits(digits) ? std::atoi(digits.c_str()) : -1;
}

// One port: a COM number, or anything holding a path separator as a device
// path ("/dev/ttyUSB0", "\\.\COM40").
bool ParseOnePort(const std::string& text, PortChoice& port, std::string& error) {
  const int n = ComNumber(text);
  if (n >= 0) {
    if (n < 1 || n > 32) {
      error = "--port: номер порта должен быть от 1 до 32, а не " + text;
      return false;
    }
    port = PortChoice{n, std::string()};
    return true;
  }
  if (platform::NameOf(text) != text) {
    port = PortChoice{0, text};
    return true;
  }
  error = "--port: нужен номер 1..32 или путь к порту, а не \"" + text + "\"";
  return false;
}

// One --port value: a port, or (no path separator in it) a list "1,3,5" whose
// items may be ranges "1-8" of COM numbers.
}  // namespace

bool ParsePortList(const std::string& text, std::vector<PortChoice>& ports, std::string& error) {
  if (platform::NameOf(text) != text) {
    PortChoice port;
    if (!ParseOnePort(text, port, error)) return false;
    ports.push_back(port);
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dash = item.find('-');
    if (dash != std::string::npos && dash > 0) {
      PortChoice first, last;
      if (!ParseOnePort(item.substr(0, dash), first, error) || !ParseOnePort(item.substr(dash + 1), last, error))
        return false;
      if (first.number == 0 || last.number == 0 || last.number < first.number) {
        error = "--port: в диапазоне нужны номера по возрастанию, а не \"" + item + "\"";
        return false;
      }
      for (int n = first.number; n <= last.number; ++n) ports.push_back(PortChoice{n, std::string()});
    } else {
      PortChoice port;
      if (!ParseOnePort(item, port, error)) return false;
      ports.push_back(port);
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace fw
