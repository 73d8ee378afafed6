#include "core/ServiceCore.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/BootCommands.h"
#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "platform/LinuxSerial.h"
#include "platform/PortMap.h"
#include "platform/UsbLookup.h"
#include "util/AccessGate.h"
#include "util/Exception.h"
#include "util/Helpers.h"
#include "util/UserInterface.h"

namespace fw {

namespace {

constexpr char kWaitText[] = "Переподключите питание МК";
constexpr uint16_t kUsbVendor = 0x04d9;
constexpr uint16_t kUsbProduct = 0x8008;
constexpr int kUsbInterface = 0;

// A failure to read or write one of the operator's files (as opposed to a
// failed exchange), so that callers can tell the two apart.
class FileException : public Exception {
 public:
  using Exception::Exception;
};

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<uint8_t> LoadOperatorFile(const std::string& path) {
  try {
    return LoadWholeFile(path);
  } catch (const Exception& e) {
    throw FileException(e.Message());
  }
}

// Runs the end of every step on every way out: the progress window goes,
// then the port is closed.
class StepCleanup {
 public:
  StepCleanup(TKV_RS& link, std::unique_ptr<ProgressWindow>& progress) : link_(link), progress_(progress) {}
  ~StepCleanup() {
    progress_.reset();
    link_.SetActive(false);
  }
  StepCleanup(const StepCleanup&) = delete;
  StepCleanup& operator=(const StepCleanup&) = delete;

 private:
  TKV_RS& link_;
  std::unique_ptr<ProgressWindow>& progress_;
};

std::unique_ptr<ProgressWindow> OpenProgress() {
  std::unique_ptr<ProgressWindow> progress = UI().CreateProgressWindow();
  progress->Show();
  progress->SetCancelVisible(true);
  progress->SetLabel(kWaitText);
  progress->SetGaugeVisible(false);
  return progress;
}

int Percent(double done, double total) { return static_cast<int>(RoundHalfEven(done * 100.0 / total)); }

}  // namespace

class TServiceCore::StepGuard {
 public:
  explicit StepGuard(bool& running) : running_(running) { running_ = true; }
  ~StepGuard() { running_ = false; }
  StepGuard(const StepGuard&) = delete;
  StepGuard& operator=(const StepGuard&) = delete;

