#include <windows.h>

#include <cerrno>

#include "platform/AppendFile.h"
#include "platform/windows/Text.h"

namespace platform {

namespace {

// As the file layer reports it: errno where one means the same.
int LastError() {
  const DWORD code = ::GetLastError();
  return wintext::FileLayerError(code == 0 ? ERROR_GEN_FAILURE : code);
}

}  // namespace

namespace {

enum class LinkAtPath { kFollow, kRefuse };

// Another process (a stopped editor, a hung job on a network share) may hold
// the lock for as long as it likes; a record is worth more than the lock.
bool LockWithin(HANDLE file, ULONGLONG waitMs) {
  const ULONGLONG deadline = ::GetTickCount64() + waitMs;
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      return true;
    if (::GetLastError() != ERROR_LOCK_VIOLATION || ::GetTickCount64() >= deadline) return false;
    ::Sleep(10);
  }
}

int Append(const std::string& path, const std::string& data, LinkAtPath links) {
  // Opened for appending only: every write lands at the end of the file as
  // it is at that moment, whoever else appends.
  HANDLE file = ::CreateFileW(wintext::Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | (links == LinkAtPath::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  if (links == LinkAtPath::kRefuse) {
    // Opened as the link itself: nothing is written through it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(file);
      return ELOOP;
    }
  }
  // The lock keeps one record whole against writers on other machines too;
  // one still held by someone else after the wait is gone round.
  const bool locked = LockWithin(file, kAppendLockWaitMs);
  int error = 0;
  if (!data.empty()) {
    if (data.size() > MAXDWORD) {
      error = EFBIG;
    } else {
      DWORD written = 0;
      if (!::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
        error = LastError();
      } else if (written != data.size()) {
        error = ENOSPC;
      }
    }
  }
  if (locked) {
    OVERLAPPED again{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &again);
  }
  if (!::CloseHandle(file) && error == 0) error = LastError();
  return error;
}

}  // namespace

int AppendToFile(const std::string& path, const std::string& data) {
  return Append(path, data, LinkAtPath::kFollow);
}

int AppendToFileNoFollow(const std::string& path, const std::string& data) {
  return Append(path, data, LinkAtPath::kRefuse);
}

}  // namespace platform
