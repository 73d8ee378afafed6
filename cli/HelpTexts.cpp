// HelpTexts: the tool's help, whole and per command.
#include "cli/HelpTexts.h"

#include <cstring>
#include <string>
#include <utility>

#include "cli/CommandTable.h"
#include "platform/Console.h"
#include "platform/PortMap.h"

namespace cli {

namespace {

const char kUsage[] =
    "Использование: fwservice-cli КОМАНДА [ФАЙЛ] [параметры]\n"
    "Три шага сервисной программы без окна, на том же ядре: для линий\n"
    "производства и сервисных скриптов.\n"
    "\n"
    "Команды:\n"
    "  backup [--out ФАЙЛ]          считать настройки из МК в файл (.nstr);\n"
    "                               без --out: имя из даты и времени в текущей папке\n"
    "  flash ФАЙЛ.rom               загрузить прошивку в МК\n"
    "  restore ФАЙЛ.nstr [--verify] записать настройки в МК; --verify: прочитать\n"
    "                               записанное обратно и сравнить с файлом\n"
    "  service ФАЙЛ.rom [--backup-dir ПАПКА] [--fresh]\n"
    "                               всё обслуживание МК: backup, flash, restore\n"
    "                               того же файла с --verify; --port можно дать\n"
    "                               несколько раз: каждый порт — своё место;\n"
    "                               прерванное после загрузки (по --log)\n"
    "                               завершается записью его настроек, --fresh:\n"
    "                               начать заново\n"
    "  info                         показать тип и версию МК\n"
    "  inspect ФАЙЛ                 проверить файл .rom или .nstr без МК\n"
    "  journal [ФАЙЛ] [--csv]       показать журнал пользователя (или ФАЙЛ)\n"
    "                               таблицей; --csv: в CSV для таблиц и систем\n"
    "  КОМАНДА --help               справка по одной команде\n"
    "\n"
    "Параметры связи (кроме inspect):\n"
    "%PORTS%"
    "                    без --port: порт, сохранённый программой, иначе первый найденный;\n"
    "                    fwservice-cli только читает fwservice.ini, не записывая в него\n"
    "  --port-type T     0 RS232, 1 RS422, 2 RS485 с эхом (по умолчанию 2)\n"
    "  --timeout СЕК     ждать ответа загрузчика не дольше СЕК секунд\n"
    "                    (по умолчанию ждать, пока не нажато Ctrl+C)\n"
    "  --log ФАЙЛ        дописать в журнал строку JSON о каждом МК;\n"
    "                    --log default: в журнал пользователя, тот же, что ведёт окно\n"
    "  --trace ФАЙЛ      записать каждый кадр на линии в текстовый файл\n"
    "  -h, --help        эта справка\n"
    "  --version         версия программы\n"
    "\n"
    "Пока программа ждёт загрузчик, выключите и включите питание МК.\n"
    "Ctrl+C прерывает ожидание и загрузку прошивки между страницами;\n"
    "второе Ctrl+C завершает программу сразу, не доводя шаг до конца\n"
    "(порт при этом закрывается), тоже с кодом 5.\n"
    "\n"
    "Коды завершения:\n"
    "  0  успех\n"
    "  2  ошибка в командной строке\n"
    "  3  файл отвергнут (повреждён или не подходит к этому МК)\n"
    "  4  ошибка устройства или порта\n"
    "  5  прервано (%STOP%, первым или повторным)\n"
    "  6  файл не удалось прочитать или записать\n"
    "  7  загрузчик не ответил за время --timeout\n";

// %PORTS%: as in kUsage.
const char kLinkOptions[] =
    "Параметры связи:\n"
    "%PORTS%"
    "  --port-type T     0 RS232, 1 RS422, 2 RS485 с эхом (по умолчанию 2)\n"
    "  --timeout СЕК     ждать ответа загрузчика не дольше СЕК секунд\n"
    "  --log ФАЙЛ        дописать в журнал строку JSON об этом МК;\n"
    "                    --log default: в журнал пользователя, тот же, что ведёт окно\n"
    "  --trace ФАЙЛ      записать каждый кадр на линии в текстовый файл\n";

const char kStatuses[] =
    "Коды завершения: 0 успех, 2 командная строка, 3 файл отвергнут,\n"
    "4 устройство или порт, 5 прервано, 6 файл, 7 истекло --timeout.\n";

// How ports are numbered and named, and how a run is stopped, depend on the
// OS; the port map and the console layer say.
std::string WithPortHelp(std::string text) {
  const std::pair<const char*, const char*> marks[] = {{"%PORTS%", platform::PortOptionHelp()},
                                                       {"%STOP%", platform::console::StopRequestWords()}};
  for (const auto& [mark, words] : marks) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, std::strlen(mark), words);
  }
  return text;
}

}  // namespace

const char* UsageText() {
  static const std::string text = WithPortHelp(kUsage);
  return text.c_str();
}

const char* VersionText() { return "fwservice-cli " FWS_VERSION "\n"; }

std::string UsageText(Command command) {
  const CommandInfo* info = FindCommand(command);
  if (info == nullptr) return UsageText();
  std::string text = info->help;
  if (info->usesDevice) text += "\n" + WithPortHelp(kLinkOptions);
  return text + "\n" + kStatuses;
}

}  // namespace cli
