// JournalFile: the journal's lines read back. The records are flat and their
// fields known, so a small reader made for them reads a journal of a hundred
// thousand lines in a fraction of a second; anything that is not such a
// record ends up as a damaged entry, never as an exception.
#include "core/JournalFile.h"

#include <cstdio>

#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace fw {

namespace {

// A journal grows by a few hundred bytes a job: a file over this is not one.
constexpr std::size_t kMaxJournalSize = std::size_t{1} << 30;

// Encodes code as UTF-8 in one to four bytes, so U+20AC gives E2 82 AC; String hands it no value
// above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// -1 marks a character that is not a hex digit; both cases of a..f are accepted.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line's JSON; every call stays inside [at_, end_) and returns false on
// anything it does not expect.
class LineReader {
 public:
  // Reads one line without its terminator; at_ only ever moves forward.
  explicit LineReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // A line is a record only when its object is whole, nothing but blanks follows it, and both
  // command and result are present, even as null. Unknown keys are skipped, and a repeated key
  // overwrites the earlier value.
  bool Record(JournalEntry& entry) {
    bool sawCommand = false, sawResult = false;
    const bool whole = Object([&](const std::string& key) {
      if (key == "start") return TextOrNull(entry.start);
      if (key == "end") return TextOrNull(entry.end);
      if (key == "command") return sawCommand = TextOrNull(entry.command);
      if (key == "station") return TextOrNull(entry.station);
      if (key == "device_path") return TextOrNull(entry.devicePath);
      if (key == "device_before") return Identity(entry.before);
      if (key == "device_after") return Identity(entry.after);
      if (key == "result") return sawResult = TextOrNull(entry.result);
      if (key == "error") return TextOrNull(entry.error);
      if (key == "program_version") return TextOrNull(entry.programVersion);
      if (key == "firmware") return File(entry.firmwareFile, &entry.firmwareSize, entry.firmwareSha256);
      if (key == "backup") return File(entry.backupFile, nullptr, entry.backupSha256);
      if (key == "steps") return Steps(entry.steps);
      if (key == "resumes") return Resumes(entry);
      return SkipValue(0);
    });
    SkipBlanks();
    return whole && at_ == end_ && sawCommand && sawResult;
  }

