// TraceReader: the text of link/WireTrace.h's TextWireTrace, line by line.
#include "sim/TraceReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace sim {

namespace {

// The words that can name a record's kind; a line whose words after the time match none of these
// is passed over whole.
const char* const kKinds[] = {"request", "echo", "reply", "garbage", "timeout", "retry", "purge", "late", "--"};

bool IsKind(const std::string& word) {
  return std::find(std::begin(kKinds), std::end(kKinds), word) != std::end(kKinds);
}

// The frame kinds: their payload is bytes in hex.
bool CarriesBytes(const std::string& kind) {
  return kind == "request" || kind == "echo" || kind == "reply" || kind == "garbage" || kind == "late";
}

// Every format error names the 1-based line it was found on.
[[noreturn]] void Fail(std::size_t line, const std::string& what) {
  throw TraceFormatError("строка " + std::to_string(line) + ": " + what);
}

// Reads decimal digits from `at`, moving `at` past them; fails when no digit is there or the value
// would pass 32 bits. For example, "120 ms" read from 0 gives 120 and leaves `at` at 3, on the
// space.
bool ReadNumber(const std::string& text, std::size_t& at, uint32_t& out) {
  const std::size_t from = at;
  unsigned long long value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    if (value > 0xFFFFFFFFull) return false;
    ++at;
  }
  out = static_cast<uint32_t>(value);
  return at > from;
}

// Either case is accepted; -1 marks a character that is not a hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TraceReader::TraceReader(std::istream& in) {
  std::string text;
  std::size_t lineNo = 0;
  while (std::getline(in, text)) {
    ++lineNo;
    // A trailing CR is cut first, so a line holding only spaces and a CR counts as blank too.
    if (!text.empty() && text.back() == '\r') text.pop_back();  // written on Windows
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    Record r{lineNo, 0, {}, {}, {}, false, 0};
    std::size_t at = text.find_first_not_of(' ');
    // The record must open with the time followed by exactly " ms "; after the step below, `at`
    // points at the station's name.
    if (!ReadNumber(text, at, r.ms) || text.compare(at, 4, " ms ") != 0) Fail(lineNo, "нет времени «N ms»");
    at += 4;
    // The station's name may hold spaces; the kind is the first known word
    // after one.
    std::size_t kindAt = std::string::npos;
    // Each word that follows a space is tried in turn, and the earliest known kind ends the name.
    // For "12 ms COM 3 reply 06 F4", the word "3" is not a kind but "reply" is, so the station is
    // "COM 3".
    for (std::size_t space = text.find(' ', at); space != std::string::npos; space = text.find(' ', space + 1)) {
      const std::size_t end = text.find(' ', space + 1);
      if (IsKind(text.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1))) {
        kindAt = space + 1;
        break;
      }
    }
    // Such a line is skipped, but it still counts toward the line numbers of later records.
    if (kindAt == std::string::npos) continue;  // a kind of record this reader does not know
    r.station = text.substr(at, kindAt - 1 - at);
    const std::size_t kindEnd = std::min(text.find(' ', kindAt), text.size());
    r.kind = text.substr(kindAt, kindEnd - kindAt);
    // The payload is two-digit hex bytes separated by spaces. A "(first byte at N ms)" note ends
    // the list and gives the time the first byte arrived.
    if (CarriesBytes(r.kind)) {
      std::size_t p = kindEnd;
      for (;;) {
        p = text.find_first_not_of(' ', p);
        if (p == std::string::npos) break;
        if (text[p] == '(') {
          const std::string kFirst = "(first byte at ";
          std::size_t q = p + kFirst.size();
          if (text.compare(p, kFirst.size(), kFirst) != 0 || !ReadNumber(text, q, r.firstByteMs) ||
              text.compare(q, 4, " ms)") != 0)
            Fail(lineNo, "не читается: " + text.substr(p));
          r.hasFirstByte = true;
          break;
        }
        const int high = HexDigit(text[p]);
        const int low = p + 1 < text.size() ? HexDigit(text[p + 1]) : -1;
        // Each digit pair must end the line or be followed by a space, so "0A1" is refused.
        if (high < 0 || low < 0 || (p + 2 < text.size() && text[p + 2] != ' '))
          Fail(lineNo, "не байт: " + text.substr(p, text.find(' ', p) - p));
        r.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        p += 2;
      }
      // Only a late record may carry no bytes.
      if (r.bytes.empty() && r.kind != "late") Fail(lineNo, "кадр без байтов");
    }
    // Stations are kept once each, in the order they first appear.
    if (std::find(stations_.begin(), stations_.end(), r.station) == stations_.end()) stations_.push_back(r.station);
    records_.push_back(std::move(r));
  }
}

std::vector<TracedExchange> TraceReader::Exchanges(const std::string& station) const {
  std::string name = station;
  if (name.empty()) {
    if (stations_.size() > 1) {
      std::string list;
      for (const std::string& s : stations_) list += "\n  " + s;
      throw TraceFormatError("в записи несколько мест, выберите одно (--station):" + list);
    }
    // With no stations at all the name stays empty, no record matches it, and the result is empty.
    if (!stations_.empty()) name = stations_.front();
  } else if (std::find(stations_.begin(), stations_.end(), name) == stations_.end()) {
    throw TraceFormatError("в записи нет места " + name);
  }

  std::vector<TracedExchange> out;
  // When the device side was last heard from, or the program last gave up
  // waiting for it: late bytes came after that.
  uint32_t lastMs = 0;
  for (const Record& r : records_) {
    if (r.station != name) continue;
    if (r.kind == "request") {
      out.push_back(TracedExchange{r.line, r.ms, r.bytes, {}, false});
      lastMs = r.ms;
      continue;
    }
    // Whatever came before the first request was purged unread by it.
    if (out.empty()) continue;
    TracedExchange& exchange = out.back();
    if (r.kind == "echo" || r.kind == "reply" || r.kind == "garbage") {
      // A noted first-byte time is used in place of the record's own time; afterMs is counted from
      // the request's time.
      const uint32_t began = r.hasFirstByte ? r.firstByteMs : r.ms;
      exchange.answers.push_back(TracedBytes{began - exchange.atMs, r.bytes});
      if (r.kind == "echo") exchange.echoed = true;
      lastMs = r.ms;
    } else if (r.kind == "late" && !r.bytes.empty()) {
      // They came some time between the end of the receive and the purge
      // that found them: halfway stands for it.
      const uint32_t came = lastMs + (r.ms - lastMs) / 2;
      exchange.answers.push_back(TracedBytes{came - exchange.atMs, r.bytes});
    } else if (r.kind == "timeout" || r.kind == "retry") {
      lastMs = r.ms;
    }
  }
  // Halfway times can fall before answers listed earlier in the file. The stable sort orders by
  // afterMs and keeps file order among equal times.
  for (TracedExchange& exchange : out)
    std::stable_sort(exchange.answers.begin(), exchange.answers.end(),
                     [](const TracedBytes& a, const TracedBytes& b) { return a.afterMs < b.afterMs; });
  return out;
}

}  // namespace sim
