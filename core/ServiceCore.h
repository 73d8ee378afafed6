#pragma once
// The service program's logic without its window: start-up and shut-down,
// device detection and the three steps. The Qt main window (MainWindow) is a
// thin layer over it; tests and the command-line tool drive it directly with a
// scripted or console fw::UserInterface.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BootLoaderClient.h"
#include "core/PortChoice.h"
#include "link/Protocol.h"
#include "link/WireTrace.h"
#include "platform/PortMap.h"
#include "util/IniStore.h"
#include "interfaces/UserInterface.h"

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

// The wire trace a front end asks for: every frame of every step, each
// step's end noted under its name, put on disk before every message box and
// at each step's end.
struct TraceOptions {
  std::string path;     // empty: the store's [Debug] Trace, if it names one
  std::string station;  // the name each line gives the link; empty: "fwservice"
  // The word a step's end is noted with; default: StepOutcomeName. (The
  // console tells a wait given up at its time limit from a cancel.)
  std::function<std::string(StepOutcome)> outcomeWord;
};

// What start-up found of the port the options named (CoreOptions::port).
struct PortCheck {
  enum class Failure {
    None,
    File,    // the store, without which a port number means nothing, cannot be read
    Device,  // the port is not there, not free, or has no number left for it
    Usage,   // a port path where the caller's own serial layer takes numbers only
  };
  Failure failure = Failure::None;
  // The operator's text of the failure; empty when the link has already
  // told it (no free port for the stored one).
  std::string error;
  // To tell before anything else: a store whose port map is not used, lock
  // files left by others that the port is used despite.
  std::vector<std::string> warnings;
  std::string portText;    // for the operator: "COM3: /dev/ttyUSB2", or the path
  std::string devicePath;  // the device behind the port, when known
};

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
  // The one port this core may use (a console run, a station of a line).
  // Start-up then puts a port given by its path into the port map, hides
  // every other port from the link, and checks that the port is there and
  // free (PortCheck); a choice with neither number nor path is the stored
  // port, checked alike. A port given by its number or path is not opened
  // before a step needs it: the stored one may belong to another program.
  // None: the window's start-up, which opens the stored port and leaves it
  // closed at 19200 bit/s, as the window always has, and leaves every check
  // to the steps.
  std::optional<PortChoice> port;
  // Where the system's port map looks for serial devices (tests point it
  // elsewhere), and the UUCP lock files' folder (empty: the system's).
  std::string devRoot = "/dev";
  std::string sysRoot = "/sys";
  std::string lockDir;
  // The line's type after start-up: 0 and 1 as the port dialog sets them, 2
  // the window's own.
  int portType = 2;
  TraceOptions trace;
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
  // placement from Store(). With CoreOptions::port, what became of that
  // port (always fine without one); a failure leaves the core unusable.
  PortCheck StartUp();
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

  // A step the caller decided not to begin, noted in the trace as if it had
  // ended with outcome.
  void NoteStepEnd(const char* step, StepOutcome outcome);

  // The file the last successful backup wrote (name as shown, and full path).
  const std::string& LastBackupName() const { return lastBackupName_; }

  // The device paths the last device search looked at, in its order.
  std::vector<std::string> PortCandidates() const { return portCandidates_; }
  // Where the firmware dialog starts: the program's folder.
  std::string FirmwareFolder() const { return firmwareFolder_; }

  // The type and version the boot loader gave at the last step's identity
  // poll (backup, restore, download, identity query); none when the last step
  // that reached its poll got no answer, or before any did. A step that ends
  // before its poll (no device found) leaves the earlier one.
  std::optional<boot::Identity> LastIdentity() const { return lastIdentity_; }

  // Automatic search (Автопоиск): each step finds the device's USB port
  // itself instead of using the chosen one. Kept in the store by ShutDown.
  bool AutoSearch() const { return autoSearch_; }
  void SetAutoSearch(bool on) { autoSearch_ = on; }

 private:
  // Runs one step as every step runs: refused while another is running,
  // every failure turned into its outcome, and its trace on disk before any
  // message box and at its end, also after a failure.
  template <typename Body>
  StepOutcome RunFramed(const char* step, Body body);
  std::unique_ptr<IniStore> OpenStore() const;
  // The serial layer for the port the options named, made from config with
  // a port given by its path put in; false with check's failure.
  bool MakeGivenPortSerial(platform::PortMapConfig config, LinkPlatform& platform, PortCheck& check);
  // Whether the port the options named is there and free, once the link
  // is up: check's failure, or the texts that name the port.
  void CheckGivenPort(PortCheck& check);
  StepOutcome RunDownload(const DownloadOptions& options);
  StepOutcome RunBackup(const BackupOptions& options);
  StepOutcome RunRestore(const RestoreOptions& options);

  CoreOptions options_;
  std::unique_ptr<platform::SerialApi> ownedSerial_;
  // The given port's number: its own, or one lent to its path for the run.
  int givenPortNumber_ = 0;
  bool givenNumberIsOwn_ = true;
  // The store's [Debug] Trace=path: every frame of every step, flushed at
  // each step's end. Declared before the link, which outlives it otherwise.
  std::unique_ptr<TextWireTrace> trace_;
  std::unique_ptr<Protocol> link_;
  std::unique_ptr<IniStore> store_;
  std::vector<std::string> portCandidates_;
  std::string firmwareFolder_;
  bool running_ = false;
  bool autoSearch_ = false;
  std::string lastBackupName_;
  std::optional<boot::Identity> lastIdentity_;
  // COM numbers the port map gave to devices, for the store at shut-down.
  std::map<int, std::string> rememberedPorts_;
  bool rememberedPortsChanged_ = false;
};

}  // namespace fw