 private:
  bool& running_;
};

TServiceCore::TServiceCore(CoreOptions options) : options_(std::move(options)) {}

TServiceCore::~TServiceCore() = default;

std::unique_ptr<TMIniFile> TServiceCore::OpenStore() const {
  if (options_.iniPath.empty()) return std::make_unique<TMIniFile>();
  return std::make_unique<TMIniFile>(options_.iniPath);
}

void TServiceCore::StartUp(PlacementTarget* window) {
  PrepareEnvironment();

  // A store that cannot be opened must not keep the program from starting:
  // the technician still gets a working window, with default settings.
  std::unique_ptr<TMIniFile> store;
  try {
    store = OpenStore();
  } catch (const Exception& e) {
    ShowError(e.Message());
  }

  platform::PortMapConfig portConfig;
  if (store) {
    for (int n = 1; n <= TKV_RS_Base::kMaxPorts; ++n) {
      const std::string path = store->ReadString("Ports", "COM" + std::to_string(n), std::string());
      if (!path.empty()) portConfig.overrides[n] = path;
    }
  }
  LinkPlatform platform = options_.platform;
  if (!platform.serial) {
    ownedSerial_ = platform::MakeLinuxSerialApi(portConfig);
    platform.serial = ownedSerial_.get();
  }
  if (!platform.clock) platform.clock = &platform::SystemClock();
  if (!options_.findUsbPorts) {
    options_.findUsbPorts = [] { return platform::FindUsbSerialPorts(kUsbVendor, kUsbProduct, kUsbInterface); };
  }
  if (!options_.portNumberOf) {
    options_.portNumberOf = [portConfig](const std::string& path) {
      platform::PortMap map(portConfig);
      return map.NumberOf(path);
    };
  }

  link_ = std::make_unique<TKV_RS>(nullptr, nullptr, platform);
  AutoSearch = false;
  if (store) {
    link_->LoadSettings(*store);
    if (window) store->ReadFormPlacement("MainWindow", *window);
    store.reset();
  }
  PasswordUnlocked = true;
  OpenDialog1InitialDir = ExecutableFolder();
  link_->SetBaudRate(19200);
  link_->SetActive(false);
  link_->SetPortType(2);
  AutoSearch = false;
  link_->ReplyTimeout = 100;
}

void TServiceCore::ShutDown(const PlacementTarget* window) {
  PrepareEnvironment();
  std::unique_ptr<TMIniFile> store = OpenStore();
  if (link_) link_->SaveSettings(*store);
  store->WriteBool("Common", "Auto", AutoSearch);
  if (window) store->WriteFormPlacement("MainWindow", *window);
}

bool TServiceCore::LocateDevice() {
  if (!AutoSearch) return true;
  bool found = false;
  link_->ScanPorts();
  Memo = options_.findUsbPorts();
  for (const std::string& device : Memo) {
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
  ShowError("Не вижу МК.");
  return false;
}

void TServiceCore::Pause(uint32_t ms) {
  // One plain wait: the polling loop lets window messages run just before it,
  // and a click during the pause is delivered by the next exchange's waits.
  link_->Clock().SleepMs(ms);
}

bool TServiceCore::WaitForBootLoader(ProgressWindow& progress, bool readIdentity, uint8_t* type,
                                     uint16_t* version) {
  for (;;) {
    link_->ReplyTimeout = 100;
    try {
      link_->Request(boot::kAddress, boot::kIdentity);
      if (readIdentity) {
        const uint8_t t = link_->GetByte();
        const uint16_t v = link_->GetWord();
        if (type) *type = t;
        if (version) *version = v;
      }
      return true;
    } catch (const Exception&) {
      ProcessMessages();
      if (progress.ProgressCancel()) return false;
      link_->SetActive(true);
      Pause(300);
    }
  }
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
  } catch (const std::exception& e) {
    UI().ReportUnhandled(e.what());
    return StepOutcome::DeviceError;
  }
}

StepOutcome TServiceCore::bLoadProgClick(const DownloadOptions& options) {
  return RunStep(running_, [&] {
    StepGuard guard(running_);
    return RunDownload(options);
  });
}

StepOutcome TServiceCore::bGetParamsClick(const BackupOptions& options) {
  return RunStep(running_, [&] {
    StepGuard guard(running_);
    return RunBackup(options);
  });
}

StepOutcome TServiceCore::bSetParamsClick(const RestoreOptions& options) {
  return RunStep(running_, [&] {
    StepGuard guard(running_);
    return RunRestore(options);
  });
}

StepOutcome TServiceCore::QueryIdentity(uint8_t& type, uint16_t& version) {
  return RunStep(running_, [&] {
    StepGuard guard(running_);
    if (!LocateDevice()) return StepOutcome::NotStarted;
    link_->SetActive(true);
    link_->SetBaudRate(19200);
    std::unique_ptr<ProgressWindow> progress = OpenProgress();
    StepCleanup cleanup(*link_, progress);
    if (!WaitForBootLoader(*progress, true, &type, &version)) return StepOutcome::Cancelled;
    return StepOutcome::Done;
  });
}

StepOutcome TServiceCore::RunDownload(const DownloadOptions& options) {
  TKV_RS& link = *link_;
  if (!LocateDevice()) return StepOutcome::NotStarted;
  std::string fileName = options.filePath;
  if (fileName.empty() &&
      !UI().OpenFile({"Файлы прошивок (*.rom)|*.rom", OpenDialog1InitialDir}, fileName)) {
    return StepOutcome::NotStarted;
  }
  // A file without room for its trailer cannot name a device; say so before
  // the operator is asked to power-cycle anything.
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) < kTrailerSize) {
    ShowError("Файл прошивки слишком короткий: в нём нет 7 байт с типом, версией МК и адресом.");
    return StepOutcome::Refused;
  }

  std::vector<uint8_t> file;
  link.SetActive(true);
  link.SetBaudRate(19200);
  std::unique_ptr<ProgressWindow> progress = OpenProgress();
  StepCleanup cleanup(link, progress);

  if (!WaitForBootLoader(*progress, false, nullptr, nullptr)) return StepOutcome::Cancelled;

  progress->SetLabel("");
  ProcessMessages();
  file = LoadOperatorFile(fileName);
  FirmwareTrailer trailer;
  if (!ReadTrailer(file, trailer)) {
    ShowError("Файл прошивки слишком короткий: в нём нет 7 байт с типом, версией МК и адресом.");
    return StepOutcome::Refused;
  }

  progress->SetLabel("Определение версии МК...");
  const uint8_t deviceType = link.GetByte();
  const uint16_t deviceVersion = link.GetWord();
  if (deviceType != trailer.TargetType || deviceVersion != trailer.TargetVersion) {
    ShowError("Тип МК не совпадает с версией ПО.");
    return StepOutcome::Refused;
  }
  if (!boot::IsAcceptedVersion(deviceVersion)) {
    ShowError("Программа не предназначена для данного устойства.");
    return StepOutcome::Refused;
  }

  progress->SetLabel("Загрузка прошивки...");
  progress->SetGauge(0);
  progress->SetGaugeVisible(true);
  progress->SetCancelVisible(false);
  const std::size_t pages = PageCount(file.size());
  std::vector<uint8_t> page(boot::kPageSize);
  for (std::size_t p = 0; p < pages; ++p) {
    if (progress->ProgressCancel()) return StepOutcome::Cancelled;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(p * boot::kPageSize), boot::kPageSize, page.begin());
    for (int c = 0; c < boot::kChunksPerPage; ++c) {
      try {
        link.ReplyTimeout = 500;
        link.BeginRequest(boot::kAddress, boot::kChunk);
        link.PutByte(static_cast<uint8_t>(c));
        for (int i = 0; i < boot::kChunkSize; ++i) link.PutByte(page[c * boot::kChunkSize + i]);
        link.Exchange();
      } catch (const Exception& e) {
        ShowError(e.Message());
        return StepOutcome::DeviceError;
      }
    }
    link.ReplyTimeout = 800;
    for (int attempt = 1;; ++attempt) {
      try {
        link.BeginRequest(boot::kAddress, boot::kCommit);
        link.PutLong(static_cast<uint32_t>(p * boot::kPageSize) + trailer.BaseAddress);
        link.Exchange();
        const uint8_t statusA = link.GetByte();
        std::string failure = boot::CommitStatusText(statusA & 0x03, 0);
        if (!failure.empty()) throw Exception(failure);
        const uint8_t statusB = link.GetByte();
        failure = boot::CommitStatusText(0, statusB);
        if (!failure.empty()) throw Exception(failure);
        break;
      } catch (const Exception& e) {
        if (attempt < 3) {
          link.Clock().SleepMs(50);
          continue;
        }
        ShowError(e.Message());
        return StepOutcome::DeviceError;
      }
    }
    progress->SetGauge(Percent(static_cast<double>(p + 1), static_cast<double>(pages)));
  }

  try {
    link.ReplyTimeout = 500;
    link.BeginRequest(boot::kAddress, boot::kSettingsRead);
    link.PutWord(0);
    link.Exchange();
    for (int i = 0; i < 20; ++i) page[i] = link.GetByte();
    page[16] = 0x00;
    page[17] = 0x55;
    page[18] = 0xFF;
    page[19] = 0xAA;
    link.BeginRequest(boot::kAddress, boot::kSettingsPut);
    link.PutWord(0);
    link.PutWord(20);
    for (int i = 0; i < 20; ++i) link.PutByte(page[i]);
    link.Exchange();
    link.BeginRequest(boot::kAddress, boot::kSettingsStore);
    link.PutWord(0);
    link.PutWord(20);
    link.Exchange();
  } catch (const Exception& e) {
    ShowError(e.Message());
    return StepOutcome::DeviceError;
  }
  try {
    link.BeginRequest(boot::kAddress, boot::kClose);
    link.Exchange();
  } catch (const Exception&) {
    // The device resets after a download; whether it still answers does not matter.
  }
  ShowInfo("Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера.");
  return StepOutcome::Done;
}

