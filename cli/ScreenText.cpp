/*
 * Measures and cuts UTF-8 text by characters: every byte that is not a continuation byte
 * (10xxxxxx) starts one cell.
 */
#include "cli/ScreenText.h"

namespace cli {
namespace {

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::size_t Cells(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += StartsCharacter(c);
  return n;
}

// Returns the bytes before the lead byte of character number `cells`, e.g. cells 2 of "aбв" gives
// "aб"; text with fewer characters comes back whole.
std::string CutToCells(const std::string& text, std::size_t cells) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (StartsCharacter(text[i]) && n++ == cells) return text.substr(0, i);
  return text;
}

std::size_t RedrawRoom(int columns) {
  return columns > 1 ? static_cast<std::size_t>(columns - 1) : std::string::npos;
}

}  // namespace cli
