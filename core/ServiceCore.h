#pragma once
// The service program's logic without its window: start-up and shut-down,
// device detection and the three steps. The Qt main window (MainWindow) is a
// thin layer over it; tests and the command-line tool drive it directly with a
// scripted or console fw::UserInterface.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BootLoaderClient.h"
#include "link/Protocol.h"
#include "link/WireTrace.h"
#include "util/IniStore.h"
#include "util/UserInterface.h"

namespace fw {

// How a step ended, for callers that need more than the message boxes (the
// command-line tool turns it into its exit status).
//
// Which failure ends in which box and outcome:
//   no device found (automatic search)       "Не вижу МК." error box         NotStarted
//   the port's lock file cannot be read or
//   replaced                                  "порт заблокирован: …" error
//                                             box, before the wait            NotStarted
//   firmware dialog cancelled                 none                            NotStarted
//   wait for the boot loader cancelled,
//   settings dialog cancelled                 none                            Cancelled
//   file or device does not fit (version,
//   type, layout, refused restore plan)       error box, window still up      Refused
//   a page, its commit or the settings
//   marks of a download fail                  error box with the link's text,
//                                             window still up                 DeviceError
//   restore's read-back differs               error box, window still up      DeviceError
//   any other failed exchange (fw::Exception,
//   or any other std::exception)              ReportUnhandled, after the
//                                             window has gone and the port
//                                             is closed                       DeviceError
//   firmware file without its trailer or
//   without one whole page                    error box before the wait       Refused
//   an operator's file cannot be read or
//   written, is too large or not a regular
//   file (fw::FileException), a backup
//   target that is not a regular file         ReportUnhandled, after cleanup  FileError
//   out of memory (std::bad_alloc)            ReportUnhandled, in Russian     FileError
//   another step is running                   none                            Busy
enum class StepOutcome {
  NotStarted,   // device not located, or the first file dialog cancelled
  Done,
  Cancelled,    // operator's cancel while waiting, or the settings file dialog cancelled
  Refused,      // the file or the device does not fit (version, type, layout, damaged file)
  DeviceError,  // an exchange failed
  FileError,    // a file could not be read or written
  Busy,         // another step is running
};

// A short English name for logs and traces: "done", "cancelled", "refused",
// "device-error", "file-error", "busy", "not-started".
const char* StepOutcomeName(StepOutcome outcome);

struct CoreOptions {
  // Settings store; empty: the one beside the executable.
  std::string iniPath;
  // The store at iniPath is only read: never created, and ShutDown writes
  // nothing (the command-line tool, which must not leave files behind).
  bool readOnlyStore = false;
  // OS services for the link; when serial is null, the Linux serial layer with
  // the port map of the store's section "Ports" is made.
  LinkPlatform platform;
  // Device paths of the USB function 04d9:8008 interface 0; default: sysfs.
  std::function<std::vector<std::string>()> findUsbPorts;
  // Turns a device path into its COM number (0: none); default: the port map.
  std::function<int(const std::string&)> portNumberOf;
  // Start-up and shut-down enter the program's folder and make '.' the
  // decimal mark whatever the desktop's locale (PrepareEnvironment): the
  // window's dated backups are named relative to the current folder, so a
  // copy run from its own folder keeps them beside it (an installed one moves
  // on to the user's folder). The console tool keeps the folder it was
  // started in (several cores may run at once in it, and a folder is the
  // whole process's); it then sets the number format itself, once, before any
  // core starts.
  bool enterProgramFolder = true;
  // Start-up opens the stored port and leaves it closed at 19200 bit/s, as
  // the window always has. A command given its port opens nothing before a
  // step needs the port: the stored one may belong to another program.
  bool openStoredPort = true;
};

// Why a download of this firmware file into a device that answered with
// `device` would be refused: the download step's own text for it; none when
// it would not.
std::optional<std::string> DownloadRefusal(const std::vector<uint8_t>& file, const boot::Identity& device);

struct BackupOptions {
  std::string outPath;  // empty: the dated name in the current folder
};

struct RestoreOptions {
  std::string filePath;  // non-empty: use this file instead of asking with the dialog
  bool verify = false;   // read the written records back and compare
  // The file's bytes, when the caller has read and checked them already: the
  // step then restores exactly these and does not read filePath again.
  std::optional<std::vector<uint8_t>> fileBytes;
  // The type and version the boot loader must give (those of a firmware
  // downloaded earlier): a device that gives others is refused before
  // anything is written.
  std::optional<boot::Identity> expectedIdentity;
};

struct DownloadOptions {
  std::string filePath;  // non-empty: use this file instead of asking with the dialog
  // The file's bytes, when the caller has read and checked them already: the
  // step then downloads exactly these and does not read filePath again.
  std::optional<std::vector<uint8_t>> fileBytes;
};

class ServiceCore {
 public:
  explicit ServiceCore(CoreOptions options = {});
  ~ServiceCore();

