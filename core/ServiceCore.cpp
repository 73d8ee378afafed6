// ServiceCore: start-up and shut-down, the settings store, finding the
// device's port, and the frame every step runs in (one at a time, traced,
// every failure turned into its outcome). The steps' own flows are in
// BackupStep.cpp, DownloadStep.cpp and RestoreStep.cpp.
#include "core/ServiceCore.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "core/BootLoaderClient.h"
#include "core/FirmwareFile.h"
#include "core/Ports.h"
#include "core/SettingsFile.h"
#include "core/StepSession.h"
#include "platform/FileSystem.h"
#include "platform/SystemSerial.h"
#include "platform/PortMap.h"
#include "platform/UsbLookup.h"
#include "util/AccessGate.h"
#include "platform/Exception.h"
#include "util/Helpers.h"
#include "util/UserInterface.h"

namespace fw {

namespace {

constexpr uint16_t kUsbVendor = 0x04d9;
constexpr uint16_t kUsbProduct = 0x8008;
constexpr int kUsbInterface = 0;
constexpr char kOutOfMemory[] = "Недостаточно памяти: шаг прерван.";

// Where the ini's trace file goes: a relative name lies beside the ini file,
// since the current folder follows the file dialogs and a trace would end up
// split over every folder a firmware was chosen from. Absolute names of
// either system ("/...", "\\...", "C:...") stay as they are.
std::string TracePathFor(const std::string& value, const std::string& storeFile) {
  const bool absolute = value[0] == '/' || value[0] == '\\' ||
                        (value.size() > 1 && value[1] == ':' &&
                         ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')));
  if (absolute || storeFile.empty()) return value;
  return platform::JoinPath(platform::FolderOf(storeFile), value);
}

}  // namespace

class ServiceCore::StepGuard {
 public:
  explicit StepGuard(bool& running) : running_(running) { running_ = true; }
  ~StepGuard() { running_ = false; }
  StepGuard(const StepGuard&) = delete;
  StepGuard& operator=(const StepGuard&) = delete;

 private:
  bool& running_;
};

namespace {

// While a step runs with a wire trace, every message box first puts the trace
// on disk: a technician who kills the program at an error box (it looks hung
// to some) must not take the failed exchange's frames with it.
class FlushingUserInterface final : public UserInterface {
 public:
  explicit FlushingUserInterface(TextWireTrace& trace)
      : installed_(InstalledUserInterface()), inner_(UI()), trace_(trace) {
    SetUserInterface(this);
  }
  ~FlushingUserInterface() override { SetUserInterface(installed_); }
  FlushingUserInterface(const FlushingUserInterface&) = delete;
  FlushingUserInterface& operator=(const FlushingUserInterface&) = delete;

  void ShowError(const std::string& text) override {
    trace_.Flush();
    inner_.ShowError(text);
  }
  void ShowInfo(const std::string& text) override {
    trace_.Flush();
    inner_.ShowInfo(text);
  }
  ModalResult AskYesNo(const std::string& text) override {
    trace_.Flush();
    return inner_.AskYesNo(text);
  }
  void ReportUnhandled(const std::string& text) override {
    trace_.Flush();
    inner_.ReportUnhandled(text);
  }
  void ProcessMessages() override { inner_.ProcessMessages(); }
  bool OpenFile(const OpenFileRequest& request, std::string& chosen) override {
    return inner_.OpenFile(request, chosen);
  }
  std::unique_ptr<ProgressWindow> CreateProgressWindow() override { return inner_.CreateProgressWindow(); }
  std::unique_ptr<PortNumberDialog> CreatePortNumberDialog() override { return inner_.CreatePortNumberDialog(); }
  std::unique_ptr<BaudRateDialog> CreateBaudRateDialog() override { return inner_.CreateBaudRateDialog(); }
  std::unique_ptr<PasswordDialog> CreatePasswordDialog() override { return inner_.CreatePasswordDialog(); }

