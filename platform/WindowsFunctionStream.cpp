#include <fcntl.h>
#include <io.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/FunctionStream.h"

namespace platform {

namespace {

// The C runtime here has no stream over functions: the stream writes into a
// pipe, and a thread of its own reads the pipe and calls write.
std::mutex readersMutex;
std::map<std::FILE*, std::thread> readers;

}  // namespace

std::FILE* OpenFunctionStream(std::function<void(const char*, std::size_t)> write, std::function<void()> finish) {
  int ends[2];
  if (::_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) return nullptr;
  std::FILE* stream = ::_fdopen(ends[1], "wb");
  if (stream == nullptr) {
    ::_close(ends[0]);
    ::_close(ends[1]);
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IOLBF, 4096);
  const int readEnd = ends[0];
  std::lock_guard<std::mutex> lock(readersMutex);
  readers[stream] = std::thread([readEnd, write = std::move(write), finish = std::move(finish)] {
    char buffer[4096];
    for (int got; (got = ::_read(readEnd, buffer, sizeof buffer)) > 0;) write(buffer, static_cast<std::size_t>(got));
    ::_close(readEnd);
    finish();
  });
  return stream;
}

void CloseFunctionStream(std::FILE* stream) {
  std::thread reader;
  {
    std::lock_guard<std::mutex> lock(readersMutex);
    const auto found = readers.find(stream);
    if (found != readers.end()) {
      reader = std::move(found->second);
      readers.erase(found);
    }
  }
  std::fclose(stream);
  if (reader.joinable()) reader.join();
}

}  // namespace platform
