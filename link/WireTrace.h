#pragma once
// WireTrace: what a link saw on its line, frame by frame, for a support
// engineer reading a trace after a failure in the field.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fw {

enum class FrameDirection {
  Request,  // written to the port
  Echo,     // our own request read back on an RS485 line
  Reply,    // a frame from the device that passed its checks
  Garbage,  // bytes read that made no good frame (cut short, bad checksum)
};

// The link calls these on its own thread, between reads and writes of the
// port, so an implementation only records (no I/O): the port's timing stays
// as it is without a trace. `ms` is the link clock's monotonic tick.
class WireTrace {
 public:
  virtual ~WireTrace() = default;
  virtual void Frame(uint32_t ms, FrameDirection direction, const uint8_t* bytes, std::size_t count) = 0;
  // A receive that ended without a frame, with the link's text for it.
  virtual void Timeout(uint32_t ms, const std::string& text) = 0;
  // Attempt `attempt` (2 or 3) of an exchange follows a failed one.
  virtual void Retry(uint32_t ms, int attempt, const std::string& reason) = 0;
  // The driver's receive (input) or transmit queue emptied.
  virtual void Purge(uint32_t ms, bool input) = 0;
  // A request is about to be written and nothing is on its way: the one
  // moment of an exchange where a recorder may take its time (write a file).
  virtual void BeforeRequest() {}
  // The first byte of the frame the next Frame or Timeout reports came in at
  // ms: a reply's delay, apart from its time on the line and any stall.
  virtual void FrameBegins(uint32_t ms) { (void)ms; }
  // Bytes found unread just before a purge: they came after the receive
  // that waited for them had ended (a reply later than its time-out).
  virtual void Late(uint32_t ms, const uint8_t* bytes, std::size_t count) {
    (void)ms, (void)bytes, (void)count;
  }
};

// Records into memory as text lines; Flush appends them to a file, which the
// caller does at the end of each step and on failure. Several recorders may
// share one file (several stations): lines carry the station's name, and
// every flush is one append.
//
//      1234567 ms COM3 request  06 F4 01 00 01 04
//      1234570 ms COM3 echo     06 F4 01 00 01 04 (first byte at 1234569 ms)
//      1234575 ms COM3 reply    09 F4 01 00 00 0A 00 41 C5 (first byte at 1234574 ms)
//      1234675 ms COM3 timeout  Нет связи с устройством
//      1234725 ms COM3 retry    2 after: Нет связи с устройством
//      1234725 ms COM3 late     09 F4 01 00 00 0A 00 41 C5
//      1234725 ms COM3 purge    rx
//
// A frame's line is stamped when the frame was done (or given up), and says
// when its first byte came, if it came; traces written before that was
// recorded lack the parenthesis. `late` lines were added at the same time.
class TextWireTrace : public WireTrace {
 public:
  // Appends data to the file at path; 0 or an errno (platform::AppendToFile).
  using Appender = std::function<int(const std::string& path, const std::string& data)>;

  TextWireTrace(std::string path, std::string station, Appender append = {});
  ~TextWireTrace() override;  // flushes what is left, errors ignored
  TextWireTrace(const TextWireTrace&) = delete;
  TextWireTrace& operator=(const TextWireTrace&) = delete;

  void Frame(uint32_t ms, FrameDirection direction, const uint8_t* bytes, std::size_t count) override;
  void Timeout(uint32_t ms, const std::string& text) override;
  void Retry(uint32_t ms, int attempt, const std::string& reason) override;
  void Purge(uint32_t ms, bool input) override;
  // Writes early when a long step has buffered much: between exchanges, so
  // that no file write, lock or network round trip sits between a request
  // and its reply.
  void BeforeRequest() override;
  void FrameBegins(uint32_t ms) override;
  void Late(uint32_t ms, const uint8_t* bytes, std::size_t count) override;
  // A line of the caller's own (a step begins or ends), at time ms.
  void Note(uint32_t ms, const std::string& text);

  // Appends what was recorded to the file; 0, or the errno of the failure
  // (the lines are then dropped: a trace never fails a job).
  int Flush();
  const std::string& Path() const { return path_; }

 private:
  void Begin(uint32_t ms, const char* kind);
  void AppendHex(const uint8_t* bytes, std::size_t count);

  std::string path_;
  std::string station_;
  Appender append_;
  std::string buffer_;
  // When the first byte of the frame under way came; taken by the next
  // Frame or Timeout.
  uint32_t frameBeganMs_ = 0;
  bool frameBegan_ = false;
};

}  // namespace fw
