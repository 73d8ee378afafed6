// CommandTable: the subcommands' rows.
#include "cli/CommandTable.h"

namespace cli {

namespace {

// Each row gives, in order, the command, its word, its help, takesFile, usesDevice and, for
// journal only, fileOptional. Inspect and journal are the two rows with usesDevice false, and
// journal is the only row whose file may be left out. Help and Version have no row, so both
// lookups return null for them. The help strings reach the operator exactly as written.
const CommandInfo kCommands[] = {
    {Command::Backup, "backup",
     "Использование: fwservice-cli backup [--out ФАЙЛ] [параметры связи]\n"
     "Считать настройки из МК в файл .nstr; без --out: имя из даты и времени\n"
     "в текущей папке.\n",
     false, true},
    {Command::Flash, "flash",
     "Использование: fwservice-cli flash ФАЙЛ.rom [параметры связи]\n"
     "Загрузить прошивку в МК. Файл проверяется до того, как МК попросят\n"
     "переподключить питание.\n",
     true, true},
    {Command::Restore, "restore",
     "Использование: fwservice-cli restore ФАЙЛ.nstr [--verify] [параметры связи]\n"
     "Записать настройки из файла в МК; --verify: прочитать записанное обратно\n"
     "и сравнить с файлом.\n",
     true, true},
    {Command::Info, "info",
     "Использование: fwservice-cli info [параметры связи]\n"
     "Показать тип и версию МК.\n",
     false, true},
    {Command::Inspect, "inspect",
     "Использование: fwservice-cli inspect ФАЙЛ.rom|ФАЙЛ.nstr\n"
     "Проверить файл прошивки или настроек без МК.\n",
     true, false},
    {Command::Service, "service",
     "Использование: fwservice-cli service ФАЙЛ.rom --port P [--port P2 ...]\n"
     "                 [--backup-dir ПАПКА] [--log ФАЙЛ] [--trace ФАЙЛ] [--timeout СЕК] [--fresh]\n"
     "Всё обслуживание МК подряд: сохранить его настройки в файл (в ПАПКЕ, по\n"
     "умолчанию в текущей), загрузить прошивку, записать сохранённые настройки\n"
     "обратно и сравнить. Перед каждым шагом переподключите питание МК.\n"
     "Прошивка не загружается, пока файл настроек не записан целиком; при любой\n"
     "ошибке сообщение называет этот файл.\n"
     "\n"
     "Несколько мест сразу: --port несколько раз, списком (--port 1,3,5) или\n"
     "диапазоном (--port 1-8). Каждое место работает само по себе; код\n"
     "завершения 0, только если все места закончили успешно. В --trace\n"
     "строки каждого места начинаются с его порта.\n"
     "\n"
     "Если по журналу (--log) последнее обслуживание места прервалось после\n"
     "загрузки прошивки, но до восстановления настроек, и МК сообщает тип и\n"
     "версию этой прошивки, настройки не сохраняются заново: записываются\n"
     "настройки из файла прерванного обслуживания. --fresh: всё равно начать\n"
     "новое обслуживание.\n",
     true, true},
    {Command::Journal, "journal",
     "Использование: fwservice-cli journal [ФАЙЛ] [--csv]\n"
     "Показать журнал пользователя (или ФАЙЛ) таблицей, по строке на запись;\n"
     "--csv: то же в CSV (RFC 4180, UTF-8, строка заголовков) для таблиц и\n"
     "систем предприятия. Журнал пишут окно программы и --log default.\n",
     true, false, true},
};

}  // namespace

// Walks the table in order and returns the first matching row. The pointer points into the static
// table, so it stays valid for the whole run and is never freed. It is null for Help, Version and
// any other command without a row.
const CommandInfo* FindCommand(Command command) {
  for (const CommandInfo& info : kCommands)
    if (info.command == command) return &info;
  return nullptr;
}

// The word must equal a row's name byte for byte: there is no abbreviation, prefix match or case
// folding. So "Flash" or "fl" finds nothing, and the caller gets null.
const CommandInfo* FindCommand(const std::string& word) {
  for (const CommandInfo& info : kCommands)
    if (word == info.name) return &info;
  return nullptr;
}

}  // namespace cli
