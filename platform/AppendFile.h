#pragma once
// Appending whole records to a file that several threads and processes share
// (the job journal, wire traces).
#include <string>

namespace platform {

// Appends data to path (created when missing) with one write on a file opened
// for appending only, under an exclusive lock on the file, so that records
// from other writers never interleave with it. Returns 0, or the failing
// call's error as the file layer passes it to SystemErrorText (errno on
// Linux); a short write counts as failed (ENOSPC).
int AppendToFile(const std::string& path, const std::string& data);

// As AppendToFile, but a symbolic link at path (on Windows any reparse point)
// is refused (ELOOP), never followed: for a file in a folder others may
// write to, where a planted link would send the record into someone else's
// file.
int AppendToFileNoFollow(const std::string& path, const std::string& data);

}  // namespace platform
