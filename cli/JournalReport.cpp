/*
 * Turns the job journal into CSV or a column-aligned text table. PrintJournal reads every entry
 * through fw::ReadJournal and builds the whole text before writing any of it, so a read failure
 * leaves out untouched. Damaged entries keep their line number and raw text in both forms.
 */
#include "cli/JournalReport.h"

#include <algorithm>

#include "platform/Console.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace cli {

namespace {

// A field is quoted only when it holds a quote, comma, CR or LF, and each quote inside is doubled:
// a"b,c is written as "a""b,c" in quotes.
std::string CsvField(const std::string& text) {
  if (text.find_first_of("\",\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string IdentityOrEmpty(const std::optional<fw::DeviceIdentity>& identity) {
  // A missing identity gives an empty CSV field instead of JournalIdentityText's text.
  return identity ? fw::JournalIdentityText(identity) : std::string();
}

// The width a terminal gives the text: one column per character (UTF-8
// continuation bytes take none).
std::size_t Columns(const std::string& text) {
  // Counts every byte that is not of the form 10xxxxxx, so "→" (three bytes) takes one column.
  // Characters drawn two columns wide are still counted as one.
  std::size_t columns = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++columns;
  return columns;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

std::string TimeText(const std::string& iso) {
  // Keeps the first 19 characters, date and time to the second, and drops any fraction or offset.
  // The T at index 10 becomes a space; a shorter text is kept as it is.
  std::string text = iso.substr(0, 19);
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  return text;
}

}  // namespace

std::string JournalCsv(const std::vector<fw::JournalEntry>& entries) {
  std::string csv =
      "line,start,end,command,station,device_path,device_before,device_after,firmware,firmware_size,"
      "firmware_sha256,backup,backup_sha256,result,error,program_version\r\n";
  for (const fw::JournalEntry& e : entries) {
    std::vector<std::string> fields;
    if (e.damaged) {
      // A damaged line still fills all 16 columns: its number, "damaged" as the result and its raw
      // text as the error.
      fields = {std::to_string(e.line), "", "", "", "", "", "", "", "", "", "", "", "", "damaged", e.raw, ""};
    } else {
      fields = {std::to_string(e.line),
                e.start,
                e.end,
                e.command,
                e.station,
                e.devicePath,
                IdentityOrEmpty(e.before),
                IdentityOrEmpty(e.after),
                e.firmwareFile,
                e.firmwareFile.empty() ? std::string() : std::to_string(e.firmwareSize),
                e.firmwareSha256,
                e.backupFile,
                e.backupSha256,
                e.result,
                e.error,
                e.programVersion};
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) csv += ',';
      csv += CsvField(fields[i]);
    }
    csv += "\r\n";
  }
  return csv;
}

std::string JournalTable(const std::vector<fw::JournalEntry>& entries) {
  std::vector<std::vector<std::string>> rows;
  // The header row fixes the column count and is included in the width measure.
  rows.push_back({"Время", "Шаг", "Порт", "МК до → после", "Итог", "Файл", "Ошибка"});
  for (const fw::JournalEntry& e : entries) {
    if (e.damaged) {
      rows.push_back({"строка " + std::to_string(e.line), "", "", "", "повреждена", "", OneLine(e.raw)});
    } else {
      rows.push_back({TimeText(e.start), e.command, e.station,
                      fw::JournalIdentityText(e.before) + " → " + fw::JournalIdentityText(e.after), e.result,
                      OneLine(e.File()), OneLine(e.error)});
    }
  }
  // Widths are measured in terminal columns rather than bytes, so Cyrillic cells line up.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      // The last cell is not padded, and trailing spaces left by empty cells are trimmed below.
      if (i + 1 < row.size()) line.append(widths[i] - Columns(row[i]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
  }
  return table;
}

ExitStatus PrintJournal(const std::string& path, bool csv, std::FILE* out, std::FILE* err) {
  // An empty path means the user has no data folder, so there is no journal to read.
  if (path.empty()) {
    std::fputs("fwservice-cli: у пользователя нет папки для данных программ, журнала нет\n", err);
    return kExitFile;
  }
  std::vector<fw::JournalEntry> entries;
  try {
    entries = fw::ReadJournal(path);
  } catch (const fw::Exception& e) {
    std::fprintf(err, "fwservice-cli: не удалось прочитать журнал %s: %s\n", path.c_str(), e.Message().c_str());
    return kExitFile;
  }
  const std::string text = csv ? JournalCsv(entries) : JournalTable(entries);
  // A journal that does not exist yet reads as no entries. The table then prints nothing at all,
  // while CSV still prints its header row.
  if (entries.empty() && platform::KindOf(path) == platform::PathKind::kMissing) {
    std::fprintf(err, "Журнал %s ещё не создан.\n", path.c_str());
    if (!csv) return kExitDone;
  }
  // Only CSV switches out with WriteBytesUnchanged before writing, since its CR LF line ends are
  // part of the format.
  if (csv) platform::console::WriteBytesUnchanged(out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return kExitDone;
}

}  // namespace cli
