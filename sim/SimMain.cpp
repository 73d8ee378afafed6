// fwservice-sim: the device's boot loader on a serial line, for trying the
// program without hardware and for driving it from scripts.
//
// The first line on stdout is "PORT <name>": on Linux the slave of a
// pseudo-terminal, which the program (or a script) opens as its serial port;
// on Windows the COM port given with --port, whose peer the program opens.
// The simulator runs until it is asked to stop (SIGINT, SIGTERM, Ctrl+C),
// then writes the files asked for and removes the --link symlink.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/ProcessStart.h"
#include "sim/DeviceLine.h"
#include "sim/OperatorInput.h"
#include "sim/ReplayRun.h"
#include "sim/Simulator.h"

namespace {

// The help; what depends on the line (pseudo-terminal or COM port) comes
// from DeviceLineHelp().
std::string UsageText() {
  // Only the pieces that depend on the line come from DeviceLineHelp(); the other lines of the
  // help are the same on every OS.
  const sim::LineHelp& line = sim::DeviceLineHelp();
  return std::string(line.intro) +
         "  --address N        адрес устройства: 244 (основной), 240, 241, 252\n"
         "  --echo             возвращать каждый запрос эхом, как линия RS485\n" +
         line.baud +
         "  --type N           байт типа в ответе на команду 1\n"
         "  --version N        слово версии в ответе на команду 1;\n"
         "                     --version без числа: версия fwservice-sim\n"
         "  --chip N           код типа микроконтроллера (адрес 240): 663, 664, 916, 1172, 2195, 7829\n"
         "  --header HEX       шесть байт заголовка (адрес 241), например A1A2A3A4A5A6\n"
         "  --power-cycle N    молчать, пока не придут N запросов команды 1\n"
         "  --wait-power       молчать, пока на stdin не придёт строка \"on\"\n" +
         line.replug +
         "  --settings-in F    загрузить память настроек (4096 байт) из файла F\n"
         "  --demo-settings    память настроек с таблицей записей для демонстрации\n"
         "  --settings-out F   при выходе записать память настроек в файл F\n"
         "  --program-out F    при выходе записать память программ в файл F\n" +
         line.link +
         "  --fault СБОЙ       сбой: kind[:cmd=N][:at=N][:count=N][:a=N][:b=N][:pause=MS][:gap=MS],\n"
         "                     kind: noreply, checksum, busy, cut, garbage, hangup, status,\n"
         "                     babble (кадр длиной 255, байт раз в 30-50 мс),\n"
         "                     trickle (без ответа, дальше байт раз в 30-50 мс без конца),\n"
         "                     slow (верный ответ, байт раз в gap мс, по умолчанию 30);\n"
         "                     параметр можно повторять\n"
         "  --replay ЗАПИСЬ    отвечать, как устройство в записи (--trace программы);\n"
         "                     --station ИМЯ: место из записи, --strict: при первом\n"
         "                     несовпадении замолчать, --speed X: паузы в X раз короче\n"
         "  --log              печатать запросы и ответы в stderr\n"
         "  --help             эта справка\n"
         "Числа можно писать и в шестнадцатеричном виде: 0x4100.\n";
}

// An empty message stands for --help: main prints the help on stdout and returns 0; any other
// message goes to stderr with the help and exit status 2.
struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown out of Parse, so the version is printed and the program ends before anything is opened.
struct ShowVersion {};

unsigned long Number(const std::string& name, const std::string& text, unsigned long max) {
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // The empty and leading '-' checks come first because strtoul accepts neither as an error; *end
  // rejects trailing text, and base 0 takes hex, so "--baud 0x1C200" gives 115200.
  if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || v > max)
    throw Usage("неверное значение " + name + ": " + text);
  return v;
}

double Speed(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The negated range test also rejects NaN; empty text needs its own check because strtod leaves
  // end at a '\0' there.
  if (text.empty() || *end != '\0' || !(v >= 0.01 && v <= 1000)) throw Usage("неверное значение --speed: " + text);
  return v;
}

