// Step 3, the settings restore: the file's version and layout checked against
// the device, every record planned against both tables before the first
// write, then written and, when asked, read back. ServiceCore's member, in a
// file of its own.
#include "core/ServiceCore.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/BootLoaderClient.h"
#include "core/OperatorFile.h"
#include "core/SettingsFile.h"
#include "core/StepSession.h"
#include "interfaces/UserInterface.h"

namespace fw {

namespace {

// The bytes a record holds in the device now, read back by whole blocks.
std::vector<uint8_t> ReadBack(boot::BootLoaderClient& client, const RestoreRecord& record) {
  const std::size_t first = record.deviceAddress;
  const std::size_t end = first + record.bytes.size();
  const std::size_t firstBlock = first / boot::kBlockSize;
  const std::size_t blocks = (end + boot::kBlockSize - 1) / boot::kBlockSize - firstBlock;
  const std::vector<uint8_t> read =
      client.ReadBlocks(static_cast<uint16_t>(firstBlock), static_cast<uint16_t>(blocks));
  const auto from = read.begin() + static_cast<std::ptrdiff_t>(first - firstBlock * boot::kBlockSize);
  return std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(record.bytes.size()));
}

// The layout byte of a record table (the file's image or the device's), 0
// when the table is too short to hold one.
uint8_t LayoutOf(const std::vector<uint8_t>& table) { return table.size() > 1 ? table[1] : 0; }

}  // namespace

StepOutcome ServiceCore::RunRestore(const RestoreOptions& options) {
  if (!LocateDevice()) return StepOutcome::NotStarted;
  StepSession session(*link_);
  ProgressWindow& progress = session.Progress();
  boot::BootLoaderClient& client = session.Client();

  boot::Identity identity;
  lastIdentity_.reset();
  if (!session.WaitForBootLoader(&identity)) return StepOutcome::Cancelled;
  lastIdentity_ = identity;
  if (options.expectedIdentity &&
      (identity.type != options.expectedIdentity->type || identity.version != options.expectedIdentity->version)) {
    char text[160];
    std::snprintf(text, sizeof text, "МК сообщает тип 0x%02X и версию 0x%04X, а прошивка — 0x%02X и 0x%04X.",
                  unsigned{identity.type}, unsigned{identity.version}, unsigned{options.expectedIdentity->type},
                  unsigned{options.expectedIdentity->version});
    ShowError(text);
    return StepOutcome::Refused;
  }

  std::string fileName = options.filePath;
  if (fileName.empty() && !UI().OpenFile({kSettingsFileFilter, std::string()}, fileName)) {
    return StepOutcome::Cancelled;
  }
  SettingsFileContent content;
  if (!ParseSettingsBackup(LoadOperatorFile(fileName, options.fileBytes, ReadSettingsFile), content)) {
    ShowError("Файл настроек повреждён: в нём нет даже версии настроек.");
    return StepOutcome::Refused;
  }
  const std::vector<uint8_t>& image = content.image;
  if (content.version != identity.version) {
    ShowError("Версия настроек не совпадает с версией устройства!");
    return StepOutcome::Refused;
  }
  const uint8_t fileLayout = LayoutOf(image);

  session.StartGauge(ProgressPhase::ReadingTable, "Чтение FAT...", boot::kTableBlocks * boot::kBlockSize);
  ProcessMessages();
  progress.SetCancelVisible(false);
  const std::vector<uint8_t> deviceTable = [&] {
    PriorityHold hold(*link_);
    return client.ReadBlocks(1, boot::kTableBlocks, [&](int k) {
      session.Advanced(k, boot::kTableBlocks, boot::kBlockSize);
    });
  }();
  if (LayoutOf(deviceTable) != fileLayout) {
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

  uint64_t planBytes = 0;
  for (const RestoreRecord& record : plan) planBytes += record.bytes.size();
  session.StartGauge(ProgressPhase::WritingSettings, "Запись настроек...", planBytes);
  ProcessMessages();
  {
    PriorityHold hold(*link_);
    for (const RestoreRecord& record : plan) {
      client.WriteRecord(record);
      session.Advanced(record.index, static_cast<double>(plan.size()), record.bytes.size());
    }
  }

  if (options.verify) {
    progress.BeginPhase(ProgressPhase::Verifying, planBytes);
    // The first record that differs ends the run before its box.
    const RestoreRecord* differing = nullptr;
    {
      PriorityHold hold(*link_);
      for (const RestoreRecord& record : plan) {
        if (ReadBack(client, record) != record.bytes) {
          differing = &record;
          break;
        }
        progress.Advance(record.bytes.size());
      }
    }
    if (differing != nullptr) {
      ShowError("Проверка не пройдена: запись " + std::to_string(differing->index) + " в МК отличается от файла.");
      return StepOutcome::DeviceError;
    }
  }

  ShowInfo("Настройки записаны в МК");
  return StepOutcome::Done;
}

}  // namespace fw
