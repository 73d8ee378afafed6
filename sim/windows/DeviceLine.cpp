// DeviceLine on Windows: a COM port the simulator is given — the device end
// of a com0com pair or of a null-modem cable — in overlapped mode, so that
// one read can stay pending while the serving thread also waits for its
// wake-up event and writes.
#include "sim/DeviceLine.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "sim/LineClock.h"

namespace sim {

namespace {

const char kIntro[] =
    "Использование: fwservice-sim --port COMn [параметры]\n"
    "Имитатор загрузчика устройства на COM-порту: на одном конце пары com0com\n"
    "или нуль-модемного кабеля; программа открывает другой конец. Первая строка\n"
    "вывода: PORT <имя порта>. Работает до Ctrl+C.\n"
    "\n"
    "  --port COMn        COM-порт устройства (обязательно)\n";
const char kBaud[] =
    "  --baud N           скорость порта N бит/с, 8N2, и байты в её темпе;\n"
    "                     0 - скорость порта не менять, без задержек\n";
const char kReplug[] = "  --replug MS        только в Linux, на псевдотерминале\n";
const char kLink[] = "  --link PATH        только в Linux, на псевдотерминале\n";

// How long the rest of what has arrived may take to be handed over once the
// first byte is in; it is already in the driver's queue.
constexpr DWORD kDrainMs = 1000;

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// The system's words for an error code, in UTF-8 without the trailing new line.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.assign(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  return out.empty() ? "ошибка " + std::to_string(code) : out;
}

class Event {
 public:
  Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (handle_ == nullptr) throw std::runtime_error("CreateEvent: " + SystemText(::GetLastError()));
  }
  ~Event() { ::CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

class ComPortLine final : public DeviceLine {
 public:
  ComPortLine(const Options& options, const std::atomic<bool>& stopping)
      : name_(options.portName), baud_(options.baud), log_(options.log), stopping_(stopping) {
    Open();
  }

  ~ComPortLine() override { Close(); }

  std::string Name() const override { return name_; }

  Ready Wait(int timeoutMs) override {
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (file_ == INVALID_HANDLE_VALUE) {
      return ::WaitForSingleObject(wake_.Get(), limit) == WAIT_OBJECT_0 ? Ready::kWoken : Ready::kTimeOut;
    }
    const uint64_t until = ::GetTickCount64() + limit;
    for (;;) {
      if (next_ < end_) return Ready::kData;
      if (!reading_ && !StartRead()) return Ready::kHungUp;
      if (next_ < end_) return Ready::kData;
      DWORD left = limit;
      if (limit != INFINITE) {
        const uint64_t now = ::GetTickCount64();
        left = now >= until ? 0 : static_cast<DWORD>(until - now);
      }
      const HANDLE handles[2] = {readDone_.Get(), wake_.Get()};
      const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, left);
      if (r == WAIT_OBJECT_0 + 1) return Ready::kWoken;
      if (r == WAIT_TIMEOUT) return Ready::kTimeOut;
      if (r != WAIT_OBJECT_0) return Ready::kFailed;
      if (!FinishRead()) return Ready::kHungUp;
    }
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    size_t n = 0;
    while (n < size && next_ < end_) buffer[n++] = received_[next_++];
    return n;
  }

  long Write(const uint8_t* bytes, size_t size, int stallMs) override {
    if (file_ == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED call{};
    call.hEvent = writeDone_.Get();
    ::ResetEvent(call.hEvent);
    DWORD moved = 0;
    const DWORD count = static_cast<DWORD>(size > (1u << 20) ? (1u << 20) : size);
    if (!::WriteFile(file_, bytes, count, nullptr, &call)) {
      if (::GetLastError() != ERROR_IO_PENDING) return -1;
      if (::WaitForSingleObject(call.hEvent, static_cast<DWORD>(stallMs < 0 ? 0 : stallMs)) != WAIT_OBJECT_0) {
        // The OVERLAPPED must outlive the call: cancel it, then wait for it.
        ::CancelIoEx(file_, &call);
        ::GetOverlappedResult(file_, &call, &moved, TRUE);
        return static_cast<long>(moved);
      }
    }
    if (!::GetOverlappedResult(file_, &call, &moved, TRUE)) return moved > 0 ? static_cast<long>(moved) : -1;
    return static_cast<long>(moved);
  }

  bool Up() const override { return file_ != INVALID_HANDLE_VALUE; }

  bool Pause(int ms) override {
    const uint64_t until = ::GetTickCount64() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    while (!stopping_) {
      const uint64_t now = ::GetTickCount64();
      if (now >= until) break;
      if (::WaitForSingleObject(wake_.Get(), static_cast<DWORD>(until - now)) == WAIT_OBJECT_0) break;
    }
    return !stopping_;
  }

  void Wake() override { ::SetEvent(wake_.Get()); }

  // A COM port cannot be taken away from its peer as a pseudo-terminal can:
  // the port is let go for the dead time and taken again under its name.
  void HangUp(int pauseMs) override {
    Close();
    if (log_) std::fprintf(stderr, "! line hung up\n");
    if (!Pause(pauseMs)) return;
    try {
      Open();
      if (log_) std::fprintf(stderr, "! line back on %s\n", name_.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    }
  }

  std::vector<std::string> LineEvents() const override { return {}; }

 private:
  void Open() {
    std::wstring device = Widen(name_);
    // COM10 and above exist only in the device namespace; the prefix is
    // harmless for the others.
    if (device.rfind(L"\\\\.\\", 0) != 0) device = L"\\\\.\\" + device;
    HANDLE file = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error(name_ + ": " + SystemText(::GetLastError()));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(file, &dcb)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(file);
      throw std::runtime_error(name_ + ": не COM-порт (" + SystemText(code) + ")");
    }
    // Raw bytes, no flow control of any kind, the program's 8N2; the rate
    // only when told: the simulator cannot see what the peer set. Set here
    // rather than through platform/'s DCB helpers: the simulator is the
    // program's peer and shares no port code with it, so that a fault in
    // one cannot hide in the other.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    if (baud_ != 0) dcb.BaudRate = baud_;
    if (!::SetCommState(file, &dcb)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(file);
      throw std::runtime_error(name_ + ": настройки линии не приняты (" + SystemText(code) + ")");
    }
    // No time-outs at all: a read waits for all it asks for. The pending
    // read asks for one byte and the rest is asked for by the count the
    // driver reports queued (ReadIntervalTimeout MAXDWORD with a total
    // time-out, "return what there is once a byte is in", is not honoured by
    // Wine). Writes are bounded by Write itself.
    COMMTIMEOUTS timeouts{};
    ::SetCommTimeouts(file, &timeouts);
    // A device that is switched on hears nothing of what went before.
    ::PurgeComm(file, PURGE_RXCLEAR | PURGE_TXCLEAR);
    file_ = file;
  }

  void Close() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    if (reading_) {
      ::CancelIoEx(file_, &readCall_);
      DWORD ignored = 0;
      ::GetOverlappedResult(file_, &readCall_, &ignored, TRUE);
      reading_ = false;
    }
    ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    next_ = end_ = 0;
  }

  // Starts the pending one-byte read; false when the port refuses it.
  bool StartRead() {
    readCall_ = OVERLAPPED{};
    readCall_.hEvent = readDone_.Get();
    ::ResetEvent(readCall_.hEvent);
    next_ = end_ = 0;
    if (::ReadFile(file_, received_, 1, nullptr, &readCall_)) {
      DWORD got = 0;
      ::GetOverlappedResult(file_, &readCall_, &got, FALSE);
      end_ = got;
      if (end_ > 0) Drain();
      return true;
    }
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    reading_ = true;
    return true;
  }

  // Takes the result of the pending read once its event is set, and what
  // came in behind its byte.
  bool FinishRead() {
    DWORD got = 0;
    const BOOL ok = ::GetOverlappedResult(file_, &readCall_, &got, FALSE);
    reading_ = false;
    next_ = 0;
    end_ = got;
    if (end_ > 0) Drain();
    return ok || got > 0;
  }

  // Appends the bytes the driver has queued, as many as fit.
  void Drain() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(file_, &errors, &status) || status.cbInQue == 0) return;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(status.cbInQue, sizeof received_ - end_));
    if (want == 0) return;
    OVERLAPPED call{};
    call.hEvent = readDone_.Get();
    ::ResetEvent(call.hEvent);
    DWORD got = 0;
    if (!::ReadFile(file_, received_ + end_, want, nullptr, &call)) {
      if (::GetLastError() != ERROR_IO_PENDING) return;
      if (::WaitForSingleObject(call.hEvent, kDrainMs) != WAIT_OBJECT_0) ::CancelIoEx(file_, &call);
    }
    ::GetOverlappedResult(file_, &call, &got, TRUE);
    end_ += got;
  }

  const std::string name_;
  const uint32_t baud_;
  const bool log_;
  const std::atomic<bool>& stopping_;
  Event wake_, readDone_, writeDone_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  OVERLAPPED readCall_{};
  bool reading_ = false;
  uint8_t received_[512];
  size_t next_ = 0, end_ = 0;
};

}  // namespace

std::unique_ptr<DeviceLine> OpenDeviceLine(const Options& options, const std::atomic<bool>& stopping) {
  if (options.portName.empty()) throw std::runtime_error("no COM port given");
  if (options.watchLine || !options.linkPath.empty() || options.replugPauseMs > 0)
    throw std::runtime_error("re-plug, --link and watching the line need a pseudo-terminal (Linux)");
  return std::make_unique<ComPortLine>(options, stopping);
}

const LineHelp& DeviceLineHelp() {
  static const LineHelp help{kIntro, kBaud, kReplug, kLink};
  return help;
}

bool DeviceLineReplugs() { return false; }

}  // namespace sim
