#include "cli/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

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
    "  info                         показать тип и версию МК\n"
    "  inspect ФАЙЛ                 проверить файл .rom или .nstr без МК\n"
    "\n"
    "Параметры связи (кроме inspect):\n"
    "  --port N          COM-порт 1..32, номера как в программе: раздел [Ports]\n"
    "                    файла fwservice.ini рядом с программой, иначе порядок\n"
    "                    ttyACM, ttyUSB, ttyS, ttyAMA, rfcomm\n"
    "  --port ПУТЬ       любой терминал, например /dev/ttyUSB0 или /dev/pts/3\n"
    "                    без --port: порт, сохранённый программой, иначе первый найденный;\n"
    "                    fwservice-cli только читает fwservice.ini, не записывая в него\n"
    "  --port-type T     0 RS232, 1 RS422, 2 RS485 с эхом (по умолчанию 2)\n"
    "  --timeout СЕК     ждать ответа загрузчика не дольше СЕК секунд\n"
    "                    (по умолчанию ждать, пока не нажато Ctrl+C)\n"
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
    "  5  прервано (Ctrl+C или SIGTERM, первым или повторным)\n"
    "  6  файл не удалось прочитать или записать\n"
    "  7  загрузчик не ответил за время --timeout\n";

bool ParseCommand(const std::string& word, Command& out) {
  if (word == "backup") out = Command::Backup;
  else if (word == "flash") out = Command::Flash;
  else if (word == "restore") out = Command::Restore;
  else if (word == "info") out = Command::Info;
  else if (word == "inspect") out = Command::Inspect;
  else return false;
  return true;
}

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "7", "COM7" and "com7" name a COM number; anything holding a '/' is a device path.
bool ParsePort(const std::string& text, CliOptions& options, std::string& error) {
  std::string digits = text;
  if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) digits = text.substr(3);
  if (AllDigits(digits)) {
    const int n = std::atoi(digits.c_str());
    if (n < 1 || n > 32) {
      error = "--port: номер порта должен быть от 1 до 32, а не " + text;
      return false;
    }
    options.portNumber = n;
    options.portPath.clear();
    return true;
  }
  if (text.find('/') != std::string::npos) {
    options.portPath = text;
    options.portNumber = 0;
    return true;
  }
  error = "--port: нужен номер 1..32 или путь к порту, а не \"" + text + "\"";
  return false;
}

bool ParseTimeout(const std::string& text, CliOptions& options, std::string& error) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0) {
    error = "--timeout: нужно неотрицательное число секунд, а не \"" + text + "\"";
    return false;
  }
  options.timeoutSeconds = value;
  return true;
}

const char* NameOf(Command command) {
  switch (command) {
    case Command::Backup: return "backup";
    case Command::Flash: return "flash";
    case Command::Restore: return "restore";
    case Command::Info: return "info";
    case Command::Inspect: return "inspect";
    case Command::Help:
    case Command::Version: break;
  }
  return "help";
}

}  // namespace

ExitStatus StatusOf(fw::StepOutcome outcome) {
  switch (outcome) {
    case fw::StepOutcome::Done: return kExitDone;
    case fw::StepOutcome::Refused: return kExitRefused;
    case fw::StepOutcome::Cancelled: return kExitCancelled;
    case fw::StepOutcome::FileError: return kExitFile;
    case fw::StepOutcome::NotStarted:
    case fw::StepOutcome::DeviceError:
    case fw::StepOutcome::Busy: return kExitDevice;
  }
  return kExitDevice;
}

const char* UsageText() { return kUsage; }

const char* VersionText() { return "fwservice-cli " FWS_VERSION "\n"; }

ParseResult ParseCommandLine(int argc, const char* const* argv) {
  ParseResult result;
  CliOptions& options = result.options;
  std::vector<std::string> positional;
  bool haveOut = false;
  bool haveVerify = false;
  bool haveLinkOption = false;
  bool optionsEnded = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      options = CliOptions{};
      options.command = arg == "--version" ? Command::Version : Command::Help;
      result.ok = true;
      return result;
    }
    std::string value;
    bool inlineValue = false;
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) {
        result.error = arg + ": нет значения";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto noValue = [&]() -> bool {
      if (!inlineValue) return true;
      result.error = arg + " не принимает значения";
      return false;
    };

    if (arg == "--out") {
      if (!takeValue()) return result;
      if (value.empty()) {
        result.error = "--out: пустое имя файла";
        return result;
      }
      options.outPath = value;
      haveOut = true;
    } else if (arg == "--verify") {
      if (!noValue()) return result;
      options.verify = true;
      haveVerify = true;
    } else if (arg == "--port") {
      if (!takeValue() || !ParsePort(value, options, result.error)) return result;
      haveLinkOption = true;
    } else if (arg == "--port-type") {
      if (!takeValue()) return result;
      if (value != "0" && value != "1" && value != "2") {
        result.error = "--port-type: нужно 0, 1 или 2, а не \"" + value + "\"";
        return result;
      }
      options.portType = value[0] - '0';
      haveLinkOption = true;
    } else if (arg == "--timeout") {
      if (!takeValue() || !ParseTimeout(value, options, result.error)) return result;
      haveLinkOption = true;
    } else {
      result.error = "неизвестный параметр: " + arg;
      return result;
    }
  }

  if (positional.empty()) {
    result.error = "не указана команда (backup, flash, restore, info, inspect)";
    return result;
  }
  if (!ParseCommand(positional[0], options.command)) {
    result.error = "неизвестная команда: " + positional[0];
    return result;
  }
  const bool takesFile = options.command == Command::Flash || options.command == Command::Restore ||
                         options.command == Command::Inspect;
  const std::string name = NameOf(options.command);
  if (takesFile) {
    if (positional.size() < 2 || positional[1].empty()) {
      result.error = name + ": не указан файл";
      return result;
    }
    options.file = positional[1];
  }
  const std::size_t expected = takesFile ? 2 : 1;
  if (positional.size() > expected) {
    result.error = name + ": лишний аргумент \"" + positional[expected] + "\"";
    return result;
  }
  if (haveOut && options.command != Command::Backup) {
    result.error = "--out бывает только у backup";
    return result;
  }
  if (haveVerify && options.command != Command::Restore) {
    result.error = "--verify бывает только у restore";
    return result;
  }
  if (haveLinkOption && options.command == Command::Inspect) {
    result.error = "inspect работает без МК: --port, --port-type и --timeout ему не нужны";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace cli
