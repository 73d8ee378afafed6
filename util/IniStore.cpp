#include "util/IniStore.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <utility>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/ProgramFolder.h"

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

enum class LineKind { kComment, kSection, kKey, kOther };

// One line of the file that is not blank, as offsets into the file's text, so
// that the index of a file of many short lines costs a few words a line and
// none for a blank one. A file is at most kMaxFileSize bytes.
struct IndexedLine {
  LineKind kind = LineKind::kOther;
  uint32_t begin = 0, end = 0;            // the raw line, its line end included
  uint32_t nameBegin = 0, nameEnd = 0;    // section or key name, trimmed
  uint32_t valueBegin = 0, valueEnd = 0;  // key value, trimmed
};

static_assert(kMaxFileSize <= UINT32_MAX, "offsets of a file of the largest size fit");

struct IniIndex {
  std::vector<IndexedLine> lines;  // the lines that are not blank, in order
  std::string lineEnd = "\r\n";    // for lines this program adds
  bool lastLineBlank = true;       // the file's last line (if any) is blank
};

void TrimRange(const std::string& text, size_t& begin, size_t& end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
}

IniIndex Index(const std::string& text) {
  IniIndex index;
  const size_t firstNewline = text.find('\n');
  if (firstNewline != std::string::npos) {
    index.lineEnd = (firstNewline > 0 && text[firstNewline - 1] == '\r') ? "\r\n" : "\n";
  }
  // Counted first, so that the index is allocated once at its exact size:
  // growing it by doubling would cost up to three times as much at its peak.
  size_t nonBlank = 0;
  bool blank = true;
  for (const char c : text) {
    if (c == '\n') {
      blank = true;
    } else if (blank && !IsBlank(c)) {
      blank = false;
      ++nonBlank;
    }
  }
  index.lines.reserve(nonBlank);
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    const size_t contentEnd = newline == std::string::npos ? text.size() : newline;
    const size_t end = newline == std::string::npos ? text.size() : newline + 1;
    size_t b = start;
    size_t e = contentEnd;
    TrimRange(text, b, e);
    index.lastLineBlank = b == e;
    if (b != e) {
      IndexedLine line;
      line.begin = static_cast<uint32_t>(start);
      line.end = static_cast<uint32_t>(end);
      if (text[b] == ';') {
        line.kind = LineKind::kComment;
      } else if (text[b] == '[') {
        line.kind = LineKind::kSection;
        const size_t close = text.find(']', b);
        size_t nb = b + 1;
        size_t ne = (close == std::string::npos || close >= e) ? e : close;
        TrimRange(text, nb, ne);
        line.nameBegin = static_cast<uint32_t>(nb);
        line.nameEnd = static_cast<uint32_t>(ne);
      } else {
        const size_t equals = text.find('=', b);
        if (equals == std::string::npos || equals >= e) {
          line.kind = LineKind::kOther;
        } else {
          line.kind = LineKind::kKey;
          size_t nb = b, ne = equals, vb = equals + 1, ve = e;
          TrimRange(text, nb, ne);
          TrimRange(text, vb, ve);
          line.nameBegin = static_cast<uint32_t>(nb);
          line.nameEnd = static_cast<uint32_t>(ne);
          line.valueBegin = static_cast<uint32_t>(vb);
          line.valueEnd = static_cast<uint32_t>(ve);
        }
      }
      index.lines.push_back(line);
    }
    start = end;
  }
  return index;
}

std::string NameText(const std::string& text, const IndexedLine& line) {
  return text.substr(line.nameBegin, line.nameEnd - line.nameBegin);
}

std::string ValueText(const std::string& text, const IndexedLine& line) {
  return text.substr(line.valueBegin, line.valueEnd - line.valueBegin);
}

bool HasName(const std::string& text, const IndexedLine& line, const std::string& name) {
  if (line.nameEnd - line.nameBegin != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (LowerAscii(text[line.nameBegin + i]) != LowerAscii(name[i])) return false;
  }
  return true;
}

constexpr size_t kNone = static_cast<size_t>(-1);

// The first section of that name (later ones of the same name are not seen,
// as with the system's profile functions): its header line and the index one
// past its last line, both in IniIndex::lines.
struct SectionRange {
  size_t header = kNone;
  size_t end = kNone;
};

SectionRange FindSection(const std::string& text, const IniIndex& index, const std::string& section) {
  SectionRange range;
  for (size_t i = 0; i < index.lines.size(); ++i) {
    if (index.lines[i].kind != LineKind::kSection) continue;
    if (range.header != kNone) {
      range.end = i;
      return range;
    }
    if (HasName(text, index.lines[i], section)) range.header = i;
  }
  if (range.header != kNone) range.end = index.lines.size();
  return range;
}

