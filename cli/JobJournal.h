#pragma once
// The job journal as the command-line tool names it: the record and its
// writer are shared with the window (core/JobJournal.h).
#include "core/JobJournal.h"

namespace cli {

using fw::AppendJournal;
using fw::DeviceIdentity;
using fw::FileSha256Hex;
using fw::IsoTime;
using fw::JournalLine;
using fw::JournalRecord;
using fw::JournalStep;
using fw::Sha256Hex;

}  // namespace cli
