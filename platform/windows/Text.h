#pragma once
// UTF-8 inside the program, UTF-16 at every Win32 call. Internal to the
// Windows files of platform/.
#include <string>

namespace platform::wintext {

// Invalid UTF-8 becomes U+FFFD rather than cutting the text short.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The system's own words for a Win32 error code, in Russian where that
// language is installed, else (unless russianOnly) in the user's language; no
// trailing new line or full stop. Empty when the system has no such text.
std::string SystemMessage(unsigned long code, bool russianOnly = false);

// A Win32 error code as the file layer reports it: the errno value of the
// same meaning where there is one, else the code's negative.
int FileLayerError(unsigned long code);

// An environment variable's value in UTF-8; empty when it is not set.
std::string Variable(const wchar_t* name);

}  // namespace platform::wintext