 private:
  void SkipBlanks() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n')) ++at_;
  }
  // Blanks before c are skipped; on a mismatch nothing past them is consumed.
  bool Take(char c) {
    SkipBlanks();
    if (at_ < end_ && *at_ == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Skips no blanks itself; callers do that before it.
  bool Word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Exactly four hex digits, consumed only when all four are valid.
  bool Hex4(uint32_t& value) {
    if (end_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigit(at_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    at_ += 4;
    return true;
  }

  bool String(std::string& out) {
    out.clear();
    if (!Take('"')) return false;
    while (at_ < end_) {
      const char* run = at_;
      while (at_ < end_ && *at_ != '"' && *at_ != '\\') ++at_;
      out.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      if (*at_++ == '"') return true;
      if (at_ == end_) return false;
      const char escape = *at_++;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            uint32_t low = 0;
            if (end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u') {
              at_ += 2;
              if (!Hex4(low)) return false;
            }
            code = low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
          } else if (code >= 0xDC00 && code < 0xE000) {
            code = 0xFFFD;
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // Only unsigned decimal integers: no sign, fraction or exponent. The check rejects any value
  // past UINT64_MAX, so 18446744073709551616 fails the line instead of wrapping.
  bool Number(uint64_t& value) {
    SkipBlanks();
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    value = 0;
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
      const uint64_t digit = static_cast<uint64_t>(*at_ - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    return true;
  }

  // member is called with each key and must consume that key's value. An empty object is accepted;
  // a trailing comma fails, since String then meets '}'.
  template <typename Member>
  bool Object(Member member) {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    std::string key;
    do {
      if (!String(key) || !Take(':') || !member(key)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool Null() {
    SkipBlanks();
    return Word("null");
  }

  // null reads back as the empty string, the form the writer gives an empty text.
  bool TextOrNull(std::string& out) {
    if (Null()) {
      out.clear();
      return true;
    }
    return String(out);
  }

  // null leaves identity as it was; otherwise both keys must be there and fit a byte and a word,
  // or the line is damaged.
  bool Identity(std::optional<DeviceIdentity>& identity) {
    if (Null()) return true;
    DeviceIdentity value;
    uint64_t type = 0, version = 0;
    bool sawType = false, sawVersion = false;
    const bool whole = Object([&](const std::string& key) {
      if (key == "type") return sawType = Number(type);
      if (key == "version") return sawVersion = Number(version);
      return SkipValue(0);
    });
    if (!whole || !sawType || !sawVersion || type > 0xFF || version > 0xFFFF) return false;
    value.type = static_cast<int>(type);
    value.version = static_cast<int>(version);
    identity = value;
    return true;
  }

  // size is read only when the caller passes somewhere to keep it; otherwise the key is skipped
  // like any unknown one.
  bool File(std::string& name, uint64_t* size, std::string& sha256) {
    if (Null()) return true;
    std::string bytes;
    const bool whole = Object([&](const std::string& key) {
      if (key == "file") return String(name);
      if (key == "file_bytes") return String(bytes);
      if (key == "sha256") return TextOrNull(sha256);
      if (key == "size" && size != nullptr) return Number(*size);
      return SkipValue(0);
    });
    if (!whole) return false;
    // Applied after the whole object, so file_bytes wins over file in either key order; an odd
    // length or a non-hex digit damages the line, and "41ff" gives the bytes 0x41 0xFF.
    if (!bytes.empty()) {
      // The name's own bytes, which its JSON text could only approximate.
      if (bytes.size() % 2 != 0) return false;
      std::string exact;
      exact.reserve(bytes.size() / 2);
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const int high = HexDigit(bytes[i]), low = HexDigit(bytes[i + 1]);
        if (high < 0 || low < 0) return false;
        exact += static_cast<char>(high * 16 + low);
      }
      name = exact;
    }
    return true;
  }

  // Steps are appended in order with only step and outcome kept, so seconds and any other key are
  // skipped and read back as 0.
  bool Steps(std::vector<JournalStep>& steps) {
    if (Null()) return true;
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      JournalStep step;
      const bool whole = Object([&](const std::string& key) {
        if (key == "step") return String(step.name);
        if (key == "outcome") return String(step.outcome);
        return SkipValue(1);
      });
      if (!whole) return false;
      steps.push_back(std::move(step));
    } while (Take(','));
    return Take(']');
  }

  // The resumed backup's checksum goes into ignoredSha256_ and is dropped.
  bool Resumes(JournalEntry& entry) {
    if (Null()) return true;
    return Object([&](const std::string& key) {
      if (key == "start") return TextOrNull(entry.resumesStart);
      if (key == "backup") return File(entry.resumesBackup, nullptr, ignoredSha256_);
      return SkipValue(1);
    });
  }

  // Any value, not kept; nesting is bounded so that a hostile line cannot
  // exhaust the stack.
  bool SkipValue(int depth) {
    // More than 32 nested levels fail the line.
    if (depth > 32) return false;
    SkipBlanks();
    if (at_ == end_) return false;
    std::string ignored;
    switch (*at_) {
      case '"':
        return String(ignored);
      case '{':
        return Object([&](const std::string&) { return SkipValue(depth + 1); });
      case '[':
        ++at_;
        if (Take(']')) return true;
        do {
          if (!SkipValue(depth + 1)) return false;
        } while (Take(','));
        return Take(']');
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      // Numbers are only scanned, not checked: any run of digits, signs, points and e's passes,
      // and any other character fails the line.
      default: {
        const char* first = at_;
        while (at_ < end_ && ((*at_ >= '0' && *at_ <= '9') || *at_ == '-' || *at_ == '+' || *at_ == '.' ||
                              *at_ == 'e' || *at_ == 'E')) {
          ++at_;
        }
        return at_ != first;
      }
    }
  }

  const char* at_;
  const char* end_;
  // Receives the resumed backup's checksum, which no entry field keeps.
  std::string ignoredSha256_;
};

}  // namespace

// Lines are counted from 1 over blank ones too, so entry.line matches the file's own line; a last
// line without '\n' is read as well, and a final '\n' adds no entry.
std::vector<JournalEntry> ParseJournal(std::string_view text) {
  std::vector<JournalEntry> entries;
  // A guess of about 400 bytes a line, only to limit reallocations.
  entries.reserve(text.size() / 400 + 1);
  std::size_t from = 0;
  int number = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string_view::npos) to = text.size();
    std::string_view line = text.substr(from, to - from);
    from = to + 1;
    ++number;
    // A CRLF line ends like an LF one.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    JournalEntry entry;
    entry.line = number;
    if (!LineReader(line).Record(entry)) {
      // Fields read before the failure are dropped; only the line number and the raw text remain.
      entry = JournalEntry{};
      entry.line = number;
      entry.damaged = true;
      entry.raw = std::string(line);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A missing journal is an empty one, not an error.
std::vector<JournalEntry> ReadJournal(const std::string& path) {
  if (platform::KindOf(path) == platform::PathKind::kMissing) return {};
  std::vector<uint8_t> bytes;
  try {
    // Other Exceptions from the read are rethrown as FileException with the same message, so
    // callers see one type.
    bytes = platform::ReadWholeFile(path, kMaxJournalSize);
  } catch (const FileException&) {
    throw;
  } catch (const Exception& e) {
    throw FileException(e.Message());
  }
  return ParseJournal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// "—" stands for no identity; type 3 with version 0x4100 gives "0x03/0x4100".
std::string JournalIdentityText(const std::optional<DeviceIdentity>& identity) {
  if (!identity) return "—";
  char text[32];
  std::snprintf(text, sizeof text, "0x%02X/0x%04X", static_cast<unsigned>(identity->type) & 0xFFu,
                static_cast<unsigned>(identity->version) & 0xFFFFu);
  return text;
}

}  // namespace fw
