// BenchCases: what each case runs and how its outcome is checked.
#include "bench/BenchCases.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "bench/BenchFiles.h"
#include "bench/ExchangeFloor.h"
#include "bench/WindowStations.h"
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
                                   std::vector<std::string> simArgs, int portType, int runs = 0) {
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
        },
        runs);
  };

  // A case on one station, followed by its floor: the requests the simulator
  // heard from the program, sent again by the barest loop (ExchangeFloor) to
  // a simulator started with floorSimArgs. The two take turns, so that what
  // the rest of the machine does falls on both alike; the fastest of each is
  // kept. Returns whether the program's runs went right.
  const auto withFloor = [&](const std::function<Result(int)>& programRun, const std::string& folder,
                             const std::vector<std::string>& floorSimArgs, bool echo) {
    Result best, bestFloor;
    for (int run = 0; run < gRepeat; ++run) {
      Result r = programRun(1);
      if (run == 0 || !r.ok || r.wall < best.wall) best = r;
      if (!r.ok) break;
      Result f = MeasureFloor(r.name + ": the same requests, bare exchange loop (floor)", folder, floorSimArgs,
                              r.traffic, echo, r.baud);
      std::fprintf(stderr, "  %s, round %d: program %.4f of the limit (CPU %.2f %%), bare loop %.4f\n",
                   r.name.c_str(), run + 1, r.Ratio(), 100.0 * r.CpuShare(), f.Ratio());
      if (run == 0 || !f.ok || f.wall < bestFloor.wall) bestFloor = f;
      if (!f.ok) break;
    }
    results.push_back(best);
    if (best.ok) results.push_back(bestFloor);
    return best.ok;
  };

  // 1. Firmware download (step 2) at 19200 bit/s.
  if (want("download")) {
    const std::vector<std::string> simArgs{"--echo", "--baud", "19200"};
    const auto download = [&](int runs) {
      return measureDownload("Firmware download " + sizeText, 19200, "download", simArgs, 2, runs);
    };
    withFloor(download, tmp + "/download", simArgs, true);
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

  // 1c. Eight stations from the production window, each station's whole
  // job, the download's time from the journal. Only when asked for by name
  // or when this build has the window.
  if (only == "window-stations" || (only.empty() && HaveProductionWindow())) {
    const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, 0x08004000u);
    for (int run = 0; run < gRepeat; ++run) {
      Result r = MeasureWindowStations("Firmware download " + sizeText + ", 8 stations, production window (slowest)",
                                       8, tmp + "/window-stations-" + std::to_string(run + 1), image);
      const bool better = run == 0 || !r.ok || r.Ratio() < results.back().Ratio();
      if (better) {
        if (run > 0) results.pop_back();
        results.push_back(r);
      }
      if (!r.ok) break;
    }
  }

  // 1d. The download over a link as fast as the machine (the device's own
  // USB port), full duplex (RS422, type 1) and with the echo (RS485, type 2).
  if (want("unpaced")) {
    for (const int type : {1, 2}) {
      std::vector<std::string> simArgs{"--baud", "0"};
      if (type == 2) simArgs.insert(simArgs.begin(), "--echo");
      const std::string folderName = "unpaced" + std::to_string(type);
      const std::string name = sizeText + " download, unpaced link, type " + std::to_string(type) +
                               (type == 2 ? " (RS485)" : " (RS422)");
      withFloor(
          [&](int runs) {
            Result r = measureDownload(name, 0, folderName, simArgs, type, runs);
            r.rate = "unpaced";
            r.wallTarget = type == 2 ? kUnpacedRs485Target : kUnpacedRs422Target;
            r.cpuTarget = kUnpacedCpuTarget;
            return r;
          },
          tmp + "/" + folderName, simArgs, type == 2);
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
    const std::vector<std::string> simArgs{"--echo", "--baud", "19200", "--settings-in", savedPath};
    const auto backup = [&](int runs) {
      return Measure(
          "Settings backup", 19200, 0.0, settingsFolder, simArgs,
          [&](fw::ServiceCore& core) {
            fw::BackupOptions o;
            o.outPath = backupPath;
            return core.Backup(o) == fw::StepOutcome::Done;
          },
          [&]() -> std::string {
            const std::vector<uint8_t> file = ReadFile(backupPath);
            // Version word, then blocks 1..127 scrambled.
            return file.size() == 2 + 127 * 32 ? std::string() : "backup file has the wrong size";
          },
          runs);
    };
    if (want("backup")) {
      haveBackup = withFloor(backup, settingsFolder + "/backup", simArgs, true);
    } else {
      haveBackup = backup(1).ok;
    }
  }
  if (want("restore")) {
    if (!haveBackup) throw std::runtime_error("restore needs the backup, which failed");
    const std::string settingsOut = settingsFolder + "/after-restore.bin";
    const std::vector<std::string> simArgs{"--echo", "--baud", "19200", "--settings-in", otherPath};
    std::vector<std::string> programSimArgs = simArgs;
    programSimArgs.insert(programSimArgs.end(), {"--settings-out", settingsOut});
    const auto restore = [&](int runs) {
      return Measure(
          "Settings restore (" + std::to_string(records.size()) + " records)", 19200, 0.0, settingsFolder,
          programSimArgs,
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
          },
          runs);
    };
    withFloor(restore, settingsFolder + "/restore", simArgs, true);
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
