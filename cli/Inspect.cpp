/*
 * Reads a .rom or .nstr file and prints what the download or restore step would make of it, with
 * no device attached. InspectFile chooses the reader and the inspector by the lower-cased
 * extension. InspectFirmware prints the trailer's facts and then refuses by the download step's
 * checks. InspectSettings parses the backup, lists its header and records, and asks PlanForFile
 * for restore's plan against a made-up device table of the file's own layout. Facts go to out, and
 * each refusal goes to err after out is flushed; the result is always an exit status: done,
 * refused, usage or file.
 */
#include "cli/Inspect.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>
#include <string>

#include "core/BootLoaderClient.h"
#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace cli {

// These three texts are also declared in the header, so other code can show the same words for the
// same refusals.
const char kFirmwareTooShort[] = "Файл прошивки слишком короткий: в нём нет 7 байт с типом, версией МК и адресом.";
const char kFirmwareNotForDevice[] = "Программа не предназначена для данного устойства.";
const char kLayoutMismatch[] = "Версия настроек не совпадает с версией прошивки!";

namespace {

// Upper-case hex with a 0x prefix, zero-padded to digits but never cut: Hex(0x1A, 4) gives
// "0x001A", and Hex(0x12345, 4) gives "0x12345".
std::string Hex(unsigned long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
  return text;
}

void Line(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  // Each line is flushed at once, so its place stays fixed against lines written through the other
  // stream.
  std::fflush(stream);
}

// Error lines follow the facts printed before them, also when both streams
// end up in one pipe or file.
void ErrorLine(std::FILE* out, std::FILE* err, const std::string& text) {
  // out is flushed first, so when both streams share one file or pipe, the error lands after the
  // facts already printed.
  std::fflush(out);
  Line(err, text);
}

ExitStatus Refuse(std::FILE* out, std::FILE* err, const std::string& text) {
  ErrorLine(out, err, "Ошибка: " + text);
  return kExitRefused;
}

// The extension is taken from what platform::NameOf returns, dot included and lower-cased: "A.ROM"
// gives ".rom". A name without a dot gives an empty string, which InspectFile treats as a usage
// error.
std::string LowerExtension(const std::string& path) {
  const std::string name = platform::NameOf(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot);
  // Each byte goes through unsigned char because std::tolower on a negative char, such as a UTF-8
  // byte, is undefined.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

uint16_t WordAt(const std::vector<uint8_t>& v, std::size_t at) {
  // Reads a little-endian 16-bit word: the bytes 0x34, 0x12 give 0x1234. The caller must make sure
  // that at + 1 is inside v.
  return static_cast<uint16_t>(v[at] | (v[at + 1] << 8));
}

}  // namespace

std::optional<std::string> PlanForFile(const std::vector<uint8_t>& image, std::vector<fw::RestoreRecord>& plan) {
  // An image too short for its layout byte has no layout to share: restore
  // reads it as 0 and compares it with the device's before it looks at any
  // record, so a device of a real layout refuses the file with these words.
  if (image.size() < 2) {
    // The plan is cleared so that a caller never sees a stale plan beside this refusal.
    plan.clear();
    return kLayoutMismatch;
  }
  // The device stands in as one of the file's own layout whose records are
  // as long as they can be, so only the file limits what is sent; its table
  // holds what a device's table can (23 records), as restore reads it.
  std::vector<uint8_t> table(fw::kDeviceTableSize, 0);
  // The record count is capped at fw::kMaxDeviceRecords. Records past the cap get no table entry
  // and so are never planned; InspectSettings marks them separately.
  const int count = image.empty() ? 0 : std::min<int>(image[0], fw::kMaxDeviceRecords);
  table[0] = static_cast<uint8_t>(count);
  // The file's own layout byte is copied, so restore's layout comparison always passes here.
  table[1] = image.size() > 1 ? image[1] : 0;
  for (int k = 1; k <= count; ++k) {
    // After a 4-byte header, record k's address word sits at offset 4k and its length word at
    // 4k+2: record 1 uses bytes 4 to 7.
    const std::size_t at = static_cast<std::size_t>(4 * k);
    // The address is copied only when both of its bytes lie inside the image; otherwise it stays
    // 0.
    if (at + 1 < image.size()) {
      table[at] = image[at];
      table[at + 1] = image[at + 1];
    }
    // The length is 0xFFFF, the largest a word holds, so the made-up device never shortens a
    // record.
    table[at + 2] = 0xFF;
    table[at + 3] = 0xFF;
  }
  // fw::PlanRestore makes every real check, and its refusal or nothing is returned unchanged.
  return fw::PlanRestore(image, table, plan);
}

ExitStatus InspectFirmware(const std::string& name, const std::vector<uint8_t>& file, std::FILE* out,
                           std::FILE* err) {
  Line(out, "Файл прошивки: " + name);
  Line(out, "Размер: " + std::to_string(file.size()) + " байт");
  fw::FirmwareTrailer trailer;
  // The checks below need the trailer, so a file too short for one is refused before anything else
  // is printed.
  if (!fw::ReadTrailer(file, trailer)) return Refuse(out, err, kFirmwareTooShort);
  const std::size_t pages = fw::PageCount(file.size());
  Line(out, "Страниц по " + std::to_string(fw::boot::kPageSize) + " байт: " + std::to_string(pages));
  // Bytes past the last whole page are not sent. For example, with a page size of 256 and a
  // 1000-byte file, 3 pages go and 232 bytes stay.
  Line(out, "Не передаётся: " + std::to_string(file.size() - pages * fw::boot::kPageSize) + " байт");
  Line(out, "Тип МК: " + Hex(trailer.TargetType, 2));
  const bool accepted = fw::boot::IsAcceptedVersion(trailer.TargetVersion);
  // The verdict on the version is printed now, but its refusal waits until the base address is
  // printed and FirmwareProblem has been checked. FirmwareProblem's refusal therefore comes first.
  Line(out, "Версия: " + Hex(trailer.TargetVersion, 4) +
                (accepted ? ", программа её принимает" : ", программа её не принимает"));
  Line(out, "Базовый адрес: " + Hex(trailer.BaseAddress, 8));
  if (const std::optional<std::string> problem = fw::FirmwareProblem(file)) return Refuse(out, err, *problem);
  if (!accepted) return Refuse(out, err, kFirmwareNotForDevice);
  return kExitDone;
}

ExitStatus InspectSettings(const std::string& name, const std::vector<uint8_t>& file, std::FILE* out,
                           std::FILE* err) {
  Line(out, "Файл настроек: " + name);
  Line(out, "Размер: " + std::to_string(file.size()) + " байт");
  fw::SettingsFileContent content;
  // The restore step's own words for a file without its version word.
  if (!fw::ParseSettingsBackup(file, content)) return Refuse(out, err, "Файл настроек повреждён: в нём нет даже версии настроек.");
  const std::vector<uint8_t>& image = content.image;
  // Bytes after the settings image are only reported; they never refuse the file.
  if (const std::size_t excess = fw::SettingsFileExcess(file); excess > 0)
    Line(out, "После образа настроек ещё " + std::to_string(excess) + " байт: они не используются");
  Line(out, "Версия: " + Hex(content.version, 4));
  // Byte 1 of the image holds the layout and byte 0 the record count; the checks guard images too
  // short to hold them.
  Line(out, "Версия разметки: " + (image.size() >= 2 ? std::to_string(image[1]) : std::string("нет в файле")));
  if (!image.empty()) Line(out, "Записей: " + std::to_string(image[0]));

  std::vector<fw::RestoreRecord> plan;
  const std::optional<std::string> refusal = PlanForFile(image, plan);
  uint64_t total = 0;
  // This count is not capped, unlike the one in PlanForFile, so records past the device's limit
  // are still listed.
  const int count = image.empty() ? 0 : image[0];
  // The listing stops at the first record whose four bytes are not all in the image, so a cut-off
  // table shows only its complete entries.
  for (int k = 1; k <= count && static_cast<std::size_t>(4 * k + 3) < image.size(); ++k) {
    const uint16_t address = WordAt(image, static_cast<std::size_t>(4 * k));
    const uint16_t length = WordAt(image, static_cast<std::size_t>(4 * k + 2));
    std::string line = "  запись " + std::to_string(k) + ": адрес " + Hex(address, 4) + " (" +
                       std::to_string(address) + "), длина " + std::to_string(length);
    if (k > fw::kMaxDeviceRecords) {
      line += ", не передаётся: таблица МК описывает не больше " + std::to_string(fw::kMaxDeviceRecords) + " записей";
    } else if (!refusal && static_cast<std::size_t>(k) <= plan.size()) {
      const std::size_t sent = plan[static_cast<std::size_t>(k - 1)].bytes.size();
      line += ", передаётся " + std::to_string(sent);
      total += sent;
    }
    Line(out, line);
  }
  // The refusal comes after the record listing, so the operator sees the table first; the total is
  // printed only when the file is accepted.
  if (refusal) return Refuse(out, err, *refusal);
  Line(out, "Всего передаётся: " + std::to_string(total) + " байт");
  return kExitDone;
}

ExitStatus InspectFile(const std::string& path, std::FILE* out, std::FILE* err) {
  const std::string ext = LowerExtension(path);
  if (ext != ".rom" && ext != ".nstr") {
    ErrorLine(out, err, "fwservice-cli: inspect: тип файла узнаётся по расширению .rom или .nstr: " + path);
    return kExitUsage;
  }
  std::vector<uint8_t> file;
  try {
    // .rom files go through the firmware reader and .nstr files through the settings reader; the
    // dispatch below uses the same test.
    file = ext == ".rom" ? fw::ReadFirmwareFile(path) : fw::ReadSettingsFile(path);
  } catch (const fw::Exception& e) {
    ErrorLine(out, err, "Ошибка: " + e.Message());
    return kExitFile;
  } catch (const std::bad_alloc&) {
    ErrorLine(out, err, "Ошибка: недостаточно памяти, чтобы прочитать файл " + path + ".");
    return kExitFile;
  }
  return ext == ".rom" ? InspectFirmware(path, file, out, err) : InspectSettings(path, file, out, err);
}

}  // namespace cli
