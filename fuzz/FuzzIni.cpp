// The ini reader over any file content: reads never fail or run past the
// text, and a value written through the store reads back as written (line
// breaks become spaces, surrounding blanks are trimmed).
//
// Input: the file's text. The section and key looked up are taken from its
// first line, so the fuzzer can reach names that are present in the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "util/IniStore.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string StorePath() {
  static const std::string path = [] {
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(shm) + "/fws-fuzz-ini-" + std::to_string(getpid()) + ".ini";
  }();
  return path;
}

std::string Trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = StorePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Names from the first line: "section=key".
  const std::size_t eol = text.find('\n');
  const std::string first = text.substr(0, eol == std::string::npos ? std::string::npos : eol);
  const std::size_t eq = first.find('=');
  const std::string section = eq == std::string::npos ? first : first.substr(0, eq);
  const std::string key = eq == std::string::npos ? std::string("Port") : first.substr(eq + 1);
  try {
    fw::IniStore store(path);
    store.ReadString(section, key, "default");
    store.ReadInteger(section, key, -7);
    store.ReadBool(section, key, true);
    store.ReadSection(section);
    store.ReadInteger("RS232", "Port", 0);
    store.ReadString("MainWindow", "State", std::string());

    // A value written under simple names reads back as written: line breaks
    // and NUL bytes become spaces, surrounding blanks go. A value in one pair
    // of quotes loses them on reading, so it is not compared.
    std::string value = text.substr(0, 40);
    store.WriteString("Fuzz", "Value", value);
    for (char& c : value)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const std::string want = Trimmed(value);
    const std::string back = store.ReadString("Fuzz", "Value", "\x01missing");
    const bool quoted = want.size() >= 2 && (want.front() == '"' || want.front() == '\'') && want.back() == want.front();
    if (!quoted) Require(back == want);
    store.WriteInteger("Fuzz", "Number", 12345);
    Require(store.ReadInteger("Fuzz", "Number", 0) == 12345);
  } catch (const fw::Exception&) {
    // A store that cannot be written is reported this way; nothing else is expected.
  }
  std::remove(path.c_str());
  return 0;
}
