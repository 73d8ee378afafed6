#include "platform/windows/Serial.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/SystemSerial.h"
#include "platform/windows/LineCoding.h"
#include "platform/windows/Ports.h"
#include "platform/windows/Text.h"

namespace platform {
namespace {

// When the driver has taken no byte at all for this long the line is stalled
// for good (as on Linux: a wedged USB function, a port whose peer never
// reads); without a limit the UI thread would hang in the write forever.
constexpr DWORD kWriteStallMs = 10000;
// Most bytes one ReadFile asks for.
constexpr DWORD kReadChunk = 1u << 30;

// An event for one kind of overlapped call, made once per port.
class Event {
 public:
  Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct Port {
  HANDLE file = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE for a probe handle
  std::wstring device;                 // upper-case device name
  bool hungUp = false;                 // the line went away; the handle stays until Close
  Event readDone, writeDone;
  DWORD waitLimitMs = 0;               // read time-out last set for a wait; 0: other time-outs
  std::mutex mutex;                    // one call on a port at a time

  ~Port() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
  bool Live() const { return file != INVALID_HANDLE_VALUE && !hungUp; }
};

uint32_t ElapsedSince(uint32_t startMs) { return SystemClock().NowMs() - startMs; }

void SleepRest(uint32_t start, uint32_t timeoutMs) {
  const uint32_t elapsed = ElapsedSince(start);
  if (elapsed < timeoutMs) SystemClock().SleepMs(timeoutMs - elapsed);
}

// Finishes an overlapped call that is still running: cancelled, then waited
// for, since the OVERLAPPED must outlive it. Returns the bytes it moved.
DWORD CancelAndCollect(HANDLE file, OVERLAPPED& call) {
  ::CancelIoEx(file, &call);
  DWORD moved = 0;
  ::GetOverlappedResult(file, &call, &moved, TRUE);
  return moved;
}

// Runs an overlapped call started by `start` to its end, waiting at most
// `limitMs` (INFINITE: no limit). Returns false when the call failed; `moved`
// holds what it moved either way.
template <typename Start>
bool Complete(HANDLE file, HANDLE event, DWORD limitMs, DWORD& moved, Start start) {
  OVERLAPPED call{};
  call.hEvent = event;
  ::ResetEvent(event);
  moved = 0;
  if (start(call)) {
    return ::GetOverlappedResult(file, &call, &moved, FALSE) != FALSE;
  }
  if (::GetLastError() != ERROR_IO_PENDING) return false;
  if (::WaitForSingleObject(event, limitMs) != WAIT_OBJECT_0) {
    moved = CancelAndCollect(file, call);
    return moved > 0;
  }
  return ::GetOverlappedResult(file, &call, &moved, FALSE) != FALSE;
}

class WindowsSerialApi final : public SerialApi {
 public:
  explicit WindowsSerialApi(PortMapConfig config) : map_(std::move(config)) {}

  PortHandle Open(int portNumber, bool access) override {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      path = map_.PathFor(portNumber);
    }
    if (path.empty()) return kInvalidHandle;
    const std::wstring device = wintext::Widen(winports::DeviceName(path));
    // The driver refuses a second opener of a port; this layer refuses it
    // itself as well, so that the rule holds on drivers that do not (Wine).
    if (OpenHere(device)) return kInvalidHandle;
    if (!access) {
      // A probe asks for no access at all: it touches neither the line nor
      // the driver's settings. A port is exclusive on Windows, so a port
      // another program holds refuses even this.
      HANDLE probe = ::CreateFileW(device.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return kInvalidHandle;
      ::CloseHandle(probe);
      return Register(std::make_shared<Port>());
    }
    // No sharing: a second opener, this program or any other, is refused.
    HANDLE file = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
    auto port = std::make_shared<Port>();
    port->file = file;
    port->device = Folded(device);
    // Something that opens but has no line settings is not a serial port.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(file, &dcb)) return kInvalidHandle;
    dcbcoding::MakeRaw(dcb);
    ::SetCommState(file, &dcb);
    // Until the caller sets its own, reads must not block either: a read
    // with the driver's default time-outs waits for its whole count.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    ::SetCommTimeouts(file, &timeouts);
    return Register(port);
  }

  void Close(PortHandle h) override {
    std::shared_ptr<Port> port;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto found = ports_.find(h);
      if (found == ports_.end()) return;
      port = found->second;
      ports_.erase(found);
    }
    // Ends a wait another thread may be in; the handle closes with the last
    // reference to the port.
    if (port->file != INVALID_HANDLE_VALUE) ::CancelIoEx(port->file, nullptr);
  }

  bool SetupQueues(PortHandle h, uint32_t inSize, uint32_t outSize) override {
    return WithPort(h, [&](Port& port) { return ::SetupComm(port.file, inSize, outSize) != FALSE; });
  }

