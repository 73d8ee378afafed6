#pragma once
// JournalReport: `fwservice-cli journal` — the job journal as a table for the
// operator, or as CSV for spreadsheets and a factory's systems.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "core/JournalFile.h"

namespace cli {

// The entries as CSV (RFC 4180): a header row, then one row per entry in the
// file's order; every line ends in CR LF; a field holding a quote, a comma,
// CR or LF is quoted, its quotes doubled. Texts are UTF-8; a file name that
// is not is written with its own bytes, as they are.
std::string JournalCsv(const std::vector<fw::JournalEntry>& entries);

// The entries as a text table, one line per entry, columns padded to their
// widest cell; line breaks inside a cell become spaces.
std::string JournalTable(const std::vector<fw::JournalEntry>& entries);

// Reads the journal at path and prints it as a table or CSV to out; a file
// that cannot be read is said on err (kExitFile). A missing journal prints
// no records (CSV: its header row) and says so on err.
ExitStatus PrintJournal(const std::string& path, bool csv, std::FILE* out, std::FILE* err);

}  // namespace cli
