// Step 1, the settings backup: the device's settings image read block by
// block and saved as a settings file under a dated name or the one given.
// ServiceCore's member, in a file of its own.
#include "core/ServiceCore.h"

#include <string>
#include <vector>

#include "core/BootLoaderClient.h"
#include "core/SettingsFile.h"
#include "core/StepSession.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "util/DateText.h"
#include "interfaces/UserInterface.h"

namespace fw {

static_assert(kSettingsFileSize == 2 + boot::kImageSize, "a settings file is the version word and one image");

StepOutcome ServiceCore::RunBackup(const BackupOptions& options) {
  if (!LocateDevice()) return StepOutcome::NotStarted;
  // A name that stands for a device, a FIFO or a folder is refused before the
  // operator switches the power, not after the whole memory has been read.
  if (!options.outPath.empty() && !platform::MayReplace(options.outPath)) {
    throw FileException("Нельзя записать файл настроек " + options.outPath +
                        ": это не обычный файл, его программа не заменяет.");
  }
  StepSession session(*link_);
  ProgressWindow& progress = session.Progress();
  ProcessMessages();

  boot::Identity identity;
  lastIdentity_.reset();
  if (!session.WaitForBootLoader(&identity)) return StepOutcome::Cancelled;
  lastIdentity_ = identity;

  session.StartGauge(ProgressPhase::ReadingSettings, "Чтение настроек...", boot::kImageSize);
  ProcessMessages();
  progress.SetCancelVisible(false);
  const std::vector<uint8_t> image = [&] {
    PriorityHold hold(*link_);
    return session.Client().ReadBlocks(1, boot::kImageBlocks, [&](int k) {
      session.Advanced(k, boot::kImageBlocks, boot::kBlockSize);
    });
  }();

  // The dated name is the current minute's: a second backup in that minute
  // (the next device on the bench) must not replace the first one's file.
  const std::string path =
      options.outPath.empty()
          ? UnusedSettingsFileName(SettingsFileName(DateTimeText(LocalNow())),
                                   [](const std::string& name) {
                                     return platform::KindOf(name) != platform::PathKind::kMissing;
                                   })
          : options.outPath;
  try {
    platform::WriteFileAtomically(path, BuildSettingsFile(identity.version, image));
  } catch (const Exception& e) {
    throw FileException(e.Message());
  }
  lastBackupName_ = path;
  ShowInfo("Настройки сохранены в файл " + platform::NameOf(path));
  return StepOutcome::Done;
}

}  // namespace fw
