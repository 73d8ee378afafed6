// TraceReplay: the serving thread of a replay — requests matched against the
// trace, its answers sent when due, and the plain device behind it once the
// program goes its own way.
#include "sim/TraceReplay.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "sim/BootLoader.h"
#include "sim/DeviceLine.h"
#include "sim/DeviceMemory.h"
#include "sim/FrameCodec.h"
#include "sim/LineClock.h"
#include "sim/LineService.h"
#include "sim/TrafficLog.h"

namespace sim {

namespace {

// Once a partial request has sat this long since its last byte, Serve wakes and Process runs with
// idle set, so the bytes are judged as a whole request.
constexpr int kIdleDropMs = 100;     // a partial request this old is all that comes
// Passed to DeviceLine::Write as its stall limit; a write that moves nothing in this time ends
// Write, and the rest of that answer is dropped.
constexpr int kWriteStallMs = 100;   // nobody reads the port: drop the rest

// Bytes as space-separated hex ("05 01 A3"); buf holds a space, two digits and the terminator. An
// empty input gives a placeholder word, so the stderr report never shows a blank.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s.empty() ? "(ничего)" : s;
}

}  // namespace

std::vector<TracedExchange> ReadTraceFile(const std::string& path, const std::string& station) {
  // u8path lets a UTF-8 path name a file on Windows too.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("не удалось открыть запись " + path);
  return TraceReader(in).Exchanges(station);
}

struct TraceReplay::Impl {
  Impl(std::vector<TracedExchange> e, Options l, ReplayOptions r)
      : exchanges(std::move(e)), lineOptions(std::move(l)), replay(r), log(lineOptions.log),
        bootLoader(deviceOptions, memory) {
    // If any traced exchange shows an echo, the plain device echoes each frame it takes, as the
    // traced line did.
    lineEchoes = std::any_of(exchanges.begin(), exchanges.end(), [](const TracedExchange& x) { return x.echoed; });
  }

  // Replaying lasts until the first difference; Diverge then moves to Plain or Stopped, and
  // nothing moves back.
  enum class Mode { Replaying, Plain, Stopped };
  struct Due {
    int64_t atNs;
    std::vector<uint8_t> bytes;
  };

  const std::vector<TracedExchange> exchanges;
  const Options lineOptions;
  const ReplayOptions replay;
  const TrafficLog log;
  bool lineEchoes = false;
  // The plain device: the Simulator's boot loader as it starts by default.
  const Options deviceOptions{};
  DeviceMemory memory;
  BootLoader bootLoader;

  std::atomic<bool> stopping{false};
  std::unique_ptr<DeviceLine> line;
  // Guards lastPortName, requests and diverged, which the public accessors read from other
  // threads; the serving thread's fields below are used without it.
  mutable std::mutex mu;
  std::string lastPortName;
  std::vector<Frame> requests;
  bool diverged = false;
  std::thread thread;
  bool started = false;

  // The serving thread's own.
  std::vector<uint8_t> rx;
  int64_t lastRxNs = 0;
  size_t next = 0;  // the trace's next request
  Mode mode = Mode::Replaying;
  std::deque<Due> due;

