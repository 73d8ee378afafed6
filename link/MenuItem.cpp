/*
 * Parses shortcut text into a code and lets a menu item own its sub-items. TextToShortCut
 * upper-cases the text, strips any Ctrl+, Shift+ and Alt+ prefixes in any order, then maps the
 * remaining key name through KeyCode. Any unknown key gives 0.
 */
#include "link/MenuItem.h"

#include <cctype>
#include <utility>

namespace fw {

MenuItem* MenuItem::Add(std::unique_ptr<MenuItem> item) {
  items_.push_back(std::move(item));
  // The item's address stays valid after later Adds, since the vector moves only the owning
  // pointers.
  return items_.back().get();
}

namespace {

// Modifier flags and key codes in the classic shortcut encoding: the key's
// virtual-key code in the low byte, modifiers in the high bits.
constexpr int kShift = 0x2000;
constexpr int kCtrl = 0x4000;
constexpr int kAlt = 0x8000;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

int KeyCode(const std::string& name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  if (name.size() >= 2 && name[0] == 'F') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
      n = n * 10 + (name[i] - '0');
      // Stopping past 24 keeps long digit runs from overflowing n.
      if (n > 24) return 0;
    }
    // F1..F24 map to 0x70..0x87. "F0" gives 0.
    if (n >= 1) return 0x6F + n;  // F1 is 0x70
    return 0;
  }
  static const std::pair<const char*, int> kNamed[] = {
      {"BKSP", 0x08}, {"TAB", 0x09},   {"ENTER", 0x0D}, {"ESC", 0x1B},  {"SPACE", 0x20},
      {"PGUP", 0x21}, {"PGDN", 0x22},  {"END", 0x23},   {"HOME", 0x24}, {"LEFT", 0x25},
      {"UP", 0x26},   {"RIGHT", 0x27}, {"DOWN", 0x28},  {"INS", 0x2D},  {"DEL", 0x2E},
  };
  for (const auto& [text, code] : kNamed)
    if (name == text) return code;
  return 0;
}

}  // namespace

int TextToShortCut(const std::string& text) {
  std::string rest = Upper(text);
  // The text is already upper-cased here, so "(None)" matches too.
  if (rest.empty() || rest == "(NONE)") return 0;
  int modifiers = 0;
  for (;;) {
    if (rest.rfind("CTRL+", 0) == 0) {
      modifiers |= kCtrl;
      rest.erase(0, 5);
    } else if (rest.rfind("SHIFT+", 0) == 0) {
      modifiers |= kShift;
      rest.erase(0, 6);
    } else if (rest.rfind("ALT+", 0) == 0) {
      modifiers |= kAlt;
      rest.erase(0, 4);
    } else {
      break;
    }
  }
  const int key = KeyCode(rest);
  // For example, "Ctrl+Shift+F5" gives 0x4000 | 0x2000 | 0x74 = 0x6074. Modifiers with no valid
  // key give 0.
  return key == 0 ? 0 : (modifiers | key);
}

}  // namespace fw
