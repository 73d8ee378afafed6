// BenchCases: what each case runs and how its outcome is checked.
#include "bench/BenchCases.h"

#include <sys/stat.h>

#include <stdexcept>

#include "bench/BenchFiles.h"
#include "sim/Simulator.h"

namespace bench {

std::vector<uint8_t> MakeImage(std::size_t size, uint8_t type, uint16_t version, uint32_t base) {
  std::vector<uint8_t> image(size);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  uint8_t* t = image.data() + size - 7;
  t[0] = type;
  t[1] = static_cast<uint8_t>(version);
  t[2] = static_cast<uint8_t>(version >> 8);
  for (int i = 0; i < 4; ++i) t[3 + i] = static_cast<uint8_t>(base >> (8 * i));
  return image;
}

std::vector<Result> RunCases(const std::string& only, int pages, const std::string& tmp) {
  const auto want = [&](const std::string& name) { return only.empty() || only == name; };
  std::vector<Result> results;

  constexpr uint8_t kType = 0x01;
  constexpr uint16_t kVersion = 0x4100;
  const std::size_t imageSize = static_cast<std::size_t>(pages) * 1024;
  const std::string sizeText = std::to_string(pages) + " KiB";

  // A download (step 2) of a fresh image into a simulator started with
  // simArgs, on a line of the given port type (2: RS485, as StartUp sets).
  const auto measureDownload = [&](const std::string& name, uint32_t baud, const std::string& folderName,
                                   std::vector<std::string> simArgs, int portType) {
    const std::string folder = tmp + "/" + folderName;
    mkdir(folder.c_str(), 0755);
    const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, 0x08004000u);
    const std::string rom = folder + "/image.rom";
    const std::string programOut = folder + "/program.bin";
    WriteFile(rom, image);
    simArgs.insert(simArgs.end(), {"--program-out", programOut});
    return Measure(
        name, baud, 0.0, folder, simArgs,
        [&](fw::ServiceCore& core) {
          core.Link().SetPortType(static_cast<uint8_t>(portType));
          fw::DownloadOptions o;
          o.filePath = rom;
          return core.Download(o) == fw::StepOutcome::Done;
        },
        [&]() -> std::string {
          return ReadFile(programOut) == image ? std::string() : "program memory differs from the image";
        });
  };

  // 1. Firmware download (step 2) at 19200 bit/s.
  if (want("download")) {
    results.push_back(
        measureDownload("Firmware download " + sizeText, 19200, "download", {"--echo", "--baud", "19200"}, 2));
  }

