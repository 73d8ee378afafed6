#include "util/IniStore.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "util/Helpers.h"

namespace fw {

namespace {

// What a store file holds when this program creates it.
constexpr char kNewFileText[] = " \r\n";

// A settings file is a few hundred bytes. Anything far larger is not ours to
// load into memory or to rewrite: reads give their defaults, writes are
// dropped, the file stays as it is.
constexpr size_t kMaxFileSize = 16u << 20;

// ---------------------------------------------------------------- file access

enum class LoadResult { kOk, kMissing, kUnusable };

LoadResult LoadFile(const std::string& path, std::string& text) {
  text.clear();
  if (platform::KindOf(path) == platform::PathKind::kMissing) return LoadResult::kMissing;
  try {
    const std::vector<uint8_t> bytes = platform::ReadWholeFile(path, kMaxFileSize);
    text.assign(bytes.begin(), bytes.end());
    return LoadResult::kOk;
  } catch (const Exception&) {
    return LoadResult::kUnusable;
  }
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// True when path names a regular file afterwards.
bool CreateIfMissing(const std::string& path) {
  const platform::PathKind kind = platform::KindOf(path);
  if (kind != platform::PathKind::kMissing) return kind == platform::PathKind::kFile;
  platform::MakeFolders(platform::FolderOf(path));
  if (platform::CreateNewFile(path, Bytes(kNewFileText))) return true;
  // Another copy of the program may have made it in the meantime.
  return platform::KindOf(path) == platform::PathKind::kFile;
}

// Replaces the whole file atomically. When the folder refuses new files but
// the file itself is writable, it is rewritten in place as the only way left.
// A file this user may not write stays as it is. Failures are silent, as
// profile writes are.
void ReplaceFile(const std::string& path, const std::string& text) {
  try {
    platform::WriteFileAtomically(path, Bytes(text));
  } catch (const Exception&) {
    if (platform::IsWritableFile(path) && !platform::IsWritableFolder(platform::FolderOf(path))) {
      platform::OverwriteInPlace(path, Bytes(text));
    }
  }
}

// --------------------------------------------------------------- ini parsing

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

struct ParsedLine {
  LineKind kind = LineKind::kBlank;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
};

// The file as lines, each keeping its own line end ("\r\n", "\n", or none for
// a last line without one), so that a rewrite changes only the lines it means
// to change.
struct IniText {
  std::vector<std::string> raw;
  std::vector<ParsedLine> parsed;
  std::string lineEnd = "\r\n";  // for lines this program adds
};

ParsedLine ParseLine(const std::string& rawLine) {
  std::string content = rawLine;
  if (!content.empty() && content.back() == '\n') content.pop_back();
  const std::string text = Trim(content);
  ParsedLine line;
  if (text.empty()) return line;
  if (text[0] == ';') {
    line.kind = LineKind::kComment;
  } else if (text[0] == '[') {
    line.kind = LineKind::kSection;
    const size_t close = text.find(']');
    line.name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  } else {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      line.kind = LineKind::kOther;
    } else {
      line.kind = LineKind::kKey;
      line.name = Trim(text.substr(0, equals));
      line.value = Trim(text.substr(equals + 1));
    }
  }
  return line;
}

IniText Parse(const std::string& text) {
  IniText ini;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    const size_t end = newline == std::string::npos ? text.size() : newline + 1;
    ini.raw.push_back(text.substr(start, end - start));
    start = end;
  }
  const size_t firstNewline = text.find('\n');
  if (firstNewline != std::string::npos) ini.lineEnd = (firstNewline > 0 && text[firstNewline - 1] == '\r') ? "\r\n" : "\n";
  ini.parsed.reserve(ini.raw.size());
  for (const std::string& line : ini.raw) ini.parsed.push_back(ParseLine(line));
  return ini;
}

std::string Join(const IniText& ini) {
  std::string text;
  for (const std::string& line : ini.raw) text += line;
  return text;
}

constexpr size_t kNone = static_cast<size_t>(-1);

// The first section of that name (later ones of the same name are not seen,
// as with the system's profile functions): its header line and the index one
// past its last line.
struct SectionRange {
  size_t header = kNone;
  size_t end = kNone;
};

SectionRange FindSection(const IniText& ini, const std::string& section) {
  SectionRange range;
  for (size_t i = 0; i < ini.parsed.size(); ++i) {
    if (ini.parsed[i].kind != LineKind::kSection) continue;
    if (range.header != kNone) {
      range.end = i;
      return range;
    }
    if (SameName(ini.parsed[i].name, section)) range.header = i;
  }
  if (range.header != kNone) range.end = ini.parsed.size();
  return range;
}

size_t FindKey(const IniText& ini, const SectionRange& range, const std::string& key) {
  if (range.header == kNone) return kNone;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    if (ini.parsed[i].kind == LineKind::kKey && SameName(ini.parsed[i].name, key)) return i;
  }
  return kNone;
}

