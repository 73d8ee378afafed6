// SplitLine: the library's parse, and its errors in the operator's words.
#include "cli/SplitLine.h"

#include <CLI/CLI.hpp>

namespace cli {

namespace {

// The option an error of the library is about: its messages begin "--name: ...".
std::string OptionNamed(const std::string& message) {
  // The text before the first colon (the whole message when there is none) counts as a name only
  // when it starts with "--", e.g. "--timeout: ..." gives "--timeout", anything else gives "".
  const std::size_t colon = message.find(':');
  std::string name = message.substr(0, colon);
  if (name.rfind("--", 0) != 0) return std::string();
  return name;
}

// After a parse, each of these names gets its count in line.given.
const char* const kOptionNames[] = {"--help", "--version", "--verify", "--csv", "--fresh", "--out", "--port-type", "--timeout",
                                    "--backup-dir", "--log", "--trace", "--port"};

}  // namespace

bool Split(int argc, const char* const* argv, SplitLine& line, std::string& error) {
  CLI::App app("fwservice-cli", "fwservice-cli");
  // Called with no arguments, set_help_flag drops the library's own help handling, so -h and
  // --help are plain flags here; unknown words are kept as extras, and positionals may come
  // between options.
  app.set_help_flag();
  app.allow_extras();
  app.positionals_at_end(false);
  app.add_flag("-h,--help", line.help);
  app.add_flag("--version", line.version);
  app.add_flag("--verify", line.verify);
  app.add_flag("--csv", line.csv);
  app.add_flag("--fresh", line.fresh);
  auto value = [&app](const char* name, std::string& target) {
    // Each value option takes exactly one value; given twice, the last one wins, whereas every
    // --port is kept.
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
  // CLI11's vector overload of parse reads the arguments from the back, so they are pushed in
  // reverse, argv[0] left out.
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string name = OptionNamed(what);
    // A mismatch naming a flag means it was given a value; on any other named option it means the
    // value is missing.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !name.empty()) {
      // A flag given a value arrives here too ("--verify=yes").
      error = (name == "--verify" || name == "--csv" || name == "--fresh" || name == "--help" || name == "--version") ? name + " не принимает значения"
                                                                            : name + ": нет значения";
    } else if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
      // A conversion error that names no option is reported as about --verify.
      error = (name.empty() ? std::string("--verify") : name) + " не принимает значения";
    } else {
      error = "ошибка в командной строке: " + what;
    }
    return false;
  }
  // A name never given counts 0, which SplitLine::Given reads as absent.
  for (const char* name : kOptionNames) line.given[name] = app.count(name);
  line.extras = app.remaining();
  return true;
}

}  // namespace cli