StepOutcome TServiceCore::RunBackup(const BackupOptions& options) {
  TKV_RS& link = *link_;
  if (!LocateDevice()) return StepOutcome::NotStarted;
  link.SetActive(true);
  link.SetBaudRate(19200);
  std::vector<uint8_t> image;
  std::vector<uint8_t> file;
  std::unique_ptr<ProgressWindow> progress = OpenProgress();
  StepCleanup cleanup(link, progress);
  ProcessMessages();

  if (!WaitForBootLoader(*progress, true, nullptr, &SettingsVersion)) return StepOutcome::Cancelled;

  progress->SetLabel("Чтение настроек...");
  progress->SetGauge(0);
  progress->SetGaugeVisible(true);
  ProcessMessages();
  progress->SetCancelVisible(false);

  image.clear();
  image.reserve(boot::kImageSize);
  link.ReplyTimeout = 500;
  for (int b = 1; b <= boot::kImageBlocks; ++b) {
    link.BeginRequest(boot::kAddress, boot::kSettingsRead);
    link.PutWord(static_cast<uint16_t>(b));
    link.Exchange();
    for (int i = 0; i < boot::kBlockSize; ++i) image.push_back(link.GetByte());
    progress->SetGauge(Percent(b, boot::kImageBlocks));
  }

  const std::string dated = SettingsFileName(DateTimeText(LocalNow()));
  const std::string path = options.outPath.empty() ? dated : options.outPath;
  file = BuildSettingsFile(SettingsVersion, image);
  try {
    WriteFileAtomically(path, file);
  } catch (const Exception& e) {
    throw FileException(e.Message());
  }
  lastBackupName_ = path;
  ShowInfo("Настройки сохранены в файл " + BaseName(path));
  return StepOutcome::Done;
}

