/*
 * Recognises COM port names and lists the ports present now. ComNumberOf turns a name, with or
 * without the device-namespace prefix, into its port number or 0. ExistingComPorts collects
 * numbers from the SERIALCOMM registry values and from the DOS device names, then sorts them and
 * drops repeats, since one port can appear in both lists.
 */
#include "platform/windows/Ports.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/windows/Text.h"

namespace platform::winports {
namespace {

int ComNumberOf(const std::wstring& name) {
  std::wstring text = name;
  if (text.rfind(L"\\\\.\\", 0) == 0) text.erase(0, 4);
  // Once any prefix is stripped, the name must be COM plus one to three digits. For example,
  // "\\.\COM12" becomes "COM12" and parses to 12, while "COM1000" has seven characters and gives
  // 0.
  if (text.size() < 4 || text.size() > 6) return 0;
  if (std::towupper(text[0]) != L'C' || std::towupper(text[1]) != L'O' || std::towupper(text[2]) != L'M') return 0;
  if (text[3] == L'0') return 0;  // no leading zeros: "COM01" is not a port name
  int number = 0;
  // Digits start at index 3, and any character other than a digit rejects the whole name, so
  // "COM5A" gives 0.
  for (size_t i = 3; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return 0;
    number = number * 10 + (text[i] - L'0');
  }
  return number;
}

void FromRegistry(std::vector<int>& numbers) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD nameLength = 256;
    wchar_t data[64] = {};
    DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for a terminator the data may lack
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A value whose name or data does not fit, or that is not a string, is skipped and enumeration
    // goes on with the next index.
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    // wcsnlen stops at the first terminator within the bytes returned, so data stored with or
    // without a trailing zero yields the same text.
    const int number = ComNumberOf(std::wstring(data, wcsnlen(data, dataBytes / sizeof(wchar_t))));
    if (number > 0) numbers.push_back(number);
  }
  ::RegCloseKey(key);
}

void FromDosDevices(std::vector<int>& numbers) {
  // The list of every DOS device name; it grows with the machine, so the
  // buffer grows until it fits.
  for (DWORD size = 1 << 14; size <= (1u << 24); size *= 4) {
    std::wstring names(size, L'\0');
    const DWORD length = ::QueryDosDeviceW(nullptr, &names[0], size);
    if (length == 0) {
      if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
      return;
    }
    // The result is a list of names, each ending in a zero, with an extra zero after the last one.
    // Reading stops at that empty name or at the returned length.
    for (size_t at = 0; at < length && names[at] != L'\0';) {
      const size_t end = names.find(L'\0', at);
      const int number = ComNumberOf(names.substr(at, end - at));
      if (number > 0) numbers.push_back(number);
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    return;
  }
}

}  // namespace

int ComNumber(const std::string& name) { return ComNumberOf(wintext::Widen(name)); }

std::string DeviceName(const std::string& name) {
  // A name that already carries the prefix is returned as is. "COM12" becomes "\\.\COM12", and
  // "LPT1" is left unchanged.
  if (name.rfind("\\\\.\\", 0) == 0) return name;
  return ComNumber(name) > 0 ? "\\\\.\\" + name : name;
}

std::vector<int> ExistingComPorts() {
  std::vector<int> numbers;
  FromRegistry(numbers);
  FromDosDevices(numbers);
  // unique only removes adjacent repeats, so the sort must come first.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

}  // namespace platform::winports
