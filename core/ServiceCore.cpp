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
#include "core/SinglePortSerial.h"
#include "core/SettingsFile.h"
#include "core/StepSession.h"
#include "platform/FileSystem.h"
#include "platform/SystemSerial.h"
#include "platform/PortMap.h"
#include "platform/UsbLookup.h"
#include "util/AccessGate.h"
#include "platform/Exception.h"
#include "util/PortTexts.h"
#include "util/ProgramFolder.h"
#include "interfaces/UserInterface.h"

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

ServiceCore::ServiceCore(CoreOptions options) : options_(std::move(options)) {}

ServiceCore::~ServiceCore() = default;

std::unique_ptr<IniStore> ServiceCore::OpenStore() const {
  if (options_.iniPath.empty()) return std::make_unique<IniStore>();
  if (options_.readOnlyStore) return std::make_unique<IniStore>(options_.iniPath, IniStore::kReadOnly);
  return std::make_unique<IniStore>(options_.iniPath);
}

PortCheck ServiceCore::StartUp() {
  PortCheck check;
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
  LinkPlatform platform = options_.platform;
  if (options_.port) {
    if (!MakeGivenPortSerial(portConfig, platform, check)) return check;
  } else {
    // Kept until shut-down, when the window writes all it keeps.
    portConfig.rememberedChanged = [this](const std::map<int, std::string>& remembered) {
      rememberedPorts_ = remembered;
      rememberedPortsChanged_ = true;
    };
    if (!platform.serial) {
      ownedSerial_ = platform::MakeSystemSerialApi(portConfig);
      platform.serial = ownedSerial_.get();
    }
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
  autoSearch_ = false;
  // A port given by the caller is the only one the core may touch: the
  // stored one may belong to another program.
  if (store_ && givenPortNumber_ <= 0) link_->LoadSettings(*store_);
  if (!options_.trace.path.empty()) {
    trace_ = std::make_unique<TextWireTrace>(
        options_.trace.path, options_.trace.station.empty() ? std::string("fwservice") : options_.trace.station);
  } else if (store_) {
    // Off unless a support engineer asks for it in the ini file.
    const std::string tracePath = store_->ReadString("Debug", "Trace", std::string());
    if (!tracePath.empty())
      trace_ = std::make_unique<TextWireTrace>(TracePathFor(tracePath, store_->FileName()), "fwservice");
  }
  link_->Trace = trace_.get();
  PasswordUnlocked = true;
  firmwareFolder_ = ExecutableFolder();
  link_->SetBaudRate(19200);
  link_->SetActive(false);
  link_->SetPortType(static_cast<uint8_t>(options_.portType));
  autoSearch_ = false;
  if (options_.port) CheckGivenPort(check);
  return check;
}

bool ServiceCore::MakeGivenPortSerial(platform::PortMapConfig config, LinkPlatform& platform, PortCheck& check) {
  const PortChoice& port = *options_.port;
  givenPortNumber_ = port.number;
  givenNumberIsOwn_ = true;
  if (!platform.serial) {
    // A port given by its path needs nothing from the store; a port number
    // means nothing without the store's port map.
    if (store_ && store_->Unreadable()) {
      const std::string problem = "Не удалось прочитать файл настроек " + store_->FileName();
      if (port.path.empty()) {
        check.failure = PortCheck::Failure::File;
        check.error = problem + ".";
        return false;
      }
      check.warnings.push_back(problem + ": его карта портов не используется.");
    }
    // The window's numbers are honoured; a read-only store is never
    // written, so devices new to it are numbered by the same rule for this
    // run only.
    config.devRoot = options_.devRoot;
    config.sysRoot = options_.sysRoot;
    if (!options_.lockDir.empty()) config.lockDir = options_.lockDir;
    if (!port.path.empty()) {
      givenPortNumber_ = platform::PortMap(config).NumberOf(port.path);
      // A path outside the port map gets a spare number for the run only;
      // the operator is shown the path, never that number.
      for (int n = SerialChannel::kMaxPorts; givenPortNumber_ == 0 && n >= 1; --n) {
        if (config.overrides.count(n) == 0) {
          config.overrides[n] = port.path;
          givenPortNumber_ = n;
          givenNumberIsOwn_ = false;
        }
      }
      if (givenPortNumber_ == 0) {
        check.failure = PortCheck::Failure::Device;
        check.error = "Для порта " + port.path + " не осталось свободного номера COM1..COM32.";
        return false;
      }
    }
    ownedSerial_ = platform::MakeSystemSerialApi(config);
    platform.serial = ownedSerial_.get();
  } else if (!port.path.empty()) {
    check.failure = PortCheck::Failure::Usage;
    check.error = "Порт по пути " + port.path + " здесь не поддерживается.";
    return false;
  }
  // A port named is the only one the run may look at: every other port, the
  // stored one included, may be another program's.
  if (givenPortNumber_ > 0) {
    ownedSerial_ = ownedSerial_ ? std::make_unique<SinglePortSerial>(std::move(ownedSerial_), givenPortNumber_)
                                : std::make_unique<SinglePortSerial>(*platform.serial, givenPortNumber_);
    platform.serial = ownedSerial_.get();
  }
  return true;
}

void ServiceCore::CheckGivenPort(PortCheck& check) {
  const PortChoice& port = *options_.port;
  Protocol& link = *link_;
  platform::SerialApi& serial = link.Serial();
  const int n = givenPortNumber_;
  if (n > 0) {
    const std::string label = port.path.empty() ? "COM" + std::to_string(n) : port.path;
    link.ScanPorts();
    if (n > SerialChannel::kMaxPorts || !link.PortsFound[n]) {
      const platform::PortState state = n > SerialChannel::kMaxPorts ? platform::PortState::Absent : serial.Examine(n);
      check.failure = PortCheck::Failure::Device;
      if (state == platform::PortState::NoAccess) {
        check.error = NoAccessText(label, false);
      } else if (state == platform::PortState::Taken) {
        check.error = TakenPortText(label, serial.Holder(n));
      } else if (state == platform::PortState::Blocked) {
        check.error = BlockedPortText(label, serial.BlockingLock(n));
      } else {
        check.error = "Порт " + label + " не найден или занят другой программой.";
      }
      return;
    }
    link.PortNumber = n;
  } else if (link.PortNumber <= 0) {
    // The link has already said "Нет свободного COM-порта!".
    check.failure = PortCheck::Failure::Device;
    return;
  }
  for (const platform::LeftLock& left : serial.LeftLocks(link.PortNumber)) check.warnings.push_back(LeftLockText(left));
  const std::string described = serial.DescribePort(link.PortNumber);
  check.portText = givenNumberIsOwn_ ? "COM" + std::to_string(link.PortNumber) + (described.empty() ? "" : ": " + described)
                                     : (described.empty() ? port.path : described);
  check.devicePath = described.empty() ? port.path : described;
}

void ServiceCore::NoteStepEnd(const char* step, StepOutcome outcome) {
  if (!trace_) return;
  // Steps follow one another in one file: each ends with its name.
  const std::string word =
      options_.trace.outcomeWord ? options_.trace.outcomeWord(outcome) : std::string(StepOutcomeName(outcome));
  trace_->Note(link_->Clock().NowMs(), std::string(step) + ": " + word);
  trace_->Flush();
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
  store_->WriteBool("Common", "Auto", autoSearch_);
}

namespace {

// Why no port can be used although ports are there: the user may not open
// them. None when that is not the case.
std::optional<std::string> AccessProblem(platform::SerialApi& serial) {
  std::string denied;
  for (int n = 1; n <= SerialChannel::kMaxPorts; ++n) {
    if (serial.Examine(n) != platform::PortState::NoAccess) continue;
    const std::string device = serial.DescribePort(n);
    denied += (denied.empty() ? "" : ", ") + (device.empty() ? "COM" + std::to_string(n) : device);
  }
  if (denied.empty()) return std::nullopt;
  return NoAccessText(denied, true);
}

// Why no port can be used although ports are there: the user may not open
// them, or lock files nobody but the operator can remove keep them. None
// when that is not the case.
std::optional<std::string> PortProblem(platform::SerialApi& serial) {
  std::optional<std::string> problem = AccessProblem(serial);
  for (int n = 1; n <= SerialChannel::kMaxPorts; ++n) {
    if (serial.Examine(n) != platform::PortState::Blocked) continue;
    const std::string blocked = BlockedPortText("COM" + std::to_string(n), serial.BlockingLock(n));
    problem = problem ? *problem + "\n" + blocked : blocked;
  }
  return problem;
}

}  // namespace

bool ServiceCore::LocateDevice() {
  if (!autoSearch_) {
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
    const std::optional<std::string> problem = PortProblem(serial);
    if (!problem) return true;
    ShowError(*problem);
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
  const std::optional<std::string> problem = PortProblem(link_->Serial());
  ShowError(problem ? "Не вижу МК.\n" + *problem : std::string("Не вижу МК."));
  return false;
}


namespace {

// The step's failures as its outcome; the operator has been told of them.
template <typename Body>
StepOutcome OutcomeOf(Body body) {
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

// Marks a step as running for as long as it lives.
class RunningMark {
 public:
  explicit RunningMark(bool& running) : running_(running) { running_ = true; }
  ~RunningMark() { running_ = false; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  bool& running_;
};

}  // namespace

template <typename Body>
StepOutcome ServiceCore::RunFramed(const char* step, Body body) {
  std::optional<FlushingUserInterface> flushing;
  if (trace_) flushing.emplace(*trace_);
  const StepOutcome outcome = running_ ? StepOutcome::Busy : OutcomeOf([&] {
    RunningMark mark(running_);
    return body();
  });
  NoteStepEnd(step, outcome);
  return outcome;
}

StepOutcome ServiceCore::Download(const DownloadOptions& options) {
  return RunFramed("flash", [&] { return RunDownload(options); });
}

StepOutcome ServiceCore::Backup(const BackupOptions& options) {
  return RunFramed("backup", [&] { return RunBackup(options); });
}

StepOutcome ServiceCore::Restore(const RestoreOptions& options) {
  return RunFramed("restore", [&] { return RunRestore(options); });
}

StepOutcome ServiceCore::QueryIdentity(uint8_t& type, uint16_t& version) {
  return RunFramed("info", [&] {
    if (!LocateDevice()) return StepOutcome::NotStarted;
    StepSession session(*link_);
    boot::Identity identity;
    lastIdentity_.reset();
    if (!session.WaitForBootLoader(&identity)) return StepOutcome::Cancelled;
    lastIdentity_ = identity;
    type = identity.type;
    version = identity.version;
    return StepOutcome::Done;
  });
}

}  // namespace fw
