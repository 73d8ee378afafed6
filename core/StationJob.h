#pragma once
// The service of one device at one station, whichever front end runs it:
// backup, download, restore of that backup with verification — or, when the
// journal shows the station's last job stopped between its download and its
// restore, only that restore from that job's backup. The front end starts
// the core on the station's port, shows the job's words and keeps the
// journal line the job fills in.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/InterruptedJob.h"
#include "core/JobJournal.h"
#include "core/ServiceCore.h"

namespace fw {

// What the job says and when, for the front end to show.
class StationJobEvents {
 public:
  virtual ~StationJobEvents() = default;
  virtual void Say(const std::string& text) = 0;
  virtual void Warn(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  // A file the job will name in its texts (the console escapes such names).
  virtual void NameFile(const std::string& /*path*/) {}
  // A step begins: 1..3, "backup", "flash" or "restore".
  virtual void StepStarting(int /*number*/, const char* /*name*/) {}
  // A step ended; outcome as the journal writes it.
  virtual void StepEnded(const char* /*name*/, const std::string& /*outcome*/) {}
  // The journal's word for a step's outcome (a wait given up at its time
  // limit is the front end's to tell apart).
  virtual std::string OutcomeText(StepOutcome outcome) { return StepOutcomeName(outcome); }
  // True: the restore is not begun (nobody is there to power-cycle).
  virtual bool StopBeforeRestore() { return false; }
};

struct StationJobSetup {
  std::string station;            // the port as named, the journal's "station"
  std::string firmwareFile;       // as named, for texts and the journal
  std::vector<uint8_t> firmware;  // its bytes, checked by the caller
  std::string backupDir;          // empty: the current folder
  std::string journalPath;        // where earlier jobs are looked up; empty: none
  bool fresh = false;             // a new job whatever the journal says
  std::function<double()> now;    // seconds on a monotonic clock, for the steps' times
};

struct StationJobEnd {
  enum class Kind {
    Done,
    StepFailed,        // `outcome` of the step that failed
    BackupUnreadable,  // the backup just written does not read back whole
    Refused,           // the device does not take this firmware
  };
  Kind kind = Kind::StepFailed;
  StepOutcome outcome = StepOutcome::NotStarted;
  // Failed after the settings were saved: the file that keeps them.
  std::string settingsSafeIn;
};

class StationJob {
 public:
  StationJob(ServiceCore& core, const StationJobSetup& setup, StationJobEvents& events, JournalRecord& record);

  // Runs the job on the core; record gets its identities, files, steps and
  // "resumes". The caller writes the record's times, result and error.
  StationJobEnd Run();

  // The backup file of a station: "<port>_<YYYY_MM_DD_HH_MM_SS>.nstr" in
  // folder (empty: the current one), "-2", "-3"... added while the name is
  // taken.
  static std::string BackupPath(const std::string& folder, const std::string& station, std::time_t when);

 private:
  // Runs one of the job's steps with its start and end told to the events
  // and its outcome and time in the journal record.
  StepOutcome RecordedStep(int number, const char* name, const std::function<StepOutcome()>& run);
  bool Resume(const InterruptedJob& interrupted, StationJobEnd& end);

  ServiceCore& core_;
  const StationJobSetup& setup_;
  StationJobEvents& events_;
  JournalRecord& record_;
};

}  // namespace fw
