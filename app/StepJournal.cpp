/*
 * Records one service step in the journal by standing in for the thread's user interface while the
 * step runs. The constructor saves the interface already installed, checks the journal file once
 * and then installs itself. During the step, messages pass through to the saved interface: error
 * texts are remembered, the journal's failure note is added the first time, and a picked file is
 * kept as an absolute path. Finish then takes the port, the device identity, file hashes and the
 * duration from the core and appends the record. The told_ flag is shared between messages and
 * Finish, so the journal's failure is reported at most once.
 */
#include "app/StepJournal.h"

#include <utility>

#include "platform/AppendFile.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/IniStore.h"

namespace fw {

namespace {

// "/a", "\\a" and "c:\\a" count as absolute; "a/b" and the empty string do not.
bool IsAbsolute(const std::string& path) {
  return !path.empty() && (path[0] == '/' || path[0] == '\\' ||
                           (path.size() > 1 && path[1] == ':' &&
                            ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))));
}

// A step's files are named relative to the current folder; the record keeps
// where they are, so that the journal can open their folder later.
std::string Absolute(const std::string& path) {
  if (path.empty() || IsAbsolute(path)) return path;
  const std::string folder = platform::CurrentFolder();
  // When the current folder cannot be found, the relative name is kept as it is.
  return folder.empty() ? path : platform::JoinPath(folder, path);
}

std::string JournalFailure(int error) { return "Журнал не записан: " + SystemErrorText(error) + "."; }

}  // namespace

// With a null store or an empty File= key, the user's default journal is used. Otherwise a
// relative name is joined to the ini file's folder, so File=log.txt beside /home/u/app.ini names a
// file in /home/u.
std::string StepJournal::PathFor(const IniStore* store) {
  const std::string set = store != nullptr ? store->ReadString("Journal", "File", std::string()) : std::string();
  if (set.empty()) return DefaultJournalPath();
  if (IsAbsolute(set)) return set;
  return platform::JoinPath(platform::FolderOf(store->FileName()), set);
}

StepJournal::StepJournal(std::string path, std::string command, ServiceCore& core)
    : installed_(InstalledUserInterface()),
      inner_(UI()),
      path_(std::move(path)),
      core_(core),
      started_(std::chrono::steady_clock::now()) {
  record_.start = std::chrono::system_clock::now();
  record_.command = std::move(command);
  if (path_.empty()) {
    failure_ = "Журнал не записан: у пользователя нет папки для данных программ.";
  } else {
    platform::MakeFolders(platform::FolderOf(path_));
    // Appending an empty string creates or opens the file without changing it. A nonzero error
    // therefore marks the journal as unwritable before the step shows any message.
    if (const int error = platform::AppendToFileNoFollow(path_, std::string())) failure_ = JournalFailure(error);
  }
  SetUserInterface(this);
}

StepJournal::~StepJournal() { SetUserInterface(installed_); }

std::string StepJournal::WithJournalNote(const std::string& text) {
  // Later texts, and every text when the journal works, pass on unchanged.
  if (failure_.empty() || told_) return text;
  told_ = true;
  return text + "\n\n" + failure_;
}

void StepJournal::ShowError(const std::string& text) {
  // The text is stored without the journal note; Finish puts it into the record's error field.
  lastError_ = text;
  inner_.ShowError(WithJournalNote(text));
}

void StepJournal::ShowInfo(const std::string& text) { inner_.ShowInfo(WithJournalNote(text)); }

void StepJournal::ReportUnhandled(const std::string& text) {
  lastError_ = text;
  inner_.ReportUnhandled(WithJournalNote(text));
}

bool StepJournal::OpenFile(const OpenFileRequest& request, std::string& chosen) {
  const bool picked = inner_.OpenFile(request, chosen);
  // Only a confirmed pick is kept, and a later pick replaces an earlier one.
  if (picked) chosenFile_ = Absolute(chosen);
  return picked;
}

void StepJournal::Finish(StepOutcome outcome) {
  if (path_.empty()) return;  // said in the closing message, if the step had one
  try {
    record_.end = std::chrono::system_clock::now();
    if (core_.HasLink()) {
      SerialChannel& link = core_.Link();
      // A port number of 0 or below leaves the station empty; port 3 gives "COM3".
      if (link.PortNumber > 0) {
        record_.station = "COM" + std::to_string(link.PortNumber);
        record_.devicePath = link.Serial().DescribePort(link.PortNumber);
      }
    }
    if (const std::optional<boot::Identity> device = core_.LastIdentity())
      record_.before = DeviceIdentity{device->type, device->version};
    if (record_.command == "flash" && !chosenFile_.empty()) {
      record_.firmwareFile = chosenFile_;
      // A file that cannot be read gives a size of 0 and no hash, instead of losing the whole
      // record.
      const std::vector<uint8_t> bytes = [&] {
        try {
          return platform::ReadWholeFile(chosenFile_, platform::kMaxOperatorFileSize);
        } catch (const Exception&) {
          return std::vector<uint8_t>();
        }
      }();
      record_.firmwareSize = bytes.size();
      record_.firmwareSha256 = bytes.empty() ? std::string() : Sha256Hex(bytes);
    }
    // The backup's name is taken only after a step that ended Done.
    if (record_.command == "backup" && outcome == StepOutcome::Done) {
      record_.backupFile = Absolute(core_.LastBackupName());
      record_.backupSha256 = FileSha256Hex(record_.backupFile);
    }
    if (record_.command == "restore" && !chosenFile_.empty()) {
      record_.backupFile = chosenFile_;
      record_.backupSha256 = FileSha256Hex(chosenFile_);
    }
    const std::string result = StepOutcomeName(outcome);
    record_.steps.push_back(
        {record_.command, result, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count()});
    record_.result = result;
    // The error text is recorded only for outcomes other than Done.
    if (outcome != StepOutcome::Done) record_.error = lastError_;
    const int error = AppendOwnJournal(path_, record_);
    // Said once: in the closing message when the journal was known to fail
    // before it, else here, after the step.
    if (error != 0 && !told_) {
      told_ = true;
      inner_.ShowError(JournalFailure(error));
    }
  } catch (const std::exception&) {
    // The record is lost; the step and its result are not touched.
  }
}

}  // namespace fw