  // Start-up: environment, link, stored port, gate unlocked, link at 19200
  // bit/s, closed, port type 2, ReplyTimeout 100. A window then reads its
  // placement from Store().
  void StartUp();
  // Shut-down: port number and "Common"/"Auto" to the store; a window then
  // writes its placement to Store(). Throws when the store cannot be opened.
  void ShutDown();
  // The settings store of the last start-up or shut-down; null before either,
  // or when start-up could not open it.
  IniStore* Store() { return store_.get(); }

  bool LocateDevice();
  StepOutcome Download(const DownloadOptions& options = {});
  StepOutcome Backup(const BackupOptions& options = {});
  StepOutcome Restore(const RestoreOptions& options = {});
  // Waits for the boot loader (the identity poll loop) and reads its type and
  // version, with the progress window; for `info`.
  StepOutcome QueryIdentity(uint8_t& type, uint16_t& version);

  bool StepRunning() const { return running_; }
  Protocol& Link() { return *link_; }
  bool HasLink() const { return link_ != nullptr; }

  // The file the last successful backup wrote (name as shown, and full path).
  const std::string& LastBackupName() const { return lastBackupName_; }

  // The device paths the last device search looked at, in its order.
  std::vector<std::string> PortCandidates() const { return portCandidates_; }
  // Where the firmware dialog starts: the program's folder.
  std::string FirmwareFolder() const { return firmwareFolder_; }

  // The type and version the boot loader gave at the last step's identity
  // poll (backup, restore, download, identity query); known: it answered.
  bool IdentityKnown = false;
  boot::Identity LastIdentity;

  bool AutoSearch = false;
  std::array<uint8_t, 60> SettingsHeader{};
  uint16_t SettingsVersion = 0;
  uint16_t DeviceVersion = 0;
  uint16_t FileLayout = 0;
  uint16_t DeviceLayout = 0;

 private:
  class StepGuard;
  void NoteIdentity(const boot::Identity& identity);
  // Runs a step so that its trace reaches the file before any message box and
  // at the end, also after a failure.
  template <typename Body>
  StepOutcome Traced(const char* step, Body body);
  std::unique_ptr<IniStore> OpenStore() const;
  StepOutcome RunDownload(const DownloadOptions& options);
  StepOutcome RunBackup(const BackupOptions& options);
  StepOutcome RunRestore(const RestoreOptions& options);

  CoreOptions options_;
  std::unique_ptr<platform::SerialApi> ownedSerial_;
  // The store's [Debug] Trace=path: every frame of every step, flushed at
  // each step's end. Declared before the link, which outlives it otherwise.
  std::unique_ptr<TextWireTrace> trace_;
  std::unique_ptr<Protocol> link_;
  std::unique_ptr<IniStore> store_;
  std::vector<std::string> portCandidates_;
  std::string firmwareFolder_;
  bool running_ = false;
  std::string lastBackupName_;
  // COM numbers the port map gave to devices, for the store at shut-down.
  std::map<int, std::string> rememberedPorts_;
  bool rememberedPortsChanged_ = false;
};

}  // namespace fw
