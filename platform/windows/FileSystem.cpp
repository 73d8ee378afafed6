// Files on Windows: every path crosses the API as UTF-16, so a Cyrillic
// folder or file name works whatever the system's ANSI code page is.
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemParts.h"
#include "platform/windows/Text.h"

namespace {

// The file layer reports a Win32 error as its negative, so that one int
// carries both kinds and SystemErrorText can tell them apart from errno
// values, which the rest of the program passes.
int Win32Error(DWORD code) { return code == 0 ? 0 : -static_cast<int>(code); }
int LastError() { return Win32Error(::GetLastError()); }

// The errno value with the same meaning, for the program's own Russian
// texts; 0 when there is none.
int ErrnoFor(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return EIO;
    default:
      return 0;
  }
}

std::wstring Wide(const std::string& path) { return platform::wintext::Widen(path); }

}  // namespace

namespace fw {

std::string SystemErrorText(int error) {
  if (error < 0) {
    // A Win32 code: Windows's own words where a Russian Windows has them,
    // else the program's, else the number.
    const DWORD code = static_cast<DWORD>(-error);
    const std::string russian = platform::wintext::SystemMessage(code, true);
    if (!russian.empty()) return russian;
    if (const int known = ErrnoFor(code)) return SystemErrorText(known);
    return "ошибка Windows " + std::to_string(code);
  }
  return platform::files::ErrnoText(error);
}

}  // namespace fw

namespace platform {

// Windows takes '\' and '/' alike.
const files::PathRules files::kOsPathRules{"\\/", true};

int wintext::FileLayerError(unsigned long code) {
  const int mapped = ErrnoFor(code);
  return mapped != 0 ? mapped : Win32Error(code);
}
namespace {

int WriteAll(HANDLE file, const uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, data + done, piece, &put, nullptr)) return LastError();
    if (put == 0) return Win32Error(ERROR_WRITE_FAULT);
    done += put;
  }
  return 0;
}

class WindowsFileLayer : public FileLayer {
 public:
  int CreateTemporary(const std::string& folder, const std::string& name, Handle& handle,
                      std::string& temporaryPath) override {
    // Named after the file, so that a left-over after a power cut says
    // whose it was; CREATE_NEW never takes over someone else's file.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      temporaryPath = JoinPath(folder, "~" + name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                                           std::to_string(::GetTickCount64() % 100000 + attempt) + ".tmp");
      HANDLE file = ::CreateFileW(Wide(temporaryPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        handle = reinterpret_cast<Handle>(file);
        return 0;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS) return LastError();
    }
    return Win32Error(ERROR_FILE_EXISTS);
  }
  int Write(Handle handle, const uint8_t* data, std::size_t size) override {
    return WriteAll(reinterpret_cast<HANDLE>(handle), data, size);
  }
  // Windows files have no mode bits; who may write is the folder's ACL,
  // which the new file inherits.
  int SetMode(Handle, unsigned) override { return 0; }
  int Sync(Handle handle) override {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) ? 0 : LastError();
  }
  int Close(Handle handle) override { return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) ? 0 : LastError(); }
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk, which
  // is what syncing the folder does on Linux.
  int Rename(const std::string& from, const std::string& to) override {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
  }
  int SyncFolder(const std::string&) override { return 0; }
  void Remove(const std::string& path) override { ::DeleteFileW(Wide(path).c_str()); }
};

using files::Fail;
using files::RootLength;

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()); }


}  // namespace

FileLayer& RealFileLayer() {
  static WindowsFileLayer layer;
  return layer;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  const DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Fail("Не могу открыть файл ", path, EISDIR);
  }
  // Others may go on reading and writing it: the program only reads.
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("Не могу открыть файл ", path, LastError());
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    throw fw::Exception("Не могу открыть файл " + path + ": это не обычный файл");
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      ::CloseHandle(file);
      throw fw::Exception("Ошибка чтения файла " + path + ".");
    }
    if (got == 0) break;
    if (got > maxBytes - bytes.size()) {
      ::CloseHandle(file);
      throw fw::Exception("Файл " + path + " слишком велик: больше " + std::to_string(maxBytes) + " байт.");
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  ::CloseHandle(file);
  return bytes;
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileAtomically(path, bytes, RealFileLayer());
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, FileLayer& layer) {
  if (!MayReplace(path)) {
    throw fw::Exception("Не могу записать файл " + path + ": это не обычный файл, его программа не заменяет");
  }
  const DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    // MoveFileEx would refuse too, but only after the new file was written;
    // a file someone made read-only is not ours to replace.
    Fail("Не могу создать файл ", path, EACCES);
  }
  files::ReplaceThroughLayer(path, path, bytes, 0666, layer);
}

bool OverwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(file, bytes.data(), bytes.size()) == 0 && ::FlushFileBuffers(file);
  return ::CloseHandle(file) && written;
}

bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file =
      ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(file, bytes.data(), bytes.size()) == 0;
  const bool closed = ::CloseHandle(file) != FALSE;
  if (written && closed) return true;
  ::DeleteFileW(Wide(path).c_str());
  return false;
}

void MakeFolders(const std::string& folder) {
  if (folder.empty()) return;
  const std::size_t root = RootLength(folder);
  for (std::size_t at = folder.find_first_of("\\/", root);; at = folder.find_first_of("\\/", at + 1)) {
    const std::string part = folder.substr(0, at);
    if (part.size() > root) ::CreateDirectoryW(Wide(part).c_str(), nullptr);
    if (at == std::string::npos) break;
  }
}

bool MayReplace(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// NTFS's file index stands for the inode; the last write time and the
// attribute change time (ChangeTime) for the two times.
FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return stamp;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandle(file, &info)) {
    stamp.exists = true;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto ns = [](const FILETIME& t) {
      return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
    };
    stamp.modifiedNs = ns(info.ftLastWriteTime);
    if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
      stamp.changedNs = static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100;
    }
  }
  ::CloseHandle(file);
  return stamp;
}

// The attributes of a link are its own: the target is not looked at.
bool NameTaken(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

PathKind KindOf(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
  return PathKind::kFile;
}

// The ACL decides, not only the read-only flag: opening for writing (and
// closing again, the contents untouched) is the one reliable question.
bool IsWritableFile(const std::string& path) {
  if (KindOf(path) != PathKind::kFile || !MayReplaceFile(path)) return false;
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

bool IsWritableFolder(const std::string& folder) {
  if (KindOf(folder) != PathKind::kFolder) return false;
  const std::string probe = JoinPath(folder, "~fwservice-probe-" + std::to_string(::GetCurrentProcessId()) + ".tmp");
  HANDLE file = ::CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

int NewFileError(const std::string& folder) {
  const std::string probe = JoinPath(folder, "~fwservice-probe-" + std::to_string(::GetCurrentProcessId()) + ".tmp");
  HANDLE file = ::CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  ::CloseHandle(file);
  return 0;
}

bool MayReplaceFile(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::string CreateTemporaryFile(const std::string& prefix, const std::string& suffix, int& error) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) {
    error = LastError();
    return std::string();
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string path = wintext::Narrow(std::wstring(folder, length)) + prefix +
                             std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64() % 1000000 + attempt) + suffix;
    HANDLE file =
        ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      error = 0;
      return path;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  error = LastError();
  return std::string();
}

void RemoveFile(const std::string& path) { ::DeleteFileW(Wide(path).c_str()); }

std::string HomeFolder() { return wintext::Variable(L"USERPROFILE"); }

}  // namespace platform
