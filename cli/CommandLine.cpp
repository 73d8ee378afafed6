#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Console.h"
#include "platform/FileSystem.h"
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
    "  service ФАЙЛ.rom [--backup-dir ПАПКА]\n"
    "                               всё обслуживание МК: backup, flash, restore\n"
    "                               того же файла с --verify; --port можно дать\n"
    "                               несколько раз: каждый порт — своё место\n"
    "  info                         показать тип и версию МК\n"
    "  inspect ФАЙЛ                 проверить файл .rom или .nstr без МК\n"
    "  КОМАНДА --help               справка по одной команде\n"
    "\n"
    "Параметры связи (кроме inspect):\n"
    "%PORTS%"
    "                    без --port: порт, сохранённый программой, иначе первый найденный;\n"
    "                    fwservice-cli только читает fwservice.ini, не записывая в него\n"
    "  --port-type T     0 RS232, 1 RS422, 2 RS485 с эхом (по умолчанию 2)\n"
    "  --timeout СЕК     ждать ответа загрузчика не дольше СЕК секунд\n"
    "                    (по умолчанию ждать, пока не нажато Ctrl+C)\n"
    "  --log ФАЙЛ        дописать в журнал строку JSON о каждом МК\n"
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
    "  --log ФАЙЛ        дописать в журнал строку JSON об этом МК\n"
    "  --trace ФАЙЛ      записать каждый кадр на линии в текстовый файл\n";

const char kStatuses[] =
    "Коды завершения: 0 успех, 2 командная строка, 3 файл отвергнут,\n"
    "4 устройство или порт, 5 прервано, 6 файл, 7 истекло --timeout.\n";

struct CommandInfo {
  Command command;
  const char* name;
  const char* help;  // the line of use and what the command does
  bool takesFile;
  bool usesDevice;
};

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
     "                 [--backup-dir ПАПКА] [--log ФАЙЛ] [--trace ФАЙЛ] [--timeout СЕК]\n"
     "Всё обслуживание МК подряд: сохранить его настройки в файл (в ПАПКЕ, по\n"
     "умолчанию в текущей), загрузить прошивку, записать сохранённые настройки\n"
     "обратно и сравнить. Перед каждым шагом переподключите питание МК.\n"
     "Прошивка не загружается, пока файл настроек не записан целиком; при любой\n"
     "ошибке сообщение называет этот файл.\n"
     "\n"
     "Несколько мест сразу: --port несколько раз, списком (--port 1,3,5) или\n"
     "диапазоном (--port 1-8). Каждое место работает само по себе; код\n"
     "завершения 0, только если все места закончили успешно. В --trace\n"
     "строки каждого места начинаются с его порта.\n",
     true, true},
};

const CommandInfo* Find(Command command) {
  for (const CommandInfo& info : kCommands)
    if (info.command == command) return &info;
  return nullptr;
}

const CommandInfo* Find(const std::string& word) {
  for (const CommandInfo& info : kCommands)
    if (word == info.name) return &info;
  return nullptr;
}

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "7", "COM7" and "com7" name a COM number: the number, else 0.
int ComNumber(const std::string& text) {
  std::string digits = text;
  if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) digits = text.substr(3);
  return AllDigits(digits) ? std::atoi(digits.c_str()) : -1;
}

// One port: a COM number, or anything holding a path separator as a device
// path ("/dev/ttyUSB0", "\\.\COM40").
bool ParseOnePort(const std::string& text, PortChoice& port, std::string& error) {
  const int n = ComNumber(text);
  if (n >= 0) {
    if (n < 1 || n > 32) {
      error = "--port: номер порта должен быть от 1 до 32, а не " + text;
      return false;
    }
    port = PortChoice{n, std::string()};
    return true;
  }
  if (platform::NameOf(text) != text) {
    port = PortChoice{0, text};
    return true;
  }
  error = "--port: нужен номер 1..32 или путь к порту, а не \"" + text + "\"";
  return false;
}