  void Serve() {
    uint8_t buf[512];
    while (!stopping) {
      int timeout = -1;
      // The time left before a partial request counts as idle; for example, a last byte 30 ms ago
      // gives 70. A timeout of -1 means nothing is pending and the wait has no limit.
      if (!rx.empty()) timeout = static_cast<int>(std::max<int64_t>(0, kIdleDropMs - (NowNs() - lastRxNs) / 1000000));
      if (!due.empty()) {
        // Rounds up to whole milliseconds, so the wait never ends before the answer is due; 2.1 ms
        // left gives 3.
        const int wait = static_cast<int>(std::max<int64_t>(0, (due.front().atNs - NowNs() + 999999) / 1000000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
      const DeviceLine::Ready r = line->Wait(timeout);
      if (r == DeviceLine::Ready::kFailed || stopping) break;
      if (r == DeviceLine::Ready::kData) {
        const size_t n = line->Read(buf, sizeof buf);
        if (n > 0) {
          rx.insert(rx.end(), buf, buf + n);
          lastRxNs = NowNs();
        }
      } else if (r == DeviceLine::Ready::kHungUp) {
        // Pause returns false only when stopping, which ends the loop.
        if (!line->Pause(10)) break;
      }
      // Answers already due go out before Process, because Answer clears the queue when it
      // schedules the next request's answers.
      SendDue();
      Process(!rx.empty() && (NowNs() - lastRxNs) / 1000000 >= kIdleDropMs);
      // Sends answers with a zero delay in the same pass as the request that caused them.
      SendDue();
    }
  }

  void Write(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    // Loops because a write may take only part of the bytes.
    while (i < bytes.size() && !stopping && line->Up()) {
      const long w = line->Write(bytes.data() + i, bytes.size() - i, kWriteStallMs);
      if (w <= 0) return;
      i += static_cast<size_t>(w);
    }
  }

  void SendDue() {
    while (!due.empty() && !stopping && due.front().atNs <= NowNs()) {
      log.Note("<", due.front().bytes.data(), due.front().bytes.size());
      Write(due.front().bytes);
      due.pop_front();
    }
  }

  Frame Take(size_t n) {
    Frame frame(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    // Moves the bytes out of rx and records them under mu, because Requests() reads that list from
    // another thread.
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(frame);
    return frame;
  }

  // `idle`: the program has sent nothing for a while, so what is in is all
  // that comes.
  void Process(bool idle) {
    while (!rx.empty() && mode == Mode::Replaying) {
      if (next < exchanges.size()) {
        const std::vector<uint8_t>& want = exchanges[next].request;
        const size_t n = std::min(rx.size(), want.size());
        const bool same = std::equal(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n), want.begin());
        // Example: the trace wants 05 01 02 03 04 and rx holds 05 01. The prefix matches, so
        // Process waits for more bytes, unless the line is idle. When idle, the short request
        // counts as a difference.
        if (same && rx.size() >= want.size()) {
          Answer(Take(want.size()));
          continue;
        }
        if (same && !idle) return;
      }
      // A request of its own: taken whole, by its length byte, before it is
      // shown.
      size_t length = rx[0] >= kMinFrame ? rx[0] : rx.size();
      if (rx.size() < length && !idle) return;
      length = std::min(length, rx.size());
      // Diverge leaves the bytes in rx; the mode change ends the loop, and the same request is
      // then answered by the plain device or cleared below.
      Diverge(Frame(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    if (mode == Mode::Plain) AnswerPlainly(idle);
    if (mode == Mode::Stopped) rx.clear();
  }

  void Answer(const Frame& request) {
    const TracedExchange& exchange = exchanges[next++];
    // next is already incremented here, so the number shown counts from 1.
    log.Note(">", request.data(), request.size(), "запрос " + std::to_string(next) + " записи");
    // What the previous request's answer still held back would have been
    // dropped by the purge before this request.
    due.clear();
    const int64_t now = NowNs();
    for (const TracedBytes& answer : exchange.answers)
      due.push_back(Due{now + static_cast<int64_t>(answer.afterMs * 1e6 / replay.speed), answer.bytes});
  }

  void Diverge(const Frame& received) {
    {
      std::lock_guard<std::mutex> lock(mu);
      diverged = true;
    }
    std::string where;
    std::string expected;
    if (next < exchanges.size()) {
      const TracedExchange& x = exchanges[next];
      where = "запрос " + std::to_string(next + 1) + " из " + std::to_string(exchanges.size()) + " (строка " +
              std::to_string(x.line) + " записи, " + std::to_string(x.atMs) + " ms)";
      expected = Hex(x.request);
    } else {
      where = "запрос " + std::to_string(next + 1) + ": в записи только " + std::to_string(exchanges.size());
      expected = "конец записи";
    }
    std::fprintf(stderr,
                 "fwservice-sim: запрос не совпал с записью: %s\n"
                 "  ожидался: %s\n"
                 "  пришёл:   %s\n",
                 where.c_str(), expected.c_str(), Hex(received).c_str());
    // Traced answers still queued for the matched requests are never sent.
    due.clear();
    if (replay.strict) {
      std::fputs("fwservice-sim: воспроизведение остановлено (--strict), устройство молчит\n", stderr);
      mode = Mode::Stopped;
    } else {
      std::fputs("fwservice-sim: дальше отвечает простое устройство симулятора\n", stderr);
      mode = Mode::Plain;
    }
    std::fflush(stderr);
  }

  // As the Simulator takes requests apart: a bad length or checksum costs
  // one byte; a partial frame followed by silence is dropped the same way.
  void AnswerPlainly(bool idle) {
    while (!rx.empty() && !stopping) {
      const size_t length = rx[0];
      // A length byte below the minimum, a partial frame followed by silence, or a whole frame
      // with a bad checksum each drop only the first byte. Parsing then restarts one byte later.
      if (length < kMinFrame || (rx.size() < length && idle) ||
          (rx.size() >= length && !SumsToZero(rx.data(), length))) {
        log.Note("x", rx.data(), 1, "dropped");
        rx.erase(rx.begin());
        continue;
      }
      if (rx.size() < length) return;
      const Frame frame = Take(length);
      // The echo goes out before the reply, as the line showed it in the trace.
      if (lineEchoes) Write(frame);
      // A frame for another address is recorded but gets no answer.
      if (frame[1] != static_cast<uint8_t>(deviceOptions.address)) continue;
      // The command is frame[4]; its data lies between it and the final checksum byte.
      const std::vector<uint8_t> data(frame.begin() + 5, frame.end() - 1);
      const Reply reply = bootLoader.Execute(frame[4], data, nullptr);
      const Frame out = BuildReply(frame[1], reply.status, reply.data);
      log.Note(">", frame.data(), frame.size(), "простое устройство");
      log.Note("<", out.data(), out.size());
      Write(out);
    }
  }
};

TraceReplay::TraceReplay(std::vector<TracedExchange> exchanges, Options line, ReplayOptions replay)
    : impl_(std::make_unique<Impl>(std::move(exchanges), std::move(line), replay)) {
  // Written as a negation so that NaN is rejected along with zero and negative speeds.
  if (!(replay.speed > 0)) throw std::invalid_argument("speed must be above 0");
}

TraceReplay::~TraceReplay() { Stop(); }

void TraceReplay::Start() { StartLineService(*impl_, impl_->lineOptions, "replay"); }

void TraceReplay::Stop() { StopLineService(*impl_); }

std::string TraceReplay::PortPath() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Falls back to lastPortName when no line is open.
  return impl_->line ? impl_->line->Name() : impl_->lastPortName;
}

bool TraceReplay::Diverged() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->diverged;
}

std::vector<Frame> TraceReplay::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

}  // namespace sim
