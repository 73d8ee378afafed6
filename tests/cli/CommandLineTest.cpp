// The command line of fwservice-cli: what each line means, which lines are
// usage errors, and the exit statuses with their help text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "cli/CommandLine.h"
#include "platform/Console.h"
#include "platform/PortMap.h"
#include "tests/support/MemoryStream.h"

namespace clitest {
namespace {

using cli::Command;

// One accepted command line and every field it must parse to. An empty string or 0 stands for a
// field the line leaves unset, and 2 is the port type a line without --port-type yields.
struct GoodLine {
  std::string name;
  std::vector<std::string> args;
  Command command;
  std::string file;
  std::string out;
  bool verify;
  int portNumber;
  std::string portPath;
  int portType;
  double timeout;  // < 0: none
};
// GoogleTest finds this through argument-dependent lookup, so a failing case prints by its name
// instead of as raw bytes.
void PrintTo(const GoodLine& g, std::ostream* os) { *os << g.name; }

// The program name goes first, as main receives it. The pointers point into args, which outlives
// the call.
cli::ParseResult Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"fwservice-cli"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

class GoodLines : public ::testing::TestWithParam<GoodLine> {};

TEST_P(GoodLines, Parse) {
  const GoodLine& g = GetParam();
  const cli::ParseResult r = Parse(g.args);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.command, g.command);
  EXPECT_EQ(r.options.file, g.file);
  EXPECT_EQ(r.options.outPath, g.out);
  EXPECT_EQ(r.options.verify, g.verify);
  EXPECT_EQ(r.options.portNumber, g.portNumber);
  EXPECT_EQ(r.options.portPath, g.portPath);
  EXPECT_EQ(r.options.portType, g.portType);
  if (g.timeout < 0) {
    EXPECT_FALSE(r.options.timeoutSeconds.has_value());
  } else {
    ASSERT_TRUE(r.options.timeoutSeconds.has_value());
    EXPECT_DOUBLE_EQ(*r.options.timeoutSeconds, g.timeout);
  }
}

// Each case's name becomes the test name, so names must be unique and use only letters, digits and
// underscores. OptionsBeforeCommand shows COM3 parsed as port number 3. LastPortWins shows a later
// number clearing an earlier path. The two EndsParsing lines show that after --help or --version
// an unknown option is not reported.
INSTANTIATE_TEST_SUITE_P(
    Cli, GoodLines,
    ::testing::Values(
        GoodLine{"BackupDefaults", {"backup"}, Command::Backup, "", "", false, 0, "", 2, -1},
        GoodLine{"BackupOut", {"backup", "--out", "a b.nstr"}, Command::Backup, "", "a b.nstr", false, 0, "", 2, -1},
        GoodLine{"BackupOutInline", {"backup", "--out=x.nstr"}, Command::Backup, "", "x.nstr", false, 0, "", 2, -1},
        GoodLine{"FlashPortNumber", {"flash", "new.rom", "--port", "7"}, Command::Flash, "new.rom", "", false, 7, "", 2, -1},
        GoodLine{"OptionsBeforeCommand", {"--port", "COM3", "--port-type", "0", "flash", "f.rom"}, Command::Flash,
                 "f.rom", "", false, 3, "", 0, -1},
        GoodLine{"RestoreVerifyPath", {"restore", "s.nstr", "--verify", "--port", "/dev/pts/4"}, Command::Restore,
                 "s.nstr", "", true, 0, "/dev/pts/4", 2, -1},
        GoodLine{"LastPortWins", {"info", "--port", "/dev/ttyUSB0", "--port", "32"}, Command::Info, "", "", false, 32,
                 "", 2, -1},
        GoodLine{"InfoTimeout", {"info", "--timeout", "2.5", "--port-type=1"}, Command::Info, "", "", false, 0, "", 1,
                 2.5},
        GoodLine{"InspectDashFile", {"inspect", "--", "-odd.rom"}, Command::Inspect, "-odd.rom", "", false, 0, "", 2,
                 -1},
        GoodLine{"HelpEndsParsing", {"flash", "--help", "--bogus"}, Command::Help, "", "", false, 0, "", 2, -1},
        GoodLine{"VersionEndsParsing", {"backup", "--version", "--bogus"}, Command::Version, "", "", false, 0, "", 2,
                 -1}),
    [](const auto& info) { return info.param.name; });

struct BadLine {
  std::string name;
  std::vector<std::string> args;
  std::string error;
};
void PrintTo(const BadLine& b, std::ostream* os) { *os << b.name; }

class BadLines : public ::testing::TestWithParam<BadLine> {};

// The message is compared whole, so any change of wording in the parser must be made here too.
TEST_P(BadLines, AreUsageErrors) {
  const cli::ParseResult r = Parse(GetParam().args);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, GetParam().error);
}

