#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/FunctionStream.h"

namespace platform {

namespace {

// The C runtime here has no stream over functions: the stream writes into a
// pipe, and a thread of its own reads the pipe and calls write. The pipe is
// a named one with no buffer, so a write into it returns only once its bytes
// are taken out; the reader looks at them first, hands them to write, and
// takes them out after that. So when fflush returns, write has run, as with
// the Linux stream: lines of several streams keep the order they were
// flushed in.
std::mutex readersMutex;
std::map<std::FILE*, std::thread> readers;
std::atomic<unsigned> pipeCount{0};

void Deliver(HANDLE pipe, const std::function<void(const char*, std::size_t)>& write,
             const std::function<void()>& finish) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    // A read of no bytes waits for bytes (or the writer's end) and takes none.
    if (!::ReadFile(pipe, buffer, 0, &got, nullptr)) break;
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, buffer, sizeof buffer, &got, &available, nullptr)) break;
    if (got == 0) {
      // Nothing to look at after all: wait in a read of one byte instead,
      // which cannot return empty handed.
      if (!::ReadFile(pipe, buffer, 1, &got, nullptr) || got == 0) break;
      write(buffer, got);
      continue;
    }
    write(buffer, got);
    DWORD taken = 0;
    if (!::ReadFile(pipe, buffer, got, &taken, nullptr)) break;
  }
  ::CloseHandle(pipe);
  finish();
}

}  // namespace

std::FILE* OpenFunctionStream(std::function<void(const char*, std::size_t)> write, std::function<void()> finish) {
  const std::wstring name = L"\\\\.\\pipe\\fwservice-stream-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(pipeCount.fetch_add(1));
  const HANDLE readEnd = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  if (readEnd == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE writeEnd = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (writeEnd == INVALID_HANDLE_VALUE) {
    ::CloseHandle(readEnd);
    return nullptr;
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(writeEnd);
    ::CloseHandle(readEnd);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(descriptor, "wb");
  if (stream == nullptr) {
    ::_close(descriptor);
    ::CloseHandle(readEnd);
    return nullptr;
  }
  // This C runtime takes line buffering for full buffering: a line would wait
  // for the buffer to fill. Unbuffered, every call's bytes go out before it
  // returns, which is all a line buffer promises and more.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  std::lock_guard<std::mutex> lock(readersMutex);
  readers[stream] = std::thread(Deliver, readEnd, std::move(write), std::move(finish));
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