StepOutcome TServiceCore::RunRestore(const RestoreOptions& options) {
  TKV_RS& link = *link_;
  if (!LocateDevice()) return StepOutcome::NotStarted;
  link.SetActive(true);
  link.SetBaudRate(19200);
  std::vector<uint8_t> file;
  std::vector<uint8_t> deviceTable;
  std::unique_ptr<ProgressWindow> progress = OpenProgress();
  StepCleanup cleanup(link, progress);

  if (!WaitForBootLoader(*progress, true, nullptr, &DeviceVersion)) return StepOutcome::Cancelled;

  std::string fileName = options.filePath;
  if (fileName.empty() && !UI().OpenFile({"Файлы настроек (*.nstr)|*.nstr", std::string()}, fileName)) {
    return StepOutcome::Cancelled;
  }
  file = LoadOperatorFile(fileName);
  SettingsFileContent content;
  if (!ParseSettingsFile(file, content)) {
    ShowError("Файл настроек повреждён: в нём нет даже версии настроек.");
    return StepOutcome::Refused;
  }
  SettingsVersion = content.version;
  const std::vector<uint8_t>& image = content.image;
  if (SettingsVersion != DeviceVersion) {
    ShowError("Версия настроек не совпадает с версией устройства!");
    return StepOutcome::Refused;
  }
  SettingsHeader.fill(0);
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), SettingsHeader.size()), SettingsHeader.begin());
  FileLayout = SettingsHeader[1];

  progress->SetLabel("Чтение FAT...");
  progress->SetGauge(0);
  progress->SetGaugeVisible(true);
  ProcessMessages();
  progress->SetCancelVisible(false);
  deviceTable.clear();
  link.ReplyTimeout = 500;
  for (int k = 1; k <= 3; ++k) {
    link.BeginRequest(boot::kAddress, boot::kSettingsRead);
    link.PutWord(static_cast<uint16_t>(k));
    link.Exchange();
    for (int i = 0; i < boot::kBlockSize; ++i) deviceTable.push_back(link.GetByte());
    progress->SetGauge(Percent(k, 3));
  }
  SettingsHeader.fill(0);
  std::copy_n(deviceTable.begin(), SettingsHeader.size(), SettingsHeader.begin());
  DeviceLayout = SettingsHeader[1];
  if (DeviceLayout != FileLayout) {
    ShowError("Версия настроек не совпадает с версией прошивки!");
    return StepOutcome::Refused;
  }

  // Every record is checked against both tables before the first write, so a
  // damaged file or table is refused whole rather than half written.
  std::vector<RestoreRecord> plan;
  if (const std::optional<std::string> refusal = PlanRestore(image, deviceTable, plan)) {
    ShowError(*refusal);
    return StepOutcome::Refused;
  }

  progress->SetLabel("Запись настроек...");
  progress->SetGauge(0);
  progress->SetGaugeVisible(true);
  ProcessMessages();
  const std::size_t n = plan.size();
  for (const RestoreRecord& record : plan) {
    const std::vector<uint8_t>& bytes = record.bytes;
    const std::size_t count = bytes.size();
    link.ReplyTimeout = 3000;
    link.BeginRequest(boot::kAddress, boot::kRecordOpen);
    link.PutWord(record.deviceAddress);
    link.PutWord(record.deviceLength);
    link.Exchange();
    const std::size_t whole = count / boot::kBlockSize;
    for (std::size_t c = 0; c < whole; ++c) {
      link.BeginRequest(boot::kAddress, boot::kSettingsPut);
      link.PutWord(static_cast<uint16_t>(c));
      link.PutWord(boot::kBlockSize);
      for (int i = 0; i < boot::kBlockSize; ++i) link.PutByte(bytes[c * boot::kBlockSize + i]);
      link.Exchange();
    }
    const std::size_t rest = count % boot::kBlockSize;
    if (rest != 0) {
      link.BeginRequest(boot::kAddress, boot::kSettingsPut);
      link.PutWord(static_cast<uint16_t>(whole));
      link.PutWord(static_cast<uint16_t>(rest));
      for (std::size_t i = 0; i < rest; ++i) link.PutByte(bytes[whole * boot::kBlockSize + i]);
      link.Exchange();
    }
    link.BeginRequest(boot::kAddress, boot::kSettingsStore);
    link.PutWord(record.deviceAddress);
    link.PutWord(record.deviceLength);
    link.Exchange();
    progress->SetGauge(Percent(record.index, static_cast<double>(n)));
  }

  if (options.verify) {
    // Read each written record back block by block and compare the bytes sent.
    link.ReplyTimeout = 500;
    for (const RestoreRecord& record : plan) {
      const std::size_t first = record.deviceAddress;
      const std::size_t end = first + record.bytes.size();
      std::vector<uint8_t> readBack;
      for (std::size_t block = first / boot::kBlockSize; block * boot::kBlockSize < end; ++block) {
        link.BeginRequest(boot::kAddress, boot::kSettingsRead);
        link.PutWord(static_cast<uint16_t>(block));
        link.Exchange();
        for (int i = 0; i < boot::kBlockSize; ++i) {
          const std::size_t address = block * boot::kBlockSize + static_cast<std::size_t>(i);
          const uint8_t value = link.GetByte();
          if (address >= first && address < end) readBack.push_back(value);
        }
      }
      if (readBack != record.bytes) {
        ShowError("Проверка не пройдена: запись " + std::to_string(record.index) +
                  " в МК отличается от файла.");
        return StepOutcome::DeviceError;
      }
    }
  }

  ShowInfo("Настройки записаны в МК");
  return StepOutcome::Done;
}

}  // namespace fw