// A message quotes what the user typed when the whole value is wrong ("COM33", "ttyS0"), but only
// the bad number when it sits inside a range (33 in 30-33). Duplicates are caught across
// spellings: COM2 inside the range 1-3, and one path given once spaced and once with =.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadLines,
    ::testing::Values(
        BadLine{"Nothing", {}, "не указана команда (backup, flash, restore, info, inspect, service)"},
        BadLine{"UnknownCommand", {"erase"}, "неизвестная команда: erase"},
        BadLine{"FlashWithoutFile", {"flash"}, "flash: не указан файл"},
        BadLine{"ExtraArgument", {"info", "now"}, "info: лишний аргумент \"now\""},
        BadLine{"OutOnFlash", {"flash", "a.rom", "--out", "x"}, "--out бывает только у backup"},
        BadLine{"VerifyOnBackup", {"backup", "--verify"}, "--verify бывает только у restore"},
        BadLine{"PortZero", {"info", "--port", "0"}, "--port: номер порта должен быть от 1 до 32, а не 0"},
        BadLine{"Port33", {"info", "--port", "COM33"}, "--port: номер порта должен быть от 1 до 32, а не COM33"},
        BadLine{"PortWord", {"info", "--port", "ttyS0"}, "--port: нужен номер 1..32 или путь к порту, а не \"ttyS0\""},
        BadLine{"PortTypeThree", {"info", "--port-type", "3"}, "--port-type: нужно 0, 1 или 2, а не \"3\""},
        BadLine{"NegativeTimeout", {"info", "--timeout", "-1"}, "--timeout: нужно неотрицательное число секунд, а не \"-1\""},
        BadLine{"TimeoutNaN", {"info", "--timeout", "nan"}, "--timeout: нужно неотрицательное число секунд, а не \"nan\""},
        BadLine{"MissingValue", {"info", "--timeout"}, "--timeout: нет значения"},
        BadLine{"InspectWithPort", {"inspect", "a.rom", "--port", "1"},
                "inspect работает без МК: --port, --port-type и --timeout ему не нужны"},
        BadLine{"UnknownOption", {"info", "--fast"}, "неизвестный параметр: --fast"},
        BadLine{"ServiceWithoutPort", {"service", "f.rom"}, "service: не указан --port"},
        BadLine{"ServiceWithoutFile", {"service", "--port", "1"}, "service: не указан файл"},
        BadLine{"SamePortTwice", {"service", "f.rom", "--port", "1-3", "--port", "COM2"},
                "--port: порт COM2 указан дважды"},
        BadLine{"SamePathTwice", {"service", "f.rom", "--port", "/dev/pts/1", "--port=/dev/pts/1"},
                "--port: порт /dev/pts/1 указан дважды"},
        BadLine{"RangeDownwards", {"service", "f.rom", "--port", "5-2"},
                "--port: в диапазоне нужны номера по возрастанию, а не \"5-2\""},
        BadLine{"RangePastCom32", {"service", "f.rom", "--port", "30-33"},
                "--port: номер порта должен быть от 1 до 32, а не 33"},
        BadLine{"ListOnFlash", {"flash", "f.rom", "--port", "1,2"},
                "--port: несколько портов сразу бывает только у service"},
        BadLine{"BackupDirOnBackup", {"backup", "--backup-dir", "x"}, "--backup-dir бывает только у service"},
        BadLine{"EmptyLog", {"info", "--log", ""}, "--log: пустое имя"},
        BadLine{"TraceOnInspect", {"inspect", "a.rom", "--trace", "t.txt"},
                "inspect работает без МК: --log и --trace ему не нужны"}),
    [](const auto& info) { return info.param.name; });