  bool GetLineSettings(PortHandle h, LineSettings& out) override {
    return WithPort(h, [&](Port& port) {
      DCB dcb{};
      dcb.DCBlength = sizeof dcb;
      if (!::GetCommState(port.file, &dcb)) return false;
      out = dcbcoding::DecodeLineSettings(dcb);
      return true;
    });
  }

  // A rate the driver cannot do is refused by SetCommState on some drivers and
  // rounded by others; GetLineSettings reports what the driver kept.
  bool SetLineSettings(PortHandle h, const LineSettings& in) override {
    return WithPort(h, [&](Port& port) {
      DCB dcb{};
      dcb.DCBlength = sizeof dcb;
      if (!::GetCommState(port.file, &dcb)) return false;
      if (!dcbcoding::EncodeLineSettings(in, dcb)) return false;
      return ::SetCommState(port.file, &dcb) != FALSE;
    });
  }

  bool SetReadsReturnAtOnce(PortHandle h) override {
    return WithPort(h, [&](Port& port) {
      // MAXDWORD with both read totals 0: a read returns at once with what
      // has arrived. Write totals 0: writes have no time limit.
      COMMTIMEOUTS timeouts{};
      timeouts.ReadIntervalTimeout = MAXDWORD;
      port.waitLimitMs = 0;
      return ::SetCommTimeouts(port.file, &timeouts) != FALSE;
    });
  }

  // Drivers without modem lines (Wine over a pseudo-terminal) refuse; the
  // caller goes on.
  bool SetRts(PortHandle h, bool on) override { return Escape(h, on ? SETRTS : CLRRTS); }
  bool SetDtr(PortHandle h, bool on) override { return Escape(h, on ? SETDTR : CLRDTR); }

  bool Purge(PortHandle h, bool input, bool output) override {
    return WithPort(h, [&](Port& port) {
      const DWORD flags = (input ? PURGE_RXCLEAR : 0) | (output ? PURGE_TXCLEAR : 0);
      return flags == 0 || ::PurgeComm(port.file, flags) != FALSE;
    });
  }

  std::size_t Write(PortHandle h, const uint8_t* data, std::size_t size) override {
    std::shared_ptr<Port> port = Find(h);
    if (!port || data == nullptr) return 0;
    std::lock_guard<std::mutex> guard(port->mutex);
    if (!port->Live()) return 0;
    std::size_t done = 0;
    while (done < size) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD put = 0;
      const bool ok = Complete(port->file, port->writeDone.Get(), kWriteStallMs, put, [&](OVERLAPPED& call) {
        return ::WriteFile(port->file, data + done, piece, nullptr, &call) != FALSE;
      });
      done += put;
      if (!ok || put == 0) {
        if (!ok && LineGone()) port->hungUp = true;
        break;
      }
    }
    return done;
  }

  // What has arrived is taken at once. Else the wait is a one-byte read
  // that the driver itself times out: with the read interval and multiplier
  // 0, ReadTotalTimeoutConstant bounds the wait for the first byte, and the
  // thread sleeps in the OS until the byte or the time-out comes; whatever
  // came with it is taken too. (WaitCommEvent would do as well on Windows,
  // but Wine signals it before anything arrives.)
  std::size_t Read(PortHandle h, uint8_t* buffer, std::size_t max, uint32_t timeoutMs) override {
    const uint32_t start = SystemClock().NowMs();
    std::shared_ptr<Port> port = Find(h);
    if (!port) {
      SleepRest(start, timeoutMs);
      return 0;
    }
    std::unique_lock<std::mutex> guard(port->mutex);
    if (!port->Live()) {
      guard.unlock();
      SleepRest(start, timeoutMs);
      return 0;
    }
    if (buffer == nullptr || max == 0) return 0;
    const std::size_t queued = TakeQueued(*port, buffer, max);
    if (queued > 0 || timeoutMs == 0) return queued;
    if (!port->Live()) {
      guard.unlock();
      SleepRest(start, timeoutMs);
      return 0;
    }
    // A constant of 0 with the other two 0 would mean "no time-out at all".
    const DWORD limit = std::max<DWORD>(1, timeoutMs);
    if (port->waitLimitMs != limit) {
      COMMTIMEOUTS timeouts{};
      timeouts.ReadTotalTimeoutConstant = limit;
      if (!::SetCommTimeouts(port->file, &timeouts)) {
        if (LineGone()) port->hungUp = true;
        guard.unlock();
        SleepRest(start, timeoutMs);
        return 0;
      }
      port->waitLimitMs = limit;
    }
    DWORD got = 0;
    // The driver ends the read at the limit; the extra second only guards
    // against one that does not.
    const bool ok = Complete(port->file, port->readDone.Get(), limit + 1000, got, [&](OVERLAPPED& call) {
      return ::ReadFile(port->file, buffer, 1, nullptr, &call) != FALSE;
    });
    if (got == 1) return 1 + TakeQueued(*port, buffer + 1, max - 1);
    if (!ok && LineGone()) {
      port->hungUp = true;
      guard.unlock();
      SleepRest(start, timeoutMs);
    }
    return 0;
  }

