#pragma once
// A service job that stopped after its download and before its restore
// (cable pulled, power lost, window closed) left the device with the new
// firmware's reset settings; the customer's are only in its backup file. The
// journal knows: before a station backs up anything, its last record says
// whether the job is to be finished rather than started again.
#include <string>
#include <vector>

#include "core/JournalFile.h"

namespace fw {

struct InterruptedJob {
  enum class Finding {
    None,        // nothing to finish: the last job ended, or never downloaded
    Resume,      // restore `backup` and the job is done
    NotResumed,  // there is one, but its backup cannot be trusted: `why`
  };
  Finding finding = Finding::None;
  JournalEntry earlier;               // the interrupted job's record
  std::vector<uint8_t> backup;        // Resume: the file's bytes, checked
  std::string why;                    // NotResumed: the operator's text
};

// The station's last record in the journal at journalPath, for a job about
// to download the firmware whose SHA-256 is firmwareSha256. A backup is only
// trusted when it is still the file the journal recorded (its checksum) and
// a whole settings file; an earlier job with another firmware is not
// finished by this one. Never throws: a journal that cannot be read is said.
InterruptedJob FindInterruptedJob(const std::string& journalPath, const std::string& station,
                                  const std::string& firmwareSha256);

}  // namespace fw