  // 1b. The same download on eight and on sixteen stations at once, each
  // against its own simulator process.
  for (const StationsTarget& target : kStationsTargets) {
    if (!want("stations") && !want("stations" + std::to_string(target.stations))) continue;
    const std::string folder = tmp + "/stations" + std::to_string(target.stations);
    mkdir(folder.c_str(), 0755);
    const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, 0x08004000u);
    const std::string rom = folder + "/image.rom";
    WriteFile(rom, image);
    for (int run = 0; run < gRepeat; ++run) {
      Result r = MeasureStations("Firmware download " + sizeText + ", " + std::to_string(target.stations) +
                                     " stations (slowest)",
                                 target, folder, rom, image);
      if (run == 0 || !r.ok || r.Ratio() < results.back().Ratio()) {
        if (run > 0) results.pop_back();
        results.push_back(r);
      }
      if (!r.ok) break;
    }
  }

  // 1c. The download over a link as fast as the machine (the device's own
  // USB port), full duplex (RS422, type 1) and with the echo (RS485, type 2).
  if (want("unpaced")) {
    for (const int type : {1, 2}) {
      std::vector<std::string> simArgs{"--baud", "0"};
      if (type == 2) simArgs.insert(simArgs.begin(), "--echo");
      Result r = measureDownload(sizeText + " download, unpaced link, type " + std::to_string(type) +
                                     (type == 2 ? " (RS485)" : " (RS422)"),
                                 0, "unpaced" + std::to_string(type), simArgs, type);
      r.rate = "unpaced";
      r.wallTarget = type == 2 ? kUnpacedRs485Target : kUnpacedRs422Target;
      r.cpuTarget = kUnpacedCpuTarget;
      results.push_back(r);
    }
  }

  // 2. Settings backup (step 1) and 3. restore (step 3) at 19200 bit/s. The
  // restore goes into a device of the same layout holding other values.
  const std::vector<uint16_t> records{40, 70, 36, 128, 300, 64, 500, 250, 96, 1000};
  const auto saved = sim::MakeSettingsMemory(1, records, 1);
  const auto other = sim::MakeSettingsMemory(1, records, 99);
  const std::string settingsFolder = tmp + "/settings";
  mkdir(settingsFolder.c_str(), 0755);
  const std::string savedPath = settingsFolder + "/saved.bin";
  const std::string otherPath = settingsFolder + "/other.bin";
  const std::string backupPath = settingsFolder + "/backup.nstr";
  WriteFile(savedPath, std::vector<uint8_t>(saved.begin(), saved.end()));
  WriteFile(otherPath, std::vector<uint8_t>(other.begin(), other.end()));
  bool haveBackup = false;
  if (want("backup") || want("restore")) {
    Result r = Measure(
        "Settings backup", 19200, 0.0, settingsFolder,
        {"--echo", "--baud", "19200", "--settings-in", savedPath},
        [&](fw::ServiceCore& core) {
          fw::BackupOptions o;
          o.outPath = backupPath;
          return core.Backup(o) == fw::StepOutcome::Done;
        },
        [&]() -> std::string {
          const std::vector<uint8_t> file = ReadFile(backupPath);
          // Version word, then blocks 1..127 scrambled.
          return file.size() == 2 + 127 * 32 ? std::string() : "backup file has the wrong size";
        });
    haveBackup = r.ok;
    if (want("backup")) results.push_back(r);
  }
  if (want("restore")) {
    if (!haveBackup) throw std::runtime_error("restore needs the backup, which failed");
    const std::string settingsOut = settingsFolder + "/after-restore.bin";
    results.push_back(Measure(
        "Settings restore (" + std::to_string(records.size()) + " records)", 19200, 0.0, settingsFolder,
        {"--echo", "--baud", "19200", "--settings-in", otherPath, "--settings-out", settingsOut},
        [&](fw::ServiceCore& core) {
          fw::RestoreOptions o;
          o.filePath = backupPath;
          return core.Restore(o) == fw::StepOutcome::Done;
        },
        [&]() -> std::string {
          // Every record but its last 4 bytes now holds the saved values.
          const std::vector<uint8_t> after = ReadFile(settingsOut);
          if (after.size() != 4096) return "settings memory has the wrong size";
          std::size_t address = 32 + 4 + 4 * records.size();
          for (std::size_t k = 0; k < records.size(); ++k) {
            for (std::size_t j = 0; j + 4 < records[k]; ++j)
              if (after[address + j] != saved[address + j])
                return "record " + std::to_string(k + 1) + " not restored";
            address += records[k];
          }
          return std::string();
        }));
  }

  // 4. The library's loader for the boot loader at 252, at 115200 bit/s.
  if (want("byversion")) {
    const std::string folder = tmp + "/byversion";
    mkdir(folder.c_str(), 0755);
    const uint32_t base = 0x00010000u;
    const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, base);
    const std::string rom = folder + "/image.rom";
    const std::string programOut = folder + "/program.bin";
    WriteFile(rom, image);
    results.push_back(Measure(
        "LoadFirmwareByVersion " + sizeText, 115200, kRestartPauseS, folder,
        {"--echo", "--baud", "115200", "--address", "252", "--program-out", programOut},
        [&](fw::ServiceCore& core) {
          core.Link().LoadFirmwareByVersion(rom);
          // The loader reports its outcome in a box only; the check below
          // looks at the device's memory.
          return true;
        },
        [&]() -> std::string {
          return ReadFile(programOut) == image ? std::string() : "program memory differs from the image";
        }));
  }
  return results;
}

}  // namespace bench