// Stations of service: every port named, lists and ranges opened up, in order.
TEST(CliStations, ListsRangesAndRepeatsMakeStations) {
  const cli::ParseResult r =
      Parse({"service", "new.rom", "--port", "3-5", "--port", "/dev/pts/7", "--port=COM9,1", "--backup-dir", "saved",
             "--log", "j.jsonl", "--trace", "t.txt", "--timeout", "30"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.command, Command::Service);
  EXPECT_EQ(r.options.file, "new.rom");
  std::vector<std::string> labels;
  // Label() shows a number as COMn and a path as given. The range 3-5 opens into three stations,
  // and the list 9,1 keeps its order instead of being sorted.
  for (const cli::PortChoice& port : r.options.stations) labels.push_back(port.Label());
  EXPECT_EQ(labels, (std::vector<std::string>{"COM3", "COM4", "COM5", "/dev/pts/7", "COM9", "COM1"}));
  EXPECT_EQ(r.options.backupDir, "saved");
  EXPECT_EQ(r.options.logPath, "j.jsonl");
  EXPECT_EQ(r.options.tracePath, "t.txt");
  ASSERT_TRUE(r.options.timeoutSeconds.has_value());
  EXPECT_DOUBLE_EQ(*r.options.timeoutSeconds, 30);
}

// For a one-device command the last --port decides, yet stations still holds that one port. --log
// and --trace are kept wherever they stand on the line.
TEST(CliStations, OneDeviceCommandsTakeTheLastPortAndTheirLogAndTrace) {
  const cli::ParseResult r = Parse({"backup", "--log", "j.jsonl", "--port", "2", "--trace=t.txt", "--port", "4"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.portNumber, 4);
  ASSERT_EQ(r.options.stations.size(), 1u);
  EXPECT_EQ(r.options.stations[0].Label(), "COM4");
  EXPECT_EQ(r.options.logPath, "j.jsonl");
  EXPECT_EQ(r.options.tracePath, "t.txt");
}

TEST(CliHelp, EachSubcommandHasItsOwnHelp) {
  struct Case {
    const char* word;
    Command command;
    const char* mentions;  // something only that command's help says
  };
  const Case cases[] = {
      {"backup", Command::Backup, "backup [--out ФАЙЛ]"},  {"flash", Command::Flash, "flash ФАЙЛ.rom"},
      {"restore", Command::Restore, "--verify"},           {"info", Command::Info, "тип и версию"},
      {"inspect", Command::Inspect, "без МК"},             {"service", Command::Service, "--backup-dir"},
  };
  // Each subcommand's --help parses to Help with helpFor naming the subcommand, and its text must
  // differ from the general usage.
  for (const Case& c : cases) {
    const cli::ParseResult r = Parse({c.word, "--help"});
    ASSERT_TRUE(r.ok) << c.word;
    EXPECT_EQ(r.options.command, Command::Help);
    EXPECT_EQ(r.options.helpFor, c.command) << c.word;
    const std::string text = cli::UsageText(c.command);
    EXPECT_NE(text.find(c.mentions), std::string::npos) << c.word;
    EXPECT_NE(text, cli::UsageText()) << c.word;
    // Only inspect, which needs no device, leaves --port out of its help.
    EXPECT_EQ(text.find("--port") != std::string::npos, c.command != Command::Inspect) << c.word;
  }
  // A bare --help names no subcommand, so helpFor stays Help.
  EXPECT_EQ(Parse({"--help"}).options.helpFor, Command::Help);
}

struct OutcomeStatus {
  fw::StepOutcome outcome;
  cli::ExitStatus status;
};

TEST(CliStatus, EveryOutcomeHasItsStatus) {
  // Busy and NotStarted share the device status with DeviceError, so three outcomes end in the
  // same exit status.
  const OutcomeStatus table[] = {
      {fw::StepOutcome::Done, cli::kExitDone},           {fw::StepOutcome::Refused, cli::kExitRefused},
      {fw::StepOutcome::DeviceError, cli::kExitDevice},  {fw::StepOutcome::Cancelled, cli::kExitCancelled},
      {fw::StepOutcome::FileError, cli::kExitFile},      {fw::StepOutcome::Busy, cli::kExitDevice},
      {fw::StepOutcome::NotStarted, cli::kExitDevice},
  };
  // int() makes the enum value printable in the failure message.
  for (const OutcomeStatus& row : table) EXPECT_EQ(cli::StatusOf(row.outcome), row.status) << int(row.outcome);
}

// The port's wording is the OS's own (COM numbers and \\.\COMn on Windows,
// terminals under /dev on Linux), in the general help and in the help of
// every command that talks to a device.
TEST(CliHelp, PortWordingComesFromTheOsLayer) {
  const std::string ports = platform::PortOptionHelp();
  // Whatever else the OS layer writes, it must offer the numbered form, followed by a space.
  ASSERT_NE(ports.find("--port N "), std::string::npos);
  EXPECT_NE(std::string(cli::UsageText()).find(ports), std::string::npos);
  for (cli::Command command : {cli::Command::Backup, cli::Command::Flash, cli::Command::Restore, cli::Command::Info,
                               cli::Command::Service}) {
    const std::string help = cli::UsageText(command);
    EXPECT_NE(help.find(ports), std::string::npos) << help;
    // No %PORTS% marker may survive in a finished help text.
    EXPECT_EQ(help.find("%PORTS%"), std::string::npos) << help;
  }
  EXPECT_EQ(cli::UsageText(cli::Command::Inspect).find("--port"), std::string::npos);
}

// How a run is stopped is the console's own (SIGTERM means nothing on
// Windows): the cancelled status names what this OS offers.
TEST(CliHelp, StopWordingComesFromTheConsoleLayer) {
  const std::string help = cli::UsageText();
  const std::string words = platform::console::StopRequestWords();
  ASSERT_FALSE(words.empty());
  // The line for status 5 must embed the console's own words, which also fixes that line's layout:
  // newline, two spaces, the number, two spaces.
  EXPECT_NE(help.find("\n  5  прервано (" + words + ", первым или повторным)\n"), std::string::npos) << help;
  // No % may remain anywhere, so any placeholder left unfilled fails here.
  EXPECT_EQ(help.find('%'), std::string::npos) << help;
}

TEST(CliStatus, HelpDocumentsEveryStatus) {
  const std::string help = cli::UsageText();
  for (int status : {cli::kExitDone, cli::kExitUsage, cli::kExitRefused, cli::kExitDevice, cli::kExitCancelled,
                     cli::kExitFile, cli::kExitTimeout}) {
    // Each status is looked for as the start of its own line in the status table, with two spaces
    // on each side of the number.
    EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  }
}

// FWS_SOURCE_DIR comes from the build. Man-page source writes hyphens as \-, so every \- is turned
// into - before searching, and \-\-port becomes --port. A missing file yields empty text, which
// the caller's ASSERT_FALSE checks catch.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(FWS_SOURCE_DIR) + "/" + relative);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// The manual page and the shell completion name every command and option that
// --help lists; the page also gives every exit status.
TEST(CliHelp, ManualPageAndCompletionMatchTheHelp) {
  const std::string help = cli::UsageText();
  const std::string page = ReadSource("packaging/fwservice-cli.1");
  const std::string completion = ReadSource("packaging/fwservice-cli.bash-completion");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(completion.empty());
  std::vector<std::string> words = {"backup", "flash", "restore", "service", "info", "inspect", "journal"};
  // Every -- in the help starts an option name that runs over letters, digits and hyphens. For
  // example, --port-type=1 gives --port-type.
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    words.push_back(help.substr(at, end - at));
  }
  // Seven commands are listed by hand, so more than twelve words means at least six options were
  // found in the help.
  EXPECT_GT(words.size(), 12u);
  for (const std::string& word : words) {
    // This holds trivially for the scanned options. It matters for the hand-listed commands,
    // journal among them.
    EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_NE(page.find(word), std::string::npos) << "manual page: " << word;
    EXPECT_NE(completion.find(word), std::string::npos) << "completion: " << word;
  }
  for (int status : {cli::kExitDone, cli::kExitUsage, cli::kExitRefused, cli::kExitDevice, cli::kExitCancelled,
                     cli::kExitFile, cli::kExitTimeout}) {
    // The page must mark each status in bold on a line of its own, as .B followed by the number.
    EXPECT_NE(page.find(".B " + std::to_string(status) + "\n"), std::string::npos) << "exit status " << status;
  }
}

// CliMain in-process: usage errors go to stderr with status 2, --help to stdout.
TEST(CliMain, UsageErrorAndHelpStreams) {
  fwtest::MemoryStream out, err;
  cli::RunEnvironment environment;
  environment.out = out.get();
  environment.err = err.get();
  const char* bad[] = {"fwservice-cli", "restore"};
  const char* help[] = {"fwservice-cli", "-h"};
  const char* version[] = {"fwservice-cli", "--version"};
  // restore without a file is a usage error, and -h is the short form of help.
  EXPECT_EQ(cli::CliMain(2, bad, environment), cli::kExitUsage);
  EXPECT_EQ(cli::CliMain(2, help, environment), cli::kExitDone);
  EXPECT_EQ(cli::CliMain(2, version, environment), cli::kExitDone);
  // stdout holds the usage text and then the version line, in call order, with nothing from the
  // failed line.
  EXPECT_EQ(out.Text(), std::string(cli::UsageText()) + "fwservice-cli " FWS_EXPECTED_VERSION "\n");
  // Only the failed line wrote to stderr: the parser's message after the program name, then a
  // pointer to --help.
  EXPECT_EQ(err.Text(), "fwservice-cli: restore: не указан файл\nСправка: fwservice-cli --help\n");
}

}  // namespace
}  // namespace clitest
