// The library's own firmware loaders, one per boot-loader dialect:
//   240  LoadFirmwareByType     chip table by the reported type code, erase first
//   241  LoadFirmwareKeepHeader the device's six header bytes go into the image
//   252  LoadFirmwareByVersion  type and version checked against the file's trailer
// Each runs the whole dialogue with the operator itself and reports every
// outcome in a message box; nothing is raised to the caller.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "link/Loaders.h"

#include "link/FirmwareTrailer.h"
#include "link/LinkStrings.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "util/NumberText.h"
#include "interfaces/UserInterface.h"

namespace fw {

namespace {

constexpr int kTypeAddress = 240;
constexpr int kKeepHeaderAddress = 241;
constexpr int kVersionAddress = 252;

constexpr uint8_t kCmdErase = 2;
constexpr uint8_t kCmdWriteBlock = 20;

constexpr uint16_t kFinishTimeoutMs = 100;

struct Chip {
  uint16_t type;
  int blockSize;
  int packetSize;
  std::size_t largestImage;
};

constexpr Chip kChips[] = {
    {663, 256, 128, 0x1F000}, {664, 256, 128, 0x3F000}, {916, 128, 128, 0x3C00},
    {1172, 128, 128, 0x3C00}, {2195, 64, 64, 0x1C00},   {7829, 128, 128, 0x7C00},
};

const Chip* FindChip(uint16_t type) {
  for (const Chip& chip : kChips)
    if (chip.type == type) return &chip;
  return nullptr;
}

std::string WithFileName(int textId, const std::string& fileName) {
  std::string text = LoadStr(textId);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, fileName);
  return text;
}

bool FileExists(const std::string& fileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(fileName, error);
}

// False instead of the file layer's exception: each loader names the file in
// its own words when it cannot be read.
bool TryReadImage(const std::string& fileName, std::vector<uint8_t>& out) {
  try {
    out = platform::ReadWholeFile(fileName, platform::kMaxOperatorFileSize);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Reads the image for a loader that has already changed the line rate: on
// failure the rate goes back before the operator is told.
bool ReadImageAtRate(Protocol& link, const std::string& fileName, uint32_t savedRate, std::vector<uint8_t>& image) {
  if (TryReadImage(fileName, image)) return true;
  link.SetBaudRate(savedRate);
  ShowError(WithFileName(kTextCannotReadFile, fileName));
  return false;
}

std::unique_ptr<ProgressWindow> OpenProgress(int promptId) { return loader::OpenWaitingProgress(LoadStr(promptId)); }

// What a loader changes on the link while it runs, given back on every way
// out, exceptions included: the progress window closes first, the image is
// let go, the line rate and reply time-out come back, and then whatever the
// dialect needs after it (a pause for the device's restart).
class LoaderRun {
 public:
  explicit LoaderRun(Protocol& link, uint32_t savedRate)
      : link_(link), savedRate_(savedRate), savedTimeout_(link.ReplyTimeout) {}
  ~LoaderRun() {
    try {
      progress.reset();
      image.clear();
      link_.SetBaudRate(savedRate_);
      link_.ReplyTimeout = savedTimeout_;
      if (afterwards) afterwards();
    } catch (...) {
      // A port that fails while being put back has nothing left to tell.
    }
  }
  LoaderRun(const LoaderRun&) = delete;
  LoaderRun& operator=(const LoaderRun&) = delete;

  std::unique_ptr<ProgressWindow> progress;
  std::vector<uint8_t> image;
  std::function<void()> afterwards;

 private:
  Protocol& link_;
  const uint32_t savedRate_;
  const uint16_t savedTimeout_;
};

bool WakeUp(Protocol& link, int address, ProgressWindow& progress, const std::function<void()>& beforeRetry) {
  return loader::WaitForBootLoader(
      link, progress, [&] { loader::PollIdentity(link, address); }, beforeRetry);
}

// Sends every whole block of the image as packets (command 10) followed by
// the dialect's commit; bytes after the last whole block are never sent.
// Blocks are numbered from 1. False when the operator cancelled.
bool SendBlocks(Protocol& link, int address, ProgressWindow& progress, const std::vector<uint8_t>& image,
                int blockSize, int packetSize, const std::function<bool(int)>& skipBlock,
                const std::function<void(int)>& commitBlock) {
  const int blocks = static_cast<int>(image.size() / static_cast<std::size_t>(blockSize));
  for (int block = 1; block <= blocks; ++block) {
    if (progress.ProgressCancel()) return false;
    if (skipBlock && skipBlock(block)) continue;
    loader::SendPackets(link, address, image.data() + static_cast<std::size_t>(block - 1) * blockSize, blockSize,
                        packetSize);
    commitBlock(block);
    progress.SetGauge(static_cast<int>(RoundHalfEven(block * 100.0 / blocks)));
  }
  return true;
}

// Command 20 with a 24-bit block address: its low 16 bits, then bits 16..23.
void WriteBlock24(Protocol& link, int address, uint16_t timeoutMs, uint32_t blockAddress) {
  link.BeginRequest(address, kCmdWriteBlock);
  link.PutWord(static_cast<uint16_t>(blockAddress & 0xFFFF));
  link.PutByte(static_cast<uint8_t>((blockAddress >> 16) & 0xFF));
  link.Exchange(timeoutMs);
}

// The status pair that dialect 252 answers a block write with.
void CheckWriteStatus(uint8_t statusA, uint8_t statusB) {
  if (statusA & 0x01) throw Exception(LoadStr(kTextLowPower1));
  if (statusA & 0x02) throw Exception(LoadStr(kTextEraseFailed));
  switch (statusB) {
    case 1: throw Exception(LoadStr(kTextAddressing1));
    case 2: throw Exception(LoadStr(kTextAddressing2));
    case 3: throw Exception(LoadStr(kTextWriteFailed));
    case 4: throw Exception(LoadStr(kTextLowPower2));
    default: break;
  }
}

// The closing request, then the final message. Every block is written by
// then, so a lost answer to the closing request does not undo the download.
void FinishAndReport(Protocol& link, int address) {
  loader::Finish(link, address, kFinishTimeoutMs);
  ShowInfo(LoadStr(kTextLoadDone));
}

}  // namespace

namespace loader {

std::unique_ptr<ProgressWindow> OpenWaitingProgress(const std::string& prompt) {
  std::unique_ptr<ProgressWindow> progress = UI().CreateProgressWindow();
  progress->Show();
  progress->SetCancelVisible(true);
  progress->SetLabel(prompt);
  progress->SetGaugeVisible(false);
  progress->BeginPhase(ProgressPhase::WaitingForDevice, 0);
  return progress;
}

bool WaitForBootLoader(Protocol& link, ProgressWindow& progress, const std::function<void()>& poll,
                       const std::function<void()>& beforeRetry) {
  AbandonWhen stop(link, [&progress] { return progress.ProgressCancel(); });
  for (;;) {
    try {
      poll();
      progress.BeginPhase(ProgressPhase::Preparing, 0);
      return true;
    } catch (const Exception&) {
    }
    ProcessMessages();
    if (progress.ProgressCancel()) return false;
    if (beforeRetry) beforeRetry();
  }
}

void PollIdentity(Protocol& link, int address) {
  link.Request(address, kCmdIdentify, kWakeUpTimeoutMs);
}

void SendPackets(Protocol& link, int address, const uint8_t* block, int blockSize, int packetSize) {
  for (int packet = 0; packet < blockSize / packetSize; ++packet) {
    link.BeginRequest(address, kCmdPacket);
    link.PutByte(static_cast<uint8_t>(packet));
    for (int i = 0; i < packetSize; ++i) link.PutByte(block[packet * packetSize + i]);
    link.Exchange(kPacketTimeoutMs);
  }
}

void WithRetries(Protocol& link, int attempts, uint32_t pauseMs, const std::function<void()>& write) {
  for (int attempt = 1;; ++attempt) {
    try {
      write();
      return;
    } catch (const Exception&) {
      if (attempt >= attempts) throw;
    }
    link.Clock().SleepMs(pauseMs);
  }
}

void Finish(Protocol& link, int address, uint16_t timeoutMs) {
  try {
    link.Request(address, kCmdFinish, timeoutMs);
  } catch (const Exception&) {
  }
}

}  // namespace loader

void Protocol::LoadFirmwareByType(const std::string& fileName, bool checkType, double clockHz,
                                uint16_t expectedType) {
  constexpr uint16_t kEraseTimeoutMs = 4000;
  constexpr uint16_t kWriteTimeoutMs = 1000;

  SetActive(true);
  const uint32_t savedRate = BaudRate;
  // The boot loader runs its UART from the device clock: 4800 bit/s at 7.3728 MHz.
  const double exactRate = 4800.0 * clockHz / 7372800.0;
  bool rateTaken = std::isfinite(exactRate) && exactRate >= 0.5 && exactRate < 4294967295.0;
  if (rateTaken) {
    const auto rate = static_cast<uint32_t>(RoundHalfEven(exactRate));
    SetBaudRate(rate);
    rateTaken = BaudRate == rate;
  }
  if (!rateTaken) {
    SetBaudRate(savedRate);
    ShowError(LoadStr(kTextCannotSetRate));
    return;
  }
  // No file: nothing to load and nothing to say; the line stays at the boot
  // loader's rate, which is all a caller that passes no file asks for.
  if (fileName.empty()) return;
  if (!FileExists(fileName)) {
    SetBaudRate(savedRate);
    ShowError(WithFileName(kTextFileNotFound, fileName));
    return;
  }
  LoaderRun run(*this, savedRate);
  if (!ReadImageAtRate(*this, fileName, savedRate, run.image)) return;
  const std::vector<uint8_t>& image = run.image;
  run.progress = OpenProgress(PortType == 2 ? kTextSwitchOnOnlyOne : kTextSwitchOn);
  ProgressWindow& progress = *run.progress;

  if (!WakeUp(*this, kTypeAddress, progress, nullptr)) return;
  try {
    progress.SetLabel(LoadStr(kTextDetectingChip));
    GetByte();
    const uint16_t type = GetWord();
    const Chip* chip = FindChip(type);
    if ((checkType && type != expectedType) || chip == nullptr) {
      ShowError(LoadStr(kTextWrongChip));
      return;
    }
    if (image.size() > chip->largestImage) {
      ShowError(LoadStr(kTextImageTooLong));
      return;
    }
    progress.SetLabel(LoadStr(kTextErasing));
    Request(kTypeAddress, kCmdErase, kEraseTimeoutMs);
    Clock().SleepMs(1000);

    progress.SetLabel(LoadStr(kTextLoadingProgram));
    progress.SetGaugeVisible(true);
    const int blockSize = chip->blockSize;
    const bool finished =
        SendBlocks(*this, kTypeAddress, progress, image, blockSize, chip->packetSize, nullptr, [&](int block) {
          WriteBlock24(*this, kTypeAddress, kWriteTimeoutMs, static_cast<uint32_t>(block - 1) * blockSize);
        });
    if (!finished) return;
    Request(kTypeAddress, loader::kCmdFinish, kFinishTimeoutMs);
  } catch (const Exception& failure) {
    ShowError(failure.Message());
    return;
  }
  ShowInfo(LoadStr(kTextLoadDone));
}

void Protocol::LoadFirmwareKeepHeader(const std::string& fileName) {
  constexpr int kBlockSize = 1536;
  constexpr int kPacketSize = 128;
  constexpr uint16_t kWriteTimeoutMs = 800;
  constexpr uint32_t kAddressStep = 1024;

  if (fileName.empty()) return;
  if (!FileExists(fileName)) {
    ShowError(WithFileName(kTextFileNotFound, fileName));
    return;
  }
  const uint32_t savedRate = BaudRate;
  SetBaudRate(115200);
  LoaderRun run(*this, savedRate);
  if (!ReadImageAtRate(*this, fileName, savedRate, run.image)) return;
  std::vector<uint8_t>& image = run.image;
  run.progress = OpenProgress(PortType == 2 ? kTextSwitchOnOnlyOne : kTextSwitchOn);
  ProgressWindow& progress = *run.progress;

  if (!WakeUp(*this, kKeepHeaderAddress, progress, nullptr)) return;
  try {
    progress.SetLabel(LoadStr(kTextDetectingChip));
    GetWord();
    for (int i = 0; i < 4; ++i) GetByte();
    for (std::size_t i = 0; i < 6; ++i) {
      const uint8_t headerByte = GetByte();
      if (i < image.size()) image[i] = headerByte;
    }

    progress.SetLabel(LoadStr(kTextLoadingProgram));
    progress.SetGaugeVisible(true);
    // This dialect never takes the image's second block: no packets, no
    // write, no progress step for it.
    const bool finished = SendBlocks(
        *this, kKeepHeaderAddress, progress, image, kBlockSize, kPacketSize, [](int block) { return block == 2; },
        [&](int block) {
          WriteBlock24(*this, kKeepHeaderAddress, kWriteTimeoutMs, static_cast<uint32_t>(block - 1) * kAddressStep);
        });
    if (!finished) return;
  } catch (const Exception& failure) {
    ShowError(failure.Message());
    return;
  }
  FinishAndReport(*this, kKeepHeaderAddress);
}

void Protocol::LoadFirmwareByVersion(const std::string& fileName) {
  constexpr int kBlockSize = 4096;
  constexpr int kPacketSize = 32;
  constexpr uint16_t kWriteTimeoutMs = 800;
  constexpr int kWriteAttempts = 3;
  constexpr uint32_t kAddressFlag = 0x80000000u;

  if (fileName.empty()) return;
  if (!FileExists(fileName)) {
    ShowError(WithFileName(kTextFileNotFound, fileName));
    return;
  }
  const uint32_t savedRate = BaudRate;
  SetBaudRate(115200);
  SetActive(true);
  LoaderRun run(*this, savedRate);
  // Give the device time to restart before the port is opened again.
  run.afterwards = [this] {
    Clock().SleepMs(5000);
    SetActive(true);
  };
  run.progress = OpenProgress(kTextSwitchOnOnlyOne);
  ProgressWindow& progress = *run.progress;

  // The device drops off the line when it is switched off; reopen the port
  // and give it time to come back before the next poll. Window messages run
  // only inside the link's waits and after a failed poll, so nothing else
  // can start while the loader owns the link.
  const bool awake = WakeUp(*this, kVersionAddress, progress, [&] {
    SetActive(true);
    Clock().SleepMs(3000);
  });
  if (!awake) return;
  try {
    progress.SetLabel(std::string());
    ProcessMessages();
    if (!TryReadImage(fileName, run.image)) {
      ShowError(WithFileName(kTextCannotReadFile, fileName));
      return;
    }
    const std::vector<uint8_t>& image = run.image;
    FirmwareTrailer trailer;
    const bool hasTrailer = ReadTrailer(image, trailer);

    progress.SetLabel(LoadStr(kTextDetectingFirmware));
    const uint8_t deviceType = GetByte();
    const uint16_t deviceVersion = GetWord();
    if (!hasTrailer || deviceType != trailer.TargetType || deviceVersion != trailer.TargetVersion) {
      ShowError(LoadStr(kTextWrongFirmware));
      return;
    }

    progress.SetLabel(LoadStr(kTextLoadingProgram));
    progress.SetGauge(0);
    progress.SetGaugeVisible(true);
    progress.SetCancelVisible(false);
    const bool finished =
        SendBlocks(*this, kVersionAddress, progress, image, kBlockSize, kPacketSize, nullptr, [&](int block) {
          const uint32_t blockAddress =
              trailer.BaseAddress + static_cast<uint32_t>(block - 1) * kBlockSize + kAddressFlag;
          loader::WithRetries(*this, kWriteAttempts, 50, [&] {
            BeginRequest(kVersionAddress, kCmdWriteBlock);
            PutLong(blockAddress);
            Exchange(kWriteTimeoutMs);
            const uint8_t statusA = GetByte();
            const uint8_t statusB = GetByte();
            CheckWriteStatus(statusA, statusB);
          });
        });
    if (!finished) return;
  } catch (const Exception& failure) {
    ShowError(failure.Message());
    return;
  }
  FinishAndReport(*this, kVersionAddress);
}

}  // namespace fw
