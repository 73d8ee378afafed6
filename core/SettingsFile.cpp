#include "core/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/BootLoaderClient.h"
#include "util/Exception.h"
#include "util/Helpers.h"

namespace fw {

namespace {

std::array<uint8_t, kSettingsKeySize> MakeKey() {
  // A fixed pseudo-random sequence (xorshift32 from a fixed seed). The table
  // is generated rather than listed, but the generator and seed are frozen:
  // changing either would make every saved settings file unreadable.
  std::array<uint8_t, kSettingsKeySize> key{};
  uint32_t x = 0x4B56F4A5u;
  for (auto& b : key) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return key;
}

uint16_t Word(const std::vector<uint8_t>& v, std::size_t at) {
  return static_cast<uint16_t>(v[at] | (v[at + 1] << 8));
}

std::string ErrnoText() { return SystemErrorText(errno); }

}  // namespace

const std::array<uint8_t, kSettingsKeySize>& SettingsKey() {
  static const std::array<uint8_t, kSettingsKeySize> key = MakeKey();
  return key;
}

std::vector<uint8_t> ScrambleImage(const std::vector<uint8_t>& image) {
  const auto& key = SettingsKey();
  std::vector<uint8_t> out(image.size());
  for (std::size_t i = 0; i < image.size(); ++i) out[i] = image[i] ^ key[i % kSettingsKeySize];
  return out;
}

std::vector<uint8_t> BuildSettingsFile(uint16_t version, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> file;
  file.reserve(image.size() + 2);
  file.push_back(static_cast<uint8_t>(version & 0xFF));
  file.push_back(static_cast<uint8_t>(version >> 8));
  const std::vector<uint8_t> scrambled = ScrambleImage(image);
  file.insert(file.end(), scrambled.begin(), scrambled.end());
  return file;
}

bool ParseSettingsFile(const std::vector<uint8_t>& file, SettingsFileContent& out) {
  if (file.size() < 2) return false;
  out.version = Word(file, 0);
  out.image = ScrambleImage(std::vector<uint8_t>(file.begin() + 2, file.end()));
  return true;
}

void WriteFileAtomically(const std::string& requested, const std::vector<uint8_t>& data) {
  // A link named by the operator is written through, as a plain create would,
  // instead of being replaced by a file of its own.
  std::string path = requested;
  struct stat existing {};
  bool exists = false;
  if (::lstat(requested.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    if (char* resolved = ::realpath(requested.c_str(), nullptr)) {
      path = resolved;
      std::free(resolved);
    }
  }
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    exists = true;
    // Renaming over a file ignores the file's own write protection; a file
    // that someone made read-only is not ours to replace.
    if (::access(path.c_str(), W_OK) != 0) {
      throw Exception("Не могу создать файл " + requested + ": " + ErrnoText());
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) throw Exception("Не могу создать файл " + requested + ": " + ErrnoText());
  const std::string tempPath(name.data());
  auto fail = [&](const std::string& what) {
    const std::string reason = ErrnoText();
    ::close(fd);
    ::unlink(tempPath.c_str());
    throw Exception(what + requested + ": " + reason);
  };
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Не могу записать файл ");
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file 0600; a replaced file keeps its own permissions,
  // a new one is an ordinary document.
  if (exists) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  if (::fsync(fd) != 0) fail("Не могу записать файл ");
  if (::close(fd) != 0) {
    const std::string reason = ErrnoText();
    ::unlink(tempPath.c_str());
    throw Exception("Не могу записать файл " + requested + ": " + reason);
  }
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    const std::string reason = ErrnoText();
    ::unlink(tempPath.c_str());
    throw Exception("Не могу записать файл " + requested + ": " + reason);
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string SettingsFileName(const std::string& dateTimeText) {
  std::string name = dateTimeText;
  for (char& c : name) {
    if (c == '.' || c == ':' || c == ' ') c = '_';
  }
  return name + ".nstr";
}

std::optional<std::string> PlanRestore(const std::vector<uint8_t>& image, const std::vector<uint8_t>& deviceTable,
                                       std::vector<RestoreRecord>& plan) {
  plan.clear();
  if (image.size() < 4) return "Файл настроек повреждён: в нём нет таблицы записей.";
  if (deviceTable.size() < 4) return "Таблица настроек устройства повреждена: она не прочитана целиком.";
  const int fileCount = image[0];
  const int deviceCount = deviceTable[0];
  // Only the n entries that are used must be there; a longer table on either
  // side does not stop a restore of fewer records.
  const int n = fileCount < deviceCount ? fileCount : deviceCount;
  const std::size_t tableBytes = static_cast<std::size_t>(4 * (n + 1));
  if (image.size() < tableBytes) return "Файл настроек повреждён: таблица записей длиннее самого файла.";
  if (n > kMaxDeviceRecords || deviceTable.size() < tableBytes) {
    return "Таблица настроек устройства повреждена: число записей " + std::to_string(deviceCount) +
           " больше " + std::to_string(kMaxDeviceRecords) + ".";
  }
  std::vector<RestoreRecord> records;
  for (int k = 1; k <= n; ++k) {
    const uint16_t fileAddress = Word(image, 4 * k);
    const uint16_t fileLength = Word(image, 4 * k + 2);
    const uint16_t deviceAddress = Word(deviceTable, 4 * k);
    const uint16_t deviceLength = Word(deviceTable, 4 * k + 2);
    const std::string which = " запись " + std::to_string(k);
    if (fileLength < 4) return "Файл настроек повреждён:" + which + " короче 4 байт.";
    if (deviceLength < 4) return "Таблица настроек устройства повреждена:" + which + " короче 4 байт.";
    if (fileAddress < 32) return "Файл настроек повреждён:" + which + " начинается раньше адреса 32.";
    const std::size_t offset = fileAddress - 32u;
    // What is sent must be in the image; the record's unsent tail may not be.
    const std::size_t count = (fileLength < deviceLength ? fileLength : deviceLength) - 4u;
    if (offset + count > image.size()) return "Файл настроек повреждён:" + which + " выходит за конец файла.";
    RestoreRecord record;
    record.index = k;
    record.deviceAddress = deviceAddress;
    record.deviceLength = static_cast<uint16_t>(deviceLength - 4);
    record.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                        image.begin() + static_cast<std::ptrdiff_t>(offset + count));
    records.push_back(std::move(record));
  }
  plan = std::move(records);
  return std::nullopt;
}

}  // namespace fw
