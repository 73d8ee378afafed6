/*
 * Converts text between the program's UTF-8 and Win32's UTF-16, and returns system error text and
 * environment variables in UTF-8. Each conversion, and Variable, calls Win32 twice: first with no
 * buffer to learn the needed size, then into a buffer of that size.
 */
#include "platform/windows/Text.h"

#include <windows.h>

namespace platform::wintext {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // Passing the byte count rather than -1 means no terminator is counted or written.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  // A zero length means the call failed, and the result is then empty rather than an error.
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], length);
  return wide;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return std::string();
  const int size = static_cast<int>(utf16.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, &narrow[0], length, nullptr, nullptr);
  return narrow;
}

std::string SystemMessage(unsigned long code, bool russianOnly) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  const WORD russian = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);
  // Tries Russian first, then language 0, which lets the system choose. With russianOnly set, the
  // loop stops before the second try.
  for (const DWORD language : {static_cast<DWORD>(russian), static_cast<DWORD>(0)}) {
    if (language == 0 && russianOnly) break;
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) continue;
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    // Strips the trailing line break, spaces and full stop, so "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
      text.pop_back();
    }
    if (!text.empty()) return Narrow(text);
  }
  return std::string();
}

std::string Variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::string();
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, &value[0], size);
  // The first call's size counts the terminator and the second call's length does not. A length of
  // size or more means the value grew between the two calls.
  if (length == 0 || length >= size) return std::string();
  value.resize(length);
  return Narrow(value);
}

}  // namespace platform::wintext