  // Windows keeps no lock files and does not say which process has a port
  // open (only a walk over every process's handles would): the holder of a
  // taken port is not known.
  PortHolder Holder(int) override { return PortHolder{}; }

  void RefreshPorts() override {
    std::lock_guard<std::mutex> guard(mutex_);
    map_.Rescan();
  }

  // COM n stands for itself; what is worth showing beside "COMn" is the
  // device's friendly name, or the name an ini entry gave the number.
  // Windows keeps a port to one opener: a probe that asks for no access is
  // refused with ERROR_ACCESS_DENIED while another program has it open.
  // (Wine's serial driver lets a second process in, so there a port is never
  // seen taken by another program.)
  PortState Examine(int portNumber) override {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      path = map_.PathFor(portNumber);
    }
    if (path.empty()) return PortState::Absent;
    const std::wstring device = wintext::Widen(winports::DeviceName(path));
    if (OpenHere(device)) return PortState::Taken;
    HANDLE probe = ::CreateFileW(device.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      ::CloseHandle(probe);
      return PortState::Usable;
    }
    switch (::GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return PortState::Taken;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return PortState::Absent;
      default:
        return PortState::Unknown;
    }
  }

  std::string DescribePort(int portNumber) override {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      path = map_.PathFor(portNumber);
    }
    if (path.empty()) return path;
    const int own = winports::ComNumber(path);
    const std::string friendly = own > 0 ? winports::FriendlyNameOf(own) : std::string();
    if (own != portNumber) return friendly.empty() ? path : path + " (" + friendly + ")";
    return friendly;
  }

 private:
  bool Escape(PortHandle h, DWORD code) {
    return WithPort(h, [&](Port& port) { return ::EscapeCommFunction(port.file, code) != FALSE; });
  }

  PortHandle Register(std::shared_ptr<Port> port) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Handles are never reused, so a stale one cannot reach a later port.
    const PortHandle h{nextHandle_++};
    ports_[h] = std::move(port);
    return h;
  }

  static std::wstring Folded(std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  }

  bool OpenHere(const std::wstring& device) {
    const std::wstring wanted = Folded(device);
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& entry : ports_) {
      if (entry.second->file != INVALID_HANDLE_VALUE && entry.second->device == wanted) return true;
    }
    return false;
  }

  std::shared_ptr<Port> Find(PortHandle h) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = ports_.find(h);
    return found == ports_.end() ? nullptr : found->second;
  }

  // Runs `call` on an open (not probe, not gone) port under its lock; false
  // for any other handle.
  template <typename Call>
  bool WithPort(PortHandle h, Call call) {
    std::shared_ptr<Port> port = Find(h);
    if (!port) return false;
    std::lock_guard<std::mutex> guard(port->mutex);
    if (port->file == INVALID_HANDLE_VALUE) return false;
    return call(*port);
  }

  // Errors after which the handle is dead: the USB device was unplugged or
  // its driver stopped. Anything else was a refused request.
  static bool LineGone() {
    switch (::GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_BAD_COMMAND:
      case ERROR_DEVICE_REMOVED:
      case ERROR_DEV_NOT_EXIST:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_GEN_FAILURE:
      case ERROR_INVALID_HANDLE:
      case ERROR_NOT_READY:
      case ERROR_OPERATION_ABORTED:
        return true;
      default:
        return false;
    }
  }

  // Bytes waiting in the driver; -1 when the line is gone (the port is then
  // marked).
  static int Queued(Port& port) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port.file, &errors, &status)) {
      port.hungUp = true;
      return -1;
    }
    return status.cbInQue > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(status.cbInQue);
  }

  // Takes what the driver has, up to max. Only what is queued is asked for,
  // so the read returns at once whatever the time-outs are.
  static std::size_t TakeQueued(Port& port, uint8_t* buffer, std::size_t max) {
    if (max == 0 || !port.Live()) return 0;
    const int queued = Queued(port);
    if (queued <= 0) return 0;
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>({static_cast<std::size_t>(queued), max, kReadChunk}));
    DWORD got = 0;
    const bool ok = Complete(port.file, port.readDone.Get(), kWriteStallMs, got, [&](OVERLAPPED& call) {
      return ::ReadFile(port.file, buffer, wanted, nullptr, &call) != FALSE;
    });
    if (!ok && LineGone()) port.hungUp = true;
    return got;
  }

  std::mutex mutex_;
  PortMap map_;
  std::map<PortHandle, std::shared_ptr<Port>> ports_;
  std::intptr_t nextHandle_ = 1;
};

}  // namespace

std::unique_ptr<SerialApi> MakeWindowsSerialApi(PortMapConfig config) {
  return std::make_unique<WindowsSerialApi>(std::move(config));
}

std::unique_ptr<SerialApi> MakeSystemSerialApi(PortMapConfig config) { return MakeWindowsSerialApi(std::move(config)); }

}  // namespace platform
