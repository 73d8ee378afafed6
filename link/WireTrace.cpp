#include "link/WireTrace.h"

#include <cstdio>

#include "platform/AppendFile.h"
#include "util/SafeText.h"

namespace fw {

namespace {

// Memory a trace may hold between flushes; a longer step writes early, before
// one of its requests, rather than growing without end.
constexpr std::size_t kFlushAt = 4u << 20;

const char* NameOf(FrameDirection direction) {
  switch (direction) {
    case FrameDirection::Request: return "request";
    case FrameDirection::Echo: return "echo";
    case FrameDirection::Reply: return "reply";
    case FrameDirection::Garbage: return "garbage";
  }
  return "?";
}

}  // namespace

// One record, one line: a port or file name from the OS may hold a newline
// or a terminal's escape, which the trace shows escaped.
TextWireTrace::TextWireTrace(std::string path, std::string station, Appender append)
    : path_(std::move(path)),
      station_(EscapeControls(station)),
      append_(append ? std::move(append) : Appender(platform::AppendToFile)) {}

TextWireTrace::~TextWireTrace() { Flush(); }

void TextWireTrace::Begin(uint32_t ms, const char* kind) {
  char head[64];
  const int n = std::snprintf(head, sizeof head, "%10lu ms ", static_cast<unsigned long>(ms));
  buffer_.append(head, static_cast<std::size_t>(n));
  buffer_ += station_;
  char name[16];
  const int k = std::snprintf(name, sizeof name, " %-8s", kind);
  buffer_.append(name, static_cast<std::size_t>(k));
}

void TextWireTrace::AppendHex(const uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    buffer_ += ' ';
    buffer_ += kDigits[bytes[i] >> 4];
    buffer_ += kDigits[bytes[i] & 0x0F];
  }
}

void TextWireTrace::Frame(uint32_t ms, FrameDirection direction, const uint8_t* bytes, std::size_t count) {
  Begin(ms, NameOf(direction));
  AppendHex(bytes, count);
  // Our own request has no first byte coming in; a frame read has.
  if (frameBegan_ && direction != FrameDirection::Request) {
    char first[48];
    const int n = std::snprintf(first, sizeof first, " (first byte at %lu ms)", static_cast<unsigned long>(frameBeganMs_));
    buffer_.append(first, static_cast<std::size_t>(n));
    frameBegan_ = false;
  }
  buffer_ += '\n';
}

void TextWireTrace::FrameBegins(uint32_t ms) {
  frameBeganMs_ = ms;
  frameBegan_ = true;
}

void TextWireTrace::Late(uint32_t ms, const uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  Begin(ms, "late");
  AppendHex(bytes, count);
  buffer_ += '\n';
}

void TextWireTrace::BeforeRequest() {
  if (buffer_.size() >= kFlushAt) Flush();
}

void TextWireTrace::Timeout(uint32_t ms, const std::string& text) {
  // A receive that fails with bytes in has reported them as garbage first.
  frameBegan_ = false;
  Begin(ms, "timeout");
  buffer_ += ' ' + EscapeControls(text) + '\n';
}

void TextWireTrace::Retry(uint32_t ms, int attempt, const std::string& reason) {
  Begin(ms, "retry");
  buffer_ += ' ' + std::to_string(attempt) + " after: " + EscapeControls(reason) + '\n';
}

void TextWireTrace::Purge(uint32_t ms, bool input) {
  Begin(ms, "purge");
  buffer_ += input ? " rx\n" : " tx\n";
}

void TextWireTrace::Note(uint32_t ms, const std::string& text) {
  Begin(ms, "--");
  buffer_ += ' ' + EscapeControls(text) + '\n';
}

int TextWireTrace::Flush() {
  if (buffer_.empty()) return 0;
  const int error = append_(path_, buffer_);
  buffer_.clear();
  return error;
}

}  // namespace fw