 private:
  UserInterface* installed_;  // null: the thread had the console default
  UserInterface& inner_;
  TextWireTrace& trace_;
};

}  // namespace

const char* StepOutcomeName(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::Done: return "done";
    case StepOutcome::Cancelled: return "cancelled";
    case StepOutcome::Refused: return "refused";
    case StepOutcome::DeviceError: return "device-error";
    case StepOutcome::FileError: return "file-error";
    case StepOutcome::Busy: return "busy";
    case StepOutcome::NotStarted: break;
  }
  return "not-started";
}

template <typename Body>
StepOutcome ServiceCore::Traced(const char* step, Body body) {
  std::optional<FlushingUserInterface> flushing;
  if (trace_) flushing.emplace(*trace_);
  const StepOutcome outcome = body();
  if (trace_) {
    // Steps follow one another in one file: each ends with its name.
    trace_->Note(link_->Clock().NowMs(), std::string(step) + ": " + StepOutcomeName(outcome));
    trace_->Flush();
  }
  return outcome;
}

void ServiceCore::NoteIdentity(const boot::Identity& identity) {
  LastIdentity = identity;
  IdentityKnown = true;
}

ServiceCore::ServiceCore(CoreOptions options) : options_(std::move(options)) {}

ServiceCore::~ServiceCore() = default;

std::unique_ptr<IniStore> ServiceCore::OpenStore() const {
  if (options_.iniPath.empty()) return std::make_unique<IniStore>();
  if (options_.readOnlyStore) return std::make_unique<IniStore>(options_.iniPath, IniStore::kReadOnly);
  return std::make_unique<IniStore>(options_.iniPath);
}

void ServiceCore::StartUp() {
  if (options_.enterProgramFolder) {
    PrepareEnvironment();
    // Installed in /usr/bin the program could not save a backup until a file
    // dialog had moved the folder; a folder that stays read-only is reported by
    // step 1 when it tries to save.
    LeaveReadOnlyFolder("fwservice");
  }

  // A store that cannot be opened must not keep the program from starting:
  // the technician still gets a working window, with default settings.
  store_.reset();
  try {
    store_ = OpenStore();
  } catch (const Exception& e) {
    ShowError(e.Message());
  }

  platform::PortMapConfig portConfig;
  if (store_) portConfig = PortMapFromStore(*store_);
  // Kept until shut-down, when the window writes all it keeps.
  portConfig.rememberedChanged = [this](const std::map<int, std::string>& remembered) {
    rememberedPorts_ = remembered;
    rememberedPortsChanged_ = true;
  };
  LinkPlatform platform = options_.platform;
  if (!platform.serial) {
    ownedSerial_ = platform::MakeSystemSerialApi(portConfig);
    platform.serial = ownedSerial_.get();
  }
  if (!platform.clock) platform.clock = &platform::SystemClock();
  if (!options_.findUsbPorts) {
    options_.findUsbPorts = [] { return platform::FindUsbSerialPorts(kUsbVendor, kUsbProduct, kUsbInterface); };
  }
  if (!options_.portNumberOf) {
    // The serial layer's own numbering, remembered numbers included.
    options_.portNumberOf = [this](const std::string& path) { return link_->Serial().PortNumberOf(path); };
  }

  link_ = std::make_unique<Protocol>(nullptr, nullptr, platform, LinkTimeouts{100, 200});
  AutoSearch = false;
  if (store_) {
    if (options_.openStoredPort) link_->LoadSettings(*store_);
    // Off unless a support engineer asks for it in the ini file.
    const std::string tracePath = store_->ReadString("Debug", "Trace", std::string());
    if (!tracePath.empty()) {
      trace_ = std::make_unique<TextWireTrace>(TracePathFor(tracePath, store_->FileName()), "fwservice");
      link_->Trace = trace_.get();
    }
  }
  PasswordUnlocked = true;
  firmwareFolder_ = ExecutableFolder();
  link_->SetBaudRate(19200);
  link_->SetActive(false);
  link_->SetPortType(2);
  AutoSearch = false;
}

void ServiceCore::ShutDown() {
  if (options_.enterProgramFolder) PrepareEnvironment();
  store_.reset();
  store_ = OpenStore();
  if (link_) link_->SaveSettings(*store_);
  if (rememberedPortsChanged_) {
    IniStore& store = *store_;
    platform::WriteRememberedPorts(
        rememberedPorts_,
        [&store](const std::string& section, const std::string& key) { return store.ReadString(section, key, ""); },
        [&store](const std::string& section, const std::string& key, const std::string& value) {
          store.WriteString(section, key, value);
        });
  }
  store_->WriteBool("Common", "Auto", AutoSearch);
}

namespace {

// Why no port can be used although ports are there: the user may not open
// them. Empty when that is not the case.
std::string AccessProblem(platform::SerialApi& serial) {
  std::string denied;
  for (int n = 1; n <= SerialChannel::kMaxPorts; ++n) {
    if (serial.Examine(n) != platform::PortState::NoAccess) continue;
    const std::string device = serial.DescribePort(n);
    denied += (denied.empty() ? "" : ", ") + (device.empty() ? "COM" + std::to_string(n) : device);
  }
  if (denied.empty()) return denied;
  return NoAccessText(denied, true);
}

// Why no port can be used although ports are there: the user may not open
// them, or lock files nobody but the operator can remove keep them. Empty
// when that is not the case.
std::string PortProblem(platform::SerialApi& serial) {
  std::string problem = AccessProblem(serial);
  for (int n = 1; n <= SerialChannel::kMaxPorts; ++n) {
    if (serial.Examine(n) != platform::PortState::Blocked) continue;
    problem += (problem.empty() ? "" : "\n") + BlockedPortText("COM" + std::to_string(n), serial.BlockingLock(n));
  }
  return problem;
}

}  // namespace

bool ServiceCore::LocateDevice() {
  if (!AutoSearch) {
    // The port the step will use cannot be opened by this user: say so now
    // rather than wait for a device that can never answer.
    // Nor for a port whose lock file nobody but the operator can remove.
    Protocol& link = *link_;
    platform::SerialApi& serial = link.Serial();
    const platform::PortState state =
        link.PortNumber > 0 ? serial.Examine(link.PortNumber) : platform::PortState::Absent;
    if (state == platform::PortState::Blocked) {
      ShowError(BlockedPortText("COM" + std::to_string(link.PortNumber), serial.BlockingLock(link.PortNumber)));
      return false;
    }
    const bool portUsable = link.PortNumber > 0 && state != platform::PortState::NoAccess;
    if (portUsable) return true;
    const std::string problem = PortProblem(serial);
    if (problem.empty()) return true;
    ShowError(problem);
    return false;
  }
  bool found = false;
  link_->ScanPorts();
  portCandidates_ = options_.findUsbPorts();
  for (const std::string& device : portCandidates_) {
    const int n = options_.portNumberOf(device);
    if (n <= 0) continue;
    link_->OpenPort(n);
    link_->SetBaudRate(19200);
    if (link_->PortNumber == n) {
      found = true;
      break;
    }
  }
  if (found) return true;
  const std::string problem = PortProblem(link_->Serial());
  ShowError(problem.empty() ? std::string("Не вижу МК.") : "Не вижу МК.\n" + problem);
  return false;
}


template <typename Body>
static StepOutcome RunStep(bool running, Body body) {
  if (running) return StepOutcome::Busy;
  try {
    return body();
  } catch (const FileException& e) {
    UI().ReportUnhandled(e.Message());
    return StepOutcome::FileError;
  } catch (const Exception& e) {
    UI().ReportUnhandled(e.Message());
    return StepOutcome::DeviceError;
  } catch (const std::bad_alloc&) {
    UI().ReportUnhandled(kOutOfMemory);
    return StepOutcome::FileError;
  } catch (const std::exception& e) {
    UI().ReportUnhandled(e.what());
    return StepOutcome::DeviceError;
  }
}

StepOutcome ServiceCore::Download(const DownloadOptions& options) {
  return Traced("flash", [&] {
    return RunStep(running_, [&] {
      StepGuard guard(running_);
      return RunDownload(options);
    });
  });
}

StepOutcome ServiceCore::Backup(const BackupOptions& options) {
  return Traced("backup", [&] {
    return RunStep(running_, [&] {
      StepGuard guard(running_);
      return RunBackup(options);
    });
  });
}

StepOutcome ServiceCore::Restore(const RestoreOptions& options) {
  return Traced("restore", [&] {
    return RunStep(running_, [&] {
      StepGuard guard(running_);
      return RunRestore(options);
    });
  });
}

StepOutcome ServiceCore::QueryIdentity(uint8_t& type, uint16_t& version) {
  return Traced("info", [&] {
    return RunStep(running_, [&] {
      StepGuard guard(running_);
      if (!LocateDevice()) return StepOutcome::NotStarted;
      StepSession session(*link_);
      boot::Identity identity;
      IdentityKnown = false;
      if (!session.WaitForBootLoader(&identity)) return StepOutcome::Cancelled;
      NoteIdentity(identity);
      type = identity.type;
      version = identity.version;
      return StepOutcome::Done;
    });
  });
}

}  // namespace fw
