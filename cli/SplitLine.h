#pragma once
// SplitLine: the command line as the library (CLI11) splits it — options
// anywhere, "--name=value", "--" — before the tool's own rules are checked.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct SplitLine {
  bool help = false;
  bool version = false;
  bool verify = false;
  bool csv = false;
  bool fresh = false;
  std::string out, portType, timeout, backupDir, logPath, tracePath;
  std::vector<std::string> ports, positional, extras;
  std::map<std::string, std::size_t> given;  // how often each option was given

  bool Given(const std::string& name) const {
    const auto found = given.find(name);
    return found != given.end() && found->second > 0;
  }
};

// Splits argv (argv[0] skipped) into `line`; false with the operator's text
// in `error` when the library refuses it.
bool Split(int argc, const char* const* argv, SplitLine& line, std::string& error);

}  // namespace cli