size_t FindKey(const std::string& text, const IniIndex& index, const SectionRange& range, const std::string& key) {
  if (range.header == kNone) return kNone;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    if (index.lines[i].kind == LineKind::kKey && HasName(text, index.lines[i], key)) return i;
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

std::string LowerName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = LowerAscii(c);
  return lower;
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

// The file as last read, and its index: kept while the file's stamp stays
// the same, so that a run of lookups reads and indexes the file once while a
// hand edit (or another copy's write) is still seen at the next access.
struct IniStore::Snapshot {
  platform::FileStamp stamp;
  LoadResult result = LoadResult::kMissing;
  std::string text;
  IniIndex index;
};

std::shared_ptr<const IniStore::Snapshot> IniStore::Load() const {
  const platform::FileStamp stamp = platform::StampOf(path_);
  if (snapshot_ && stamp.exists && snapshot_->stamp == stamp) return snapshot_;
  auto fresh = std::make_shared<Snapshot>();
  fresh->stamp = stamp;
  fresh->result = LoadFile(path_, fresh->text);
  if (fresh->result == LoadResult::kOk) fresh->index = Index(fresh->text);
  snapshot_ = fresh;
  return snapshot_;
}

bool IniStore::Unreadable() const { return Load()->result == LoadResult::kUnusable; }

// -------------------------------------------------------------------- store

IniStore::IniStore() {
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

IniStore::IniStore(const std::string& path) : path_(path) {
  if (!CreateIfMissing(path_)) throw Exception("Не удалось создать файл настроек " + path_);
}

IniStore::IniStore(const std::string& path, ReadOnly) : path_(path), readOnly_(true) {}

bool IniStore::CreateStore(const std::string& path, const std::string& seedFrom) {
  const bool existed = platform::KindOf(path) != platform::PathKind::kMissing;
  if (!CreateIfMissing(path)) return false;
  if (existed || seedFrom.empty()) return true;
  std::string text;
  if (LoadFile(seedFrom, text) == LoadResult::kOk && !text.empty()) ReplaceFile(path, text);
  return true;
}

std::string IniStore::DefaultPath() { return PathFor(ExecutablePath(), ConfigHome()); }

// $XDG_CONFIG_HOME or ~/.config on Linux, %APPDATA% on Windows.
std::string IniStore::ConfigHome() { return platform::UserConfigHome(); }

std::string IniStore::IniPathFor(const std::string& executablePath) {
  if (executablePath.empty()) return std::string();
  const std::string stem = platform::StemOf(executablePath) + ".ini";
  if (platform::NameOf(executablePath) == executablePath) return stem;
  return platform::JoinPath(platform::FolderOf(executablePath), stem);
}

std::string IniStore::FallbackPathFor(const std::string& executablePath, const std::string& configHome) {
  if (executablePath.empty() || configHome.empty()) return std::string();
  const std::string stem = platform::StemOf(executablePath);
  if (stem.empty()) return std::string();
  return platform::JoinPath(platform::JoinPath(configHome, stem), stem + ".ini");
}

std::string IniStore::PathFor(const std::string& executablePath, const std::string& configHome) {
  const std::string beside = IniPathFor(executablePath);
  if (beside.empty()) return std::string();
  if (platform::IsWritableFolder(platform::FolderOf(beside)) || platform::IsWritableFile(beside)) return beside;
  const std::string fallback = FallbackPathFor(executablePath, configHome);
  return fallback.empty() ? beside : fallback;
}

bool IniStore::Lookup(const std::string& section, const std::string& key, std::string& value) const {
  const std::shared_ptr<const Snapshot> file = Load();
  if (file->result != LoadResult::kOk) return false;
  const size_t line = FindKey(file->text, file->index, FindSection(file->text, file->index, section), key);
  if (line == kNone) return false;
  value = ValueText(file->text, file->index.lines[line]);
  return true;
}

int IniStore::ReadInteger(const std::string& section, const std::string& key, int def) const {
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

bool IniStore::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::string IniStore::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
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

std::vector<std::string> IniStore::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  const std::shared_ptr<const Snapshot> file = Load();
  if (file->result != LoadResult::kOk) return keys;
  const SectionRange range = FindSection(file->text, file->index, section);
  if (range.header == kNone) return keys;
  std::unordered_set<std::string> seen;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    const IndexedLine& line = file->index.lines[i];
    if (line.kind != LineKind::kKey) continue;
    std::string name = NameText(file->text, line);
    if (seen.insert(LowerName(name)).second) keys.push_back(std::move(name));
  }
  return keys;
}

void IniStore::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (readOnly_) return;
  const std::string sectionName = Trim(OneLine(section));
  const std::string keyName = Trim(OneLine(key));
  if (sectionName.empty() || keyName.empty()) return;

  const std::shared_ptr<const Snapshot> file = Load();
  if (file->result == LoadResult::kUnusable) return;
  const std::string& text = file->text;
  const IniIndex& index = file->index;

  std::string updated;
  const SectionRange range = FindSection(text, index, sectionName);
  const size_t keyLine = FindKey(text, index, range, keyName);
  if (keyLine != kNone) {
    // The key keeps its spelling and its line keeps its line end.
    const IndexedLine& line = index.lines[keyLine];
    std::string ending;
    if (text[line.end - 1] == '\n') ending = (line.end - line.begin >= 2 && text[line.end - 2] == '\r') ? "\r\n" : "\n";
    updated = text.substr(0, line.begin) + NameText(text, line) + "=" + OneLine(value) + ending + text.substr(line.end);
  } else if (range.header != kNone) {
    // After the section's last key, so that the blank lines and a comment
    // that lead into the next section stay in front of it.
    size_t after = range.header;
    for (size_t i = range.header + 1; i < range.end; ++i) {
      if (index.lines[i].kind == LineKind::kKey || index.lines[i].kind == LineKind::kOther) after = i;
    }
    const size_t at = index.lines[after].end;
    const std::string lead = text[at - 1] == '\n' ? std::string() : index.lineEnd;
    updated = text.substr(0, at) + lead + keyName + "=" + OneLine(value) + index.lineEnd + text.substr(at);
  } else {
    updated = text;
    if (!updated.empty() && updated.back() != '\n') updated += index.lineEnd;
    if (!index.lines.empty() && !index.lastLineBlank) updated += index.lineEnd;
    updated += "[" + sectionName + "]" + index.lineEnd;
    updated += keyName + "=" + OneLine(value) + index.lineEnd;
  }
  ReplaceFile(path_, updated);
  // A rewrite in place can keep the file's size, inode and (within one clock
  // tick) its times: the next access must read it, not trust the stamp.
  snapshot_.reset();
}

void IniStore::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniStore::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

}  // namespace fw
