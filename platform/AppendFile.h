#pragma once
// Appending whole records to a file that several threads and processes share
// (the job journal, wire traces).
#include <cstdint>
#include <string>

namespace platform {

// How long an append waits for another holder of the file's lock before it
// writes without it: records are short, so a lock held longer belongs to a
// writer that has stopped (a suspended process, a hung network mount), and
// the record must not wait on it for ever.
constexpr uint32_t kAppendLockWaitMs = 2000;

// Appends data to path (created when missing) with one write on a file opened
// for appending only, under an exclusive lock on the file, so that records
// from other writers never interleave with it (on a local disk one append
// stays whole even when the lock could not be had in kAppendLockWaitMs). Returns 0, or the failing
// call's error as the file layer passes it to SystemErrorText (errno on
// Linux); a short write counts as failed (ENOSPC).
int AppendToFile(const std::string& path, const std::string& data);

// As AppendToFile, but a symbolic link at path (on Windows any reparse point)
// is refused (ELOOP), never followed: for a file in a folder others may
// write to, where a planted link would send the record into someone else's
// file.
int AppendToFileNoFollow(const std::string& path, const std::string& data);

}  // namespace platform