// Line breaks and NUL bytes cannot be part of a line of the file.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return line;
}

void EndLastLine(IniText& ini) {
  if (!ini.raw.empty() && (ini.raw.back().empty() || ini.raw.back().back() != '\n')) ini.raw.back() += ini.lineEnd;
}

// Decimal integer with an optional sign and nothing else; false when the text
// is not one or does not fit into int.
bool ParseInteger(const std::string& text, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
  }
  const long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT_MAX || signedValue < INT_MIN) return false;
  value = static_cast<int>(signedValue);
  return true;
}

}  // namespace

// -------------------------------------------------------------------- store

TMIniFile::TMIniFile() {
  const std::string executable = ExecutablePath();
  if (executable.empty()) throw Exception("Не удалось определить путь к программе, файл настроек не открыт");
  const std::string configHome = ConfigHome();
  path_ = PathFor(executable, configHome);
  const std::string beside = IniPathFor(executable);
  if (CreateStore(path_, path_ == beside ? std::string() : beside)) return;
  // The folder looked usable but refused the file (some file systems allow
  // more to access() than to open()): the per-user folder is the second try.
  const std::string fallback = FallbackPathFor(executable, configHome);
  if (!fallback.empty() && fallback != path_ && CreateIfMissing(fallback)) {
    path_ = fallback;
    return;
  }
  throw Exception("Не удалось создать файл настроек " + path_);
}

TMIniFile::TMIniFile(const std::string& path) : path_(path) {
  if (!CreateIfMissing(path_)) throw Exception("Не удалось создать файл настроек " + path_);
}

bool TMIniFile::CreateStore(const std::string& path, const std::string& seedFrom) {
  const bool existed = platform::KindOf(path) != platform::PathKind::kMissing;
  if (!CreateIfMissing(path)) return false;
  if (existed || seedFrom.empty()) return true;
  std::string text;
  if (LoadFile(seedFrom, text) == LoadResult::kOk && !text.empty()) ReplaceFile(path, text);
  return true;
}

std::string TMIniFile::DefaultPath() { return PathFor(ExecutablePath(), ConfigHome()); }

std::string TMIniFile::ConfigHome() {
  // Relative values of XDG_CONFIG_HOME are invalid and are to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = platform::HomeFolder();
  return home.empty() ? std::string() : platform::JoinPath(home, ".config");
}

std::string TMIniFile::IniPathFor(const std::string& executablePath) {
  if (executablePath.empty()) return std::string();
  const std::string stem = platform::StemOf(executablePath) + ".ini";
  if (executablePath.find('/') == std::string::npos) return stem;
  return platform::JoinPath(platform::FolderOf(executablePath), stem);
}

std::string TMIniFile::FallbackPathFor(const std::string& executablePath, const std::string& configHome) {
  if (executablePath.empty() || configHome.empty()) return std::string();
  const std::string stem = platform::StemOf(executablePath);
  if (stem.empty()) return std::string();
  return platform::JoinPath(platform::JoinPath(configHome, stem), stem + ".ini");
}

std::string TMIniFile::PathFor(const std::string& executablePath, const std::string& configHome) {
  const std::string beside = IniPathFor(executablePath);
  if (beside.empty()) return std::string();
  if (platform::IsWritableFolder(platform::FolderOf(beside)) || platform::IsWritableFile(beside)) return beside;
  const std::string fallback = FallbackPathFor(executablePath, configHome);
  return fallback.empty() ? beside : fallback;
}

bool TMIniFile::Lookup(const std::string& section, const std::string& key, std::string& value) const {
  std::string text;
  if (LoadFile(path_, text) != LoadResult::kOk) return false;
  const IniText ini = Parse(text);
  const size_t line = FindKey(ini, FindSection(ini, section), key);
  if (line == kNone) return false;
  value = ini.parsed[line].value;
  return true;
}

int TMIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  std::string text;
  int value = 0;
  if (!Lookup(section, key, text)) return def;
  // A number is read from the same text ReadString gives, quotes removed.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  if (!ParseInteger(text, value)) return def;
  return value;
}

bool TMIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::string TMIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  std::string value;
  if (!Lookup(section, key, value)) return def;
  // Callers get a C-style text, as from the system's profile functions.
  const size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::vector<std::string> TMIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  std::string text;
  if (LoadFile(path_, text) != LoadResult::kOk) return keys;
  const IniText ini = Parse(text);
  const SectionRange range = FindSection(ini, section);
  if (range.header == kNone) return keys;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    if (ini.parsed[i].kind != LineKind::kKey) continue;
    bool seen = false;
    for (const std::string& key : keys) seen = seen || SameName(key, ini.parsed[i].name);
    if (!seen) keys.push_back(ini.parsed[i].name);
  }
  return keys;
}

void TMIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  const std::string sectionName = Trim(OneLine(section));
  const std::string keyName = Trim(OneLine(key));
  if (sectionName.empty() || keyName.empty()) return;

  std::string text;
  const LoadResult loaded = LoadFile(path_, text);
  if (loaded == LoadResult::kUnusable) return;
  IniText ini = Parse(text);

  const SectionRange range = FindSection(ini, sectionName);
  const size_t keyLine = FindKey(ini, range, keyName);
  if (keyLine != kNone) {
    // The key keeps its spelling and its line keeps its line end.
    std::string& raw = ini.raw[keyLine];
    std::string ending;
    if (!raw.empty() && raw.back() == '\n') ending = (raw.size() >= 2 && raw[raw.size() - 2] == '\r') ? "\r\n" : "\n";
    raw = ini.parsed[keyLine].name + "=" + OneLine(value) + ending;
  } else if (range.header != kNone) {
    // After the section's last key, so that the blank lines and a comment
    // that lead into the next section stay in front of it.
    size_t after = range.header;
    for (size_t i = range.header + 1; i < range.end; ++i) {
      if (ini.parsed[i].kind == LineKind::kKey || ini.parsed[i].kind == LineKind::kOther) after = i;
    }
    if (ini.raw[after].empty() || ini.raw[after].back() != '\n') ini.raw[after] += ini.lineEnd;
    ini.raw.insert(ini.raw.begin() + static_cast<std::ptrdiff_t>(after + 1), keyName + "=" + OneLine(value) + ini.lineEnd);
  } else {
    EndLastLine(ini);
    bool hasContent = false;
    for (const ParsedLine& line : ini.parsed) hasContent = hasContent || line.kind != LineKind::kBlank;
    if (hasContent && ini.parsed.back().kind != LineKind::kBlank) ini.raw.push_back(ini.lineEnd);
    ini.raw.push_back("[" + sectionName + "]" + ini.lineEnd);
    ini.raw.push_back(keyName + "=" + OneLine(value) + ini.lineEnd);
  }
  ReplaceFile(path_, Join(ini));
}

void TMIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TMIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TMIniFile::ReadFormPlacement(const std::string& section, PlacementTarget& window) const {
  const int state = ReadInteger(section, "State", window.WindowState());
  // Only the three window states exist; anything else in the file is ignored.
  if (state >= 0 && state <= 2) window.SetWindowState(state);
  if (window.WindowState() == 2) return;

  window.SetLeft(ReadInteger(section, "Left", window.Left()));
  if (window.Left() < 0) window.SetLeft(0);
  window.SetTop(ReadInteger(section, "Top", window.Top()));
  if (window.Top() < 0) window.SetTop(0);

  if (!window.Resizable()) return;
  window.SetWidth(ReadInteger(section, "Width", window.Width()));
  if (window.Width() < 0) window.SetWidth(100);
  window.SetHeight(ReadInteger(section, "Height", window.Height()));
  if (window.Height() < 0) window.SetHeight(100);
}

void TMIniFile::WriteFormPlacement(const std::string& section, const PlacementTarget& window) {
  WriteInteger(section, "State", window.WindowState());
  WriteInteger(section, "Left", window.Left());
  WriteInteger(section, "Top", window.Top());
  WriteInteger(section, "Width", window.Width());
  WriteInteger(section, "Height", window.Height());
}

}  // namespace fw