// One --port value: a port, or (no path separator in it) a list "1,3,5" whose
// items may be ranges "1-8" of COM numbers.
bool ParsePortValue(const std::string& text, std::vector<PortChoice>& ports, std::string& error) {
  if (platform::NameOf(text) != text) {
    PortChoice port;
    if (!ParseOnePort(text, port, error)) return false;
    ports.push_back(port);
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dash = item.find('-');
    if (dash != std::string::npos && dash > 0) {
      PortChoice first, last;
      if (!ParseOnePort(item.substr(0, dash), first, error) || !ParseOnePort(item.substr(dash + 1), last, error))
        return false;
      if (first.number == 0 || last.number == 0 || last.number < first.number) {
        error = "--port: в диапазоне нужны номера по возрастанию, а не \"" + item + "\"";
        return false;
      }
      for (int n = first.number; n <= last.number; ++n) ports.push_back(PortChoice{n, std::string()});
    } else {
      PortChoice port;
      if (!ParseOnePort(item, port, error)) return false;
      ports.push_back(port);
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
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

// The option an error of the library is about: its messages begin "--name: ...".
std::string OptionNamed(const std::string& message) {
  const std::size_t colon = message.find(':');
  std::string name = message.substr(0, colon);
  if (name.rfind("--", 0) != 0) return std::string();
  return name;
}

}  // namespace

std::string PortChoice::Label() const { return number > 0 ? "COM" + std::to_string(number) : path; }

bool operator==(const PortChoice& a, const PortChoice& b) { return a.number == b.number && a.path == b.path; }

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

namespace {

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
  const CommandInfo* info = Find(command);
  if (info == nullptr) return UsageText();
  std::string text = info->help;
  if (info->usesDevice) text += "\n" + WithPortHelp(kLinkOptions);
  return text + "\n" + kStatuses;
}

namespace {

// The command line as the library splits it (options anywhere,
// "--name=value", "--"), before the tool's own rules are checked.
struct SplitLine {
  bool help = false;
  bool version = false;
  bool verify = false;
  std::string out, portType, timeout, backupDir, logPath, tracePath;
  std::vector<std::string> ports, positional, extras;
  std::map<std::string, std::size_t> given;  // how often each option was given

  bool Given(const std::string& name) const {
    const auto found = given.find(name);
    return found != given.end() && found->second > 0;
  }
};

const char* const kOptionNames[] = {"--help", "--version", "--verify", "--out", "--port-type", "--timeout",
                                    "--backup-dir", "--log", "--trace", "--port"};

bool Split(int argc, const char* const* argv, SplitLine& line, std::string& error) {
  CLI::App app("fwservice-cli", "fwservice-cli");
  app.set_help_flag();
  app.allow_extras();
  app.positionals_at_end(false);
  app.add_flag("-h,--help", line.help);
  app.add_flag("--version", line.version);
  app.add_flag("--verify", line.verify);
  auto value = [&app](const char* name, std::string& target) {
    app.add_option(name, target)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  value("--out", line.out);
  value("--port-type", line.portType);
  value("--timeout", line.timeout);
  value("--backup-dir", line.backupDir);
  value("--log", line.logPath);
  value("--trace", line.tracePath);
  app.add_option("--port", line.ports)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("words", line.positional);

  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string name = OptionNamed(what);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !name.empty()) {
      // A flag given a value arrives here too ("--verify=yes").
      error = (name == "--verify" || name == "--help" || name == "--version") ? name + " не принимает значения"
                                                                            : name + ": нет значения";
    } else if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
      error = (name.empty() ? std::string("--verify") : name) + " не принимает значения";
    } else {
      error = "ошибка в командной строке: " + what;
    }
    return false;
  }
  for (const char* name : kOptionNames) line.given[name] = app.count(name);
  line.extras = app.remaining();
  return true;
}

// Which command takes which option: an option of a row given to a command
// the row does not allow ends the parse with the row's text. Rows are checked
// in this order, so the first that fails is the one reported.
struct OptionRule {
  std::vector<const char*> options;
  std::vector<Command> allowed;  // empty: every command but those in refused
  std::vector<Command> refused;
  const char* error;
};

const OptionRule kOptionRules[] = {
    {{"--out"}, {Command::Backup}, {}, "--out бывает только у backup"},
    {{"--verify"}, {Command::Restore}, {}, "--verify бывает только у restore"},
    {{"--backup-dir"}, {Command::Service}, {}, "--backup-dir бывает только у service"},
    {{"--port", "--port-type", "--timeout"}, {}, {Command::Inspect},
     "inspect работает без МК: --port, --port-type и --timeout ему не нужны"},
    {{"--log", "--trace"}, {}, {Command::Inspect}, "inspect работает без МК: --log и --trace ему не нужны"},
};

bool Contains(const std::vector<Command>& commands, Command command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// The first rule `command` breaks with the options of `line`; null: none.
const OptionRule* BrokenRule(const SplitLine& line, Command command) {
  for (const OptionRule& rule : kOptionRules) {
    const bool given = std::any_of(rule.options.begin(), rule.options.end(),
                                   [&line](const char* name) { return line.Given(name); });
    if (!given) continue;
    const bool allowed = rule.allowed.empty() ? !Contains(rule.refused, command) : Contains(rule.allowed, command);
    if (!allowed) return &rule;
  }
  return nullptr;
}

// The options' values, each checked on its own.
bool ReadValues(const SplitLine& line, CliOptions& options, bool& portListed, std::string& error) {
  portListed = false;  // a list or range in one value
  for (const std::string& text : line.ports) {
    std::vector<PortChoice> named;
    if (!ParsePortValue(text, named, error)) return false;
    portListed = portListed || named.size() > 1;
    options.stations.insert(options.stations.end(), named.begin(), named.end());
  }
  if (!options.stations.empty()) {
    options.portNumber = options.stations.back().number;
    options.portPath = options.stations.back().path;
  }
  if (line.Given("--port-type")) {
    if (line.portType != "0" && line.portType != "1" && line.portType != "2") {
      error = "--port-type: нужно 0, 1 или 2, а не \"" + line.portType + "\"";
      return false;
    }
    options.portType = line.portType[0] - '0';
  }
  if (line.Given("--timeout") && !ParseTimeout(line.timeout, options, error)) return false;
  if (line.Given("--out") && line.out.empty()) {
    error = "--out: пустое имя файла";
    return false;
  }
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"--log", &line.logPath},
                                   {"--trace", &line.tracePath}, {"--backup-dir", &line.backupDir}}) {
    if (line.Given(name) && text->empty()) {
      error = std::string(name) + ": пустое имя";
      return false;
    }
  }
  options.outPath = line.out;
  options.verify = line.verify;
  options.backupDir = line.backupDir;
  options.logPath = line.logPath;
  options.tracePath = line.tracePath;
  return true;
}

