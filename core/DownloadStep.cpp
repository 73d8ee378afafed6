// Step 2, the firmware download: the file checked before the power cycle,
// the device's type and version checked against its trailer, then the pages
// and the settings marks as one run. ServiceCore's member, in a file of its own.
#include "core/ServiceCore.h"

#include <optional>
#include <string>

#include "core/BootLoaderClient.h"
#include "core/FirmwareFile.h"
#include "core/OperatorFile.h"
#include "core/StepSession.h"
#include "platform/Exception.h"
#include "interfaces/UserInterface.h"

namespace fw {

std::optional<std::string> DownloadRefusal(const std::vector<uint8_t>& file, const boot::Identity& device) {
  FirmwareTrailer trailer;
  if (!ReadTrailer(file, trailer)) return kFirmwareTooShort;
  if (device.type != trailer.TargetType || device.version != trailer.TargetVersion)
    return "Тип МК не совпадает с версией ПО.";
  if (!boot::IsAcceptedVersion(device.version)) return "Программа не предназначена для данного устойства.";
  return std::nullopt;
}

StepOutcome ServiceCore::RunDownload(const DownloadOptions& options) {
  if (!LocateDevice()) return StepOutcome::NotStarted;
  std::string fileName = options.filePath;
  if (fileName.empty() &&
      !UI().OpenFile({kFirmwareFileFilter, firmwareFolder_}, fileName)) {
    return StepOutcome::NotStarted;
  }
  // The file is read once, before the operator is asked to power-cycle the
  // device: a file that cannot be downloaded is refused while nothing has
  // happened yet, and what is downloaded is exactly what was checked here.
  const std::vector<uint8_t> file = LoadOperatorFile(fileName, options.fileBytes, ReadFirmwareFile);
  if (const std::optional<std::string> problem = FirmwareProblem(file)) {
    ShowError(*problem);
    return StepOutcome::Refused;
  }
  FirmwareTrailer trailer;
  ReadTrailer(file, trailer);

  StepSession session(*link_);
  ProgressWindow& progress = session.Progress();
  boot::BootLoaderClient& client = session.Client();
  lastIdentity_.reset();
  if (!session.WaitForBootLoader()) return StepOutcome::Cancelled;

  progress.SetLabel("");
  ProcessMessages();
  progress.SetLabel("Определение версии МК...");
  const boot::Identity device = client.AnsweredIdentity();
  lastIdentity_ = device;
  if (const std::optional<std::string> refusal = DownloadRefusal(file, device)) {
    ShowError(*refusal);
    return StepOutcome::Refused;
  }

  const std::size_t pages = PageCount(file.size());
  session.StartGauge(ProgressPhase::WritingFirmware, "Загрузка прошивки...", pages * boot::kPageSize);
  progress.SetCancelVisible(false);
  // A failed page or reset is told while the progress window is still up.
  try {
    // The pages and the marks are one run with no operator in it: an RS485
    // line keeps its raise across them, and gives it back before any box.
    PriorityHold hold(*link_);
    for (std::size_t p = 0; p < pages; ++p) {
      if (progress.ProgressCancel()) return StepOutcome::Cancelled;
      const std::size_t offset = p * boot::kPageSize;
      client.WritePage(file.data() + offset, static_cast<uint32_t>(offset) + trailer.BaseAddress);
      session.Advanced(static_cast<double>(p + 1), static_cast<double>(pages), boot::kPageSize);
    }
    client.ResetSettingsMarks();
  } catch (const Exception& e) {
    ShowError(e.Message());
    return StepOutcome::DeviceError;
  }
  client.Close();
  ShowInfo("Загрузка окончена. Производится сброс настроек. Через 10 секуд отключите МК от компьютера.");
  return StepOutcome::Done;
}

}  // namespace fw
