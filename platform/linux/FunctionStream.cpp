/*
 * Turns two callbacks into a glibc cookie stream: everything written to the stream reaches write,
 * and closing the stream runs finish. The stream owns its heap Sink, which SinkClose frees once
 * finish has run.
 */
#include <stdio.h>

#include "platform/FunctionStream.h"

namespace platform {

namespace {

struct Sink {
  std::function<void(const char*, std::size_t)> write;
  std::function<void()> finish;
};

ssize_t SinkWrite(void* cookie, const char* data, size_t size) {
  static_cast<Sink*>(cookie)->write(data, size);
  // Every byte is reported as taken, so stdio never retries or flags an error.
  return static_cast<ssize_t>(size);
}

int SinkClose(void* cookie) {
  auto* sink = static_cast<Sink*>(cookie);
  sink->finish();
  delete sink;
  return 0;
}

}  // namespace

std::FILE* OpenFunctionStream(std::function<void(const char*, std::size_t)> write, std::function<void()> finish) {
  cookie_io_functions_t functions{};
  functions.write = SinkWrite;
  functions.close = SinkClose;
  auto* sink = new Sink{std::move(write), std::move(finish)};
  std::FILE* stream = ::fopencookie(sink, "w", functions);
  if (stream == nullptr) {
    delete sink;
    return nullptr;
  }
  // Line buffering hands each finished line to write at once rather than holding it until the
  // buffer fills or the stream closes.
  std::setvbuf(stream, nullptr, _IOLBF, 0);
  return stream;
}

void CloseFunctionStream(std::FILE* stream) { std::fclose(stream); }

}  // namespace platform