// The command word and its file, with nothing left over.
bool ReadCommand(const std::vector<std::string>& positional, CliOptions& options, std::string& error) {
  if (positional.empty()) {
    error = "не указана команда (backup, flash, restore, info, inspect, service)";
    return false;
  }
  const CommandInfo* info = Find(positional[0]);
  if (info == nullptr) {
    error = "неизвестная команда: " + positional[0];
    return false;
  }
  options.command = info->command;
  const std::string name = info->name;
  if (info->takesFile) {
    if (positional.size() < 2 || positional[1].empty()) {
      error = name + ": не указан файл";
      return false;
    }
    options.file = positional[1];
  }
  const std::size_t expected = info->takesFile ? 2 : 1;
  if (positional.size() > expected) {
    error = name + ": лишний аргумент \"" + positional[expected] + "\"";
    return false;
  }
  return true;
}

// service runs a station per port, each port once; every other command talks
// to one device.
bool CheckStations(CliOptions& options, bool portListed, std::string& error) {
  if (options.command == Command::Service) {
    if (options.stations.empty()) {
      error = "service: не указан --port";
      return false;
    }
    // The same port twice in one job would be two stations fighting over one line.
    for (std::size_t i = 0; i < options.stations.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (options.stations[j] == options.stations[i]) {
          error = "--port: порт " + options.stations[i].Label() + " указан дважды";
          return false;
        }
      }
    }
    return true;
  }
  // One device: a later --port replaces an earlier one, as the last value
  // of every other option wins, so a script can override a port named
  // earlier on its line.
  if (portListed) {
    error = "--port: несколько портов сразу бывает только у service";
    return false;
  }
  if (!options.stations.empty()) options.stations.assign(1, options.stations.back());
  return true;
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv) {
  ParseResult result;
  CliOptions& options = result.options;
  SplitLine line;
  if (!Split(argc, argv, line, result.error)) return result;

  std::vector<std::string> positional = line.positional;
  const std::string firstWord = positional.empty() ? std::string() : positional[0];
  if (line.help) {
    const CommandInfo* info = Find(firstWord);
    options = CliOptions{};
    options.command = Command::Help;
    options.helpFor = info != nullptr ? info->command : Command::Help;
    result.ok = true;
    return result;
  }
  if (line.version) {
    options = CliOptions{};
    options.command = Command::Version;
    result.ok = true;
    return result;
  }
  bool optionsEnded = false;
  for (const std::string& extra : line.extras) {
    if (!optionsEnded && extra == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && !extra.empty() && extra[0] == '-' && extra != "-") {
      result.error = "неизвестный параметр: " + extra;
      return result;
    }
    positional.push_back(extra);
  }
  bool portListed = false;
  if (!ReadValues(line, options, portListed, result.error)) return result;
  if (!ReadCommand(positional, options, result.error)) return result;
  if (const OptionRule* broken = BrokenRule(line, options.command)) {
    result.error = broken->error;
    return result;
  }
  if (!CheckStations(options, portListed, result.error)) return result;
  result.ok = true;
  return result;
}

}  // namespace cli