std::array<uint8_t, 6> HeaderBytes(const std::string& text) {
  std::array<uint8_t, 6> out{};
  if (text.size() != 12) throw Usage("--header: нужно ровно 12 шестнадцатеричных цифр");
  for (size_t i = 0; i < 6; ++i) {
    std::string pair = text.substr(2 * i, 2);
    char* end = nullptr;
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    // isxdigit on the first digit refuses pairs such as " A" or "+A", which strtoul would
    // otherwise read.
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) throw Usage("--header: " + text);
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

// The device's options together with what only the executable uses: the files written on exit, the
// demo settings and the replay.
struct Config {
  sim::Options options;
  std::string settingsOut;
  std::string programOut;
  bool demoSettings = false;
  std::string replayTrace;
  sim::ReplayOptions replay;
};

Config Parse(const std::vector<std::string>& argv) {
  const int argc = static_cast<int>(argv.size());
  Config c;
  sim::Options& o = c.options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only arguments starting with "--" are split at '=', and next() then returns the inline value
    // instead of taking the following argument.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    auto next = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) throw Usage(arg + ": нет значения");
      // Moves i past the value, so the loop does not read it as an option.
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") throw Usage("");
    // Without a number after it, --version asks for the program's own version
    // (numbers are never negative, so an option cannot be mistaken for one).
    if (arg == "--version" && !inlineValue && (i + 1 >= argc || argv[i + 1][0] == '-')) throw ShowVersion();
    else if (arg == "--address") o.address = static_cast<int>(Number(arg, next(), 255));
    else if (arg == "--echo") o.echo = true;
    else if (arg == "--baud") o.baud = static_cast<uint32_t>(Number(arg, next(), 4000000));
    else if (arg == "--type") o.typeByte = static_cast<uint8_t>(Number(arg, next(), 0xFF));
    else if (arg == "--version") o.version = static_cast<uint16_t>(Number(arg, next(), 0xFFFF));
    else if (arg == "--chip") o.chipType = static_cast<uint16_t>(Number(arg, next(), 0xFFFF));
    else if (arg == "--header") o.headerBytes = HeaderBytes(next());
    else if (arg == "--power-cycle") o.powerCyclePolls = static_cast<int>(Number(arg, next(), 1000000));
    else if (arg == "--wait-power") o.waitForPowerOn = true;
    else if (arg == "--replug" && sim::DeviceLineReplugs())
      o.replugPauseMs = static_cast<int>(Number(arg, next(), 600000));
    else if (arg == "--settings-in") o.settingsIn = next();
    else if (arg == "--settings-out") c.settingsOut = next();
    else if (arg == "--program-out") c.programOut = next();
    else if (arg == "--demo-settings") c.demoSettings = true;
    else if (arg == "--link" && sim::DeviceLineReplugs()) o.linkPath = next();
    else if (arg == "--replug" || arg == "--link") throw Usage(arg + ": только в Linux, на псевдотерминале");
    else if (arg == "--port" && !sim::DeviceLineReplugs()) o.portName = next();
    else if (arg == "--log") o.log = true;
    else if (arg == "--replay") c.replayTrace = next();
    else if (arg == "--station") c.replay.station = next();
    else if (arg == "--strict") c.replay.strict = true;
    else if (arg == "--speed") c.replay.speed = Speed(next());
    else if (arg == "--fault") {
      // ParseFault's invalid_argument becomes a Usage, so a bad fault ends with the help and exit
      // status 2.
      try {
        o.faults.push_back(sim::ParseFault(next()));
      } catch (const std::invalid_argument& e) {
        throw Usage(std::string("--fault: ") + e.what());
      }
    } else {
      // On Linux --port also lands here, because its branch above applies only where
      // DeviceLineReplugs() is false.
      throw Usage("неизвестный параметр: " + arg);
    }
  }
  // Checked after the loop, so the order of the options on the command line does not matter.
  if (c.demoSettings && !o.settingsIn.empty()) throw Usage("--demo-settings и --settings-in вместе нельзя");
  if (!sim::DeviceLineReplugs() && o.portName.empty()) throw Usage("нужен --port: COM-порт устройства");
  return c;
}

// Lines arriving on stdin; "on" switches the device on.
void TakeInput(sim::Simulator& simulator, std::string& pending, const char* buf, size_t n) {
  // pending keeps a line that has not yet reached its '\n' across calls: "o" and then "n\n" make
  // one line "on".
  pending.append(buf, n);
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
    // Spaces at both ends are trimmed, so "on\r\n" from a Windows console matches as well; any
    // other line is ignored.
    if (line == "on") {
      simulator.PowerOn();
      std::fprintf(stderr, "fwservice-sim: питание включено\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed stdout would make the pseudo-terminal descriptor 1, and the PORT
  // line would go to the device side of the line.
  if (!platform::PrepareProcess()) return 1;
  platform::console::PrepareUtf8Output();
  Config config;
  try {
    config = Parse(platform::console::Utf8Arguments(argc, argv));
  } catch (const ShowVersion&) {
    std::fputs("fwservice-sim " FWS_VERSION "\n", stdout);
    return 0;
  } catch (const Usage& e) {
    if (*e.what()) {
      std::fprintf(stderr, "fwservice-sim: %s\n\n%s", e.what(), UsageText().c_str());
      return 2;
    }
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }

  std::unique_ptr<sim::OperatorInput> input;
  try {
    // Made before the replay or the simulator starts a thread, since on Linux threads started
    // later inherit the blocked signals.
    input = std::make_unique<sim::OperatorInput>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    return 1;
  }

  // A replay uses the options only for its line and returns its own exit status; the simulator is
  // never built.
  if (!config.replayTrace.empty()) return sim::RunReplay(config.replayTrace, config.options, config.replay, *input);

  // Stdin is read only with --wait-power, since "on" is the only line TakeInput acts on.
  const bool waitPower = config.options.waitForPowerOn;
  sim::Simulator simulator(config.options);
  try {
    // Six records of 638 bytes in all; with the 28-byte table after block 0 they fill bytes 60 to
    // 697. Parse has already refused this together with --settings-in.
    if (config.demoSettings) simulator.SetSettingsMemory(sim::MakeSettingsMemory(1, {40, 70, 36, 128, 300, 64}));
    simulator.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwservice-sim: %s\n", e.what());
    return 1;
  }
  std::printf("PORT %s\n", simulator.PortPath().c_str());
  // Flushed at once because stdout is block-buffered when it is a pipe, and a script waits for
  // this line before it opens the port.
  std::fflush(stdout);

  std::string pending;
  // Blocks until the first stop request.
  input->Run(waitPower, [&](const char* bytes, size_t n) { TakeInput(simulator, pending, bytes, n); });

  // The files are written only after Stop returns.
  simulator.Stop();
  int rc = 0;
  // A failed settings file does not skip the program file; either failure makes the exit status 1.
  if (!config.settingsOut.empty() && !simulator.SaveSettings(config.settingsOut)) {
    std::fprintf(stderr, "fwservice-sim: не удалось записать %s\n", config.settingsOut.c_str());
    rc = 1;
  }
  if (!config.programOut.empty() && !simulator.SaveProgram(config.programOut)) {
    std::fprintf(stderr, "fwservice-sim: не удалось записать %s\n", config.programOut.c_str());
    rc = 1;
  }
  return rc;
}
