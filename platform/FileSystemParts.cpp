// The file code both OSes share: paths taken apart and put together by the
// OS's rules, and the order of an atomic replace.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Exception.h"
#include "platform/FileSystemParts.h"

namespace platform {

namespace files {

// The '\0' test is needed because strchr also finds a string's terminator, so without it a NUL
// character would count as a separator.
bool IsSeparator(char c) { return c != '\0' && std::strchr(kOsPathRules.separators, c) != nullptr; }

// Drive and share forms count only where kOsPathRules.drivesAndShares is set; elsewhere only a
// leading separator is a root. For "\\srv\sh\a" the first search from index 2 finds the separator
// at 5 and the second finds it at 8, giving 9. A share with no separator after the server or the
// share name makes the whole path root.
std::size_t RootLength(const std::string& path) {
  if (kOsPathRules.drivesAndShares) {
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
      std::size_t at = path.find_first_of(kOsPathRules.separators, 2);
      if (at == std::string::npos) return path.size();
      at = path.find_first_of(kOsPathRules.separators, at + 1);
      return at == std::string::npos ? path.size() : at + 1;
    }
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT: return "нет такого файла или папки";
    case EACCES:
    case EPERM: return "нет доступа";
    case EISDIR: return "это папка";
    case ENOTDIR: return "часть пути не является папкой";
    case EEXIST: return "файл уже существует";
    case ENOSPC: return "нет места на диске";
#ifdef EDQUOT
    case EDQUOT: return "превышена квота на диске";
#endif
    case EROFS: return "диск только для чтения";
    case EFBIG: return "файл слишком велик";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EIO: return "ошибка ввода-вывода";
    case EBUSY: return "занято другой программой";
    default: break;
  }
  // generic_category, unlike strerror, is safe from any thread.
  return "ошибка " + std::to_string(error) + " (" + std::generic_category().message(error) + ")";
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw fw::Exception(what + path + ": " + fw::SystemErrorText(error));
}

// Each step runs only while no error has occurred, so the first failure's error is the one
// reported. A failed CreateTemporary throws at once with nothing to remove; any later failure
// removes the temporary before throwing.
void ReplaceThroughLayer(const std::string& path, const std::string& shownPath, const std::vector<uint8_t>& bytes,
                         unsigned mode, FileLayer& layer) {
  const std::string folder = FolderOf(path);
  FileLayer::Handle handle = -1;
  std::string temporary;
  if (const int error = layer.CreateTemporary(folder, NameOf(path), handle, temporary)) {
    Fail("Не могу создать файл ", shownPath, error);
  }
  int error = layer.Write(handle, bytes.data(), bytes.size());
  if (error == 0) error = layer.SetMode(handle, mode);
  if (error == 0) error = layer.Sync(handle);
  // Close runs even after a failed write, mode or sync, so the handle is always released; its own
  // error counts only when nothing failed before it.
  const int closeError = layer.Close(handle);
  if (error == 0) error = closeError;
  if (error == 0) error = layer.Rename(temporary, path);
  if (error != 0) {
    layer.Remove(temporary);
    Fail("Не могу записать файл ", shownPath, error);
  }
  // The new contents are in place; a folder that cannot be synced (some file
  // systems refuse it) only loses the guarantee that the rename survives a
  // power cut, which is no reason to report the file as unwritten.
  layer.SyncFolder(folder);
}

}  // namespace files

namespace {

// Trailing separators are stripped but never into the root or below one character: "a//" gives
// "a", while "/" and "C:\" (root 3) stay as they are.
std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path;
  const std::size_t root = files::RootLength(path);
  while (trimmed.size() > std::max<std::size_t>(root, 1) && files::IsSeparator(trimmed.back())) trimmed.pop_back();
  return trimmed;
}

std::size_t LastSeparator(const std::string& path) { return path.find_last_of(files::kOsPathRules.separators); }

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  const std::size_t root = files::RootLength(trimmed);
  const std::size_t separator = LastSeparator(trimmed);
  // With no separator, "c.rom" gives "." and "C:x" gives its root "C:". For "/x" the separator is
  // at 0 and the root is 1, so the next line returns "/". For "a/b/c.rom" the last line returns
  // "a/b".
  if (separator == std::string::npos || separator + 1 < root) return root > 0 ? trimmed.substr(0, root) : ".";
  if (separator + 1 <= root) return trimmed.substr(0, root);
  return trimmed.substr(0, separator);
}

bool EndsWithSeparator(const std::string& path) { return !path.empty() && files::IsSeparator(path.back()); }

std::string NameOf(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  const std::size_t root = files::RootLength(trimmed);
  // A path that is nothing but its root, such as "/" or "C:\", has no name and gives empty.
  if (root >= trimmed.size()) return std::string();
  const std::size_t separator = LastSeparator(trimmed);
  return separator == std::string::npos || separator < root ? trimmed.substr(root) : trimmed.substr(separator + 1);
}

std::string StemOf(const std::string& path) {
  const std::string name = NameOf(path);
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 is no extension, so ".profile" stays whole; only the last dot counts, so
  // "a.tar.gz" gives "a.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // "C:" + "x" is "C:x", the drive's current folder, as Windows reads it.
  const bool bareDrive = files::kOsPathRules.drivesAndShares && folder.size() == 2 && folder[1] == ':';
  // A bare drive gets no separator added, since "C:\x" would name the drive's root instead of its
  // current folder.
  if (files::IsSeparator(folder.back()) || bareDrive) return folder + name;
  return folder + files::kOsPathRules.separators[0] + name;
}

}  // namespace platform
