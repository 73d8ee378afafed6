// udevadm of Debian 12 cannot check a rule file on its own (no "verify"), so
// the rule is parsed here with udev's own syntax: comma-separated KEY[{attr}]
// OPERATOR "value" pairs, one rule per line.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Pair {
  std::string key;  // with its {attribute}, if any
  std::string op;
  std::string value;
};

// One rule line into its pairs; false with `error` set on a syntax error.
bool ParseRule(const std::string& line, std::vector<Pair>& pairs, std::string& error) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  while (true) {
    skipBlanks();
    if (i == line.size()) break;
    Pair pair;
    while (i < line.size() && (std::isupper(static_cast<unsigned char>(line[i])) || line[i] == '_')) pair.key += line[i++];
    if (pair.key.empty()) return error = "no key at column " + std::to_string(i), false;
    if (i < line.size() && line[i] == '{') {
      const size_t close = line.find('}', i);
      if (close == std::string::npos) return error = "unclosed {", false;
      pair.key += line.substr(i, close - i + 1);
      i = close + 1;
    }
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.compare(i, std::string(op).size(), op) == 0) {
        pair.op = op;
        i += pair.op.size();
        break;
      }
    }
    if (pair.op.empty()) return error = "no operator after " + pair.key, false;
    if (i == line.size() || line[i] != '"') return error = "value of " + pair.key + " not quoted", false;
    const size_t end = line.find('"', i + 1);
    if (end == std::string::npos) return error = "unclosed value of " + pair.key, false;
    pair.value = line.substr(i + 1, end - i - 1);
    i = end + 1;
    pairs.push_back(pair);
    skipBlanks();
    if (i == line.size()) break;
    if (line[i] != ',') return error = "no comma after " + pair.key, false;
    ++i;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UdevRuleParser, RejectsWhatUdevRejects) {
  struct Case {
    const char* line;
    bool ok;
  };
  for (const Case& c : {Case{R"(SUBSYSTEM=="tty", TAG+="uaccess")", true},
                        Case{R"(ATTRS{idVendor}=="04d9",MODE="0660")", true},
                        Case{R"(SUBSYSTEM=="tty" TAG+="uaccess")", false},
                        Case{R"(SUBSYSTEM==tty)", false},
                        Case{R"(SUBSYSTEM=="tty)", false},
                        Case{R"(ATTRS{idVendor=="04d9")", false},
                        Case{R"(SUBSYSTEM~"tty")", false}}) {
    std::vector<Pair> pairs;
    std::string error;
    EXPECT_EQ(ParseRule(c.line, pairs, error), c.ok) << c.line << ": " << error;
  }
}

// The device's own USB port, 04d9:8008, is the logged-in user's through the
// uaccess tag; the file sorts before the seat rules (73-) that act on the tag.
TEST(UdevRule, GivesTheSeatUserTheDevicesOwnPort) {
  const std::string name = "70-fwservice.rules";
  EXPECT_LT(std::stoi(name.substr(0, 2)), 73);
  const std::set<std::string> knownKeys = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "ATTRS{idVendor}",
                                           "ATTRS{idProduct}", "ENV{ID_USB_INTERFACE_NUM}", "TAG", "MODE", "GROUP"};
  int rules = 0;
  std::map<std::string, Pair> seen;
  for (const std::string& line : Lines(FWS_PACKAGING_DIR "/" + name)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<Pair> pairs;
    std::string error;
    ASSERT_TRUE(ParseRule(line, pairs, error)) << line << ": " << error;
    ++rules;
    for (const Pair& pair : pairs) {
      EXPECT_TRUE(knownKeys.count(pair.key)) << "unexpected key " << pair.key;
      seen[pair.key] = pair;
    }
  }
  EXPECT_EQ(rules, 1);
  ASSERT_TRUE(seen.count("SUBSYSTEM") && seen.count("ATTRS{idVendor}") && seen.count("ATTRS{idProduct}") &&
              seen.count("TAG"));
  EXPECT_EQ(seen["SUBSYSTEM"].op + seen["SUBSYSTEM"].value, "==tty");
  EXPECT_EQ(seen["ATTRS{idVendor}"].op + seen["ATTRS{idVendor}"].value, "==04d9");
  EXPECT_EQ(seen["ATTRS{idProduct}"].op + seen["ATTRS{idProduct}"].value, "==8008");
  EXPECT_EQ(seen["TAG"].op + seen["TAG"].value, "+=uaccess");
  EXPECT_EQ(seen.count("GROUP"), 0u) << "access comes from the seat, not from a group";
}

// The desktop entry: Russian name and comment, the program and its icon, and
// the categories the menus sort it by.
TEST(DesktopEntry, StartsTheProgramFromTheMenu) {
  std::map<std::string, std::string> keys;
  bool inEntry = false;
  for (const std::string& line : Lines(FWS_PACKAGING_DIR "/fwservice.desktop")) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    if (inEntry) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Exec"], "fwservice");
  EXPECT_EQ(keys["Icon"], "fwservice");
  EXPECT_EQ(keys["Categories"], "Development;Electronics;");
  for (const char* key : {"Name", "Name[ru]", "Comment", "Comment[ru]"}) {
    const std::string& text = keys[key];
    // Cyrillic letters are two bytes in UTF-8, the first 0xD0 or 0xD1.
    EXPECT_NE(text.find('\xD0'), std::string::npos) << key << " is not Russian: " << text;
  }
}

}  // namespace
