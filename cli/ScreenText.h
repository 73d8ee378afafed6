#pragma once
// Text measured as a terminal shows it: one cell per UTF-8 character (the
// tool's texts are Russian and ASCII, none of them wide).
#include <cstddef>
#include <string>

namespace cli {

std::size_t Cells(const std::string& text);
// The first cells of text, whole characters only.
std::string CutToCells(const std::string& text, std::size_t cells);
// Room for a line that is redrawn in place on a terminal columns wide: one
// cell short, since some terminals wrap as soon as the last column is
// written. 0 columns (unknown): no limit.
std::size_t RedrawRoom(int columns);

}  // namespace cli
