#include "core/JobJournal.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/FirmwareFile.h"
#include "platform/AppendFile.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "platform/ProgramPaths.h"
#include "platform/Sha256.h"
#include "util/SafeText.h"

#ifndef FWS_VERSION
#define FWS_VERSION ""
#endif

namespace fw {

namespace {

std::string ProgramVersion() {
  const std::string version = FWS_VERSION;
  return version.empty() ? "unknown" : version;
}

nlohmann::ordered_json IdentityJson(const std::optional<DeviceIdentity>& identity) {
  if (!identity) return nullptr;
  return nlohmann::ordered_json{{"type", identity->type}, {"version", identity->version}};
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

// A file's record: its name, and when the name is not UTF-8 (JSON text can
// only hold it with U+FFFD in place of the odd bytes) its exact bytes in hex,
// so that the file can still be found from the record.
nlohmann::ordered_json FileJson(const std::string& name) {
  nlohmann::ordered_json file{{"file", name}};
  if (!IsValidUtf8(name)) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : name) {
      hex += kDigits[c >> 4];
      hex += kDigits[c & 0x0F];
    }
    file["file_bytes"] = hex;
  }
  return file;
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  long offsetSeconds = 0;
  const std::tm local = platform::LocalTime(seconds, &offsetSeconds);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = offsetSeconds / 60;
  const long absolute = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis < 0 ? millis + 1000 : millis),
                offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
  return text;
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  return platform::Sha256Text(platform::Sha256(bytes.data(), bytes.size()));
}

std::string FileSha256Hex(const std::string& path) {
  try {
    return Sha256Hex(platform::ReadWholeFile(path, platform::kMaxOperatorFileSize));
  } catch (const Exception&) {
    return std::string();
  }
}

std::string JournalLine(const JournalRecord& record) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const JournalStep& step : record.steps)
    steps.push_back({{"step", step.name}, {"outcome", step.outcome},
                     {"seconds", std::round(step.seconds * 1000) / 1000}});
  nlohmann::ordered_json line = {
      {"start", IsoTime(record.start)},
      {"end", IsoTime(record.end)},
      {"command", record.command},
      {"station", record.station},
      {"device_path", TextOrNull(record.devicePath)},
      {"device_before", IdentityJson(record.before)},
      {"device_after", IdentityJson(record.after)},
      {"firmware", nullptr},
      {"backup", nullptr},
      {"steps", steps},
      {"result", record.result},
      {"error", TextOrNull(record.error)},
      {"program_version", ProgramVersion()},
  };
  if (!record.firmwareFile.empty()) {
    nlohmann::ordered_json& firmware = line["firmware"] = FileJson(record.firmwareFile);
    firmware["size"] = record.firmwareSize;
    firmware["sha256"] = record.firmwareSha256;
  }
  if (!record.backupFile.empty()) {
    nlohmann::ordered_json& backup = line["backup"] = FileJson(record.backupFile);
    backup["sha256"] = TextOrNull(record.backupSha256);
  }
  // Last, and only when there is one: every other line stays as it was.
  if (!record.resumesStart.empty()) {
    line["resumes"] = {{"start", record.resumesStart}, {"backup", FileJson(record.resumesBackup)}};
  }
  // Texts from the OS (file names) need not be UTF-8: replace what is not,
  // rather than lose the record.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int AppendJournal(const std::string& path, const JournalRecord& record) {
  return platform::AppendToFile(path, JournalLine(record));
}

std::string DefaultJournalPath() {
  const std::string data = platform::UserDataHome();
  if (data.empty()) return std::string();
  return platform::JoinPath(platform::JoinPath(data, "fwservice"), "journal.jsonl");
}

int AppendOwnJournal(const std::string& path, const JournalRecord& record) {
  if (path.empty()) return ENOENT;
  // A folder that cannot be made is named by the append's own failure.
  platform::MakeFolders(platform::FolderOf(path));
  return platform::AppendToFileNoFollow(path, JournalLine(record));
}

}  // namespace fw
