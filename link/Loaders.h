#pragma once
// What every boot-loader dialect does alike: the progress window that asks
// for the power cycle, the poll until the boot loader answers, a block sent
// as numbered packets (command 10), a write retried a few times, and the
// closing request whose answer does not matter. The library's own loaders
// (Protocol::LoadFirmware*) and the service steps build on these; texts and
// status codes stay each dialect's own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "interfaces/UserInterface.h"

namespace fw::loader {

constexpr uint8_t kCmdIdentify = 1;
constexpr uint8_t kCmdFinish = 6;
constexpr uint8_t kCmdPacket = 10;

constexpr uint16_t kWakeUpTimeoutMs = 100;
constexpr uint16_t kPacketTimeoutMs = 500;

// A shown progress window with its cancel button, the prompt as its label and
// no gauge, in the phase of waiting for the device.
std::unique_ptr<ProgressWindow> OpenWaitingProgress(const std::string& prompt);

// Calls poll until it returns without an exception (true) or the operator
// cancels (false). The device is expected to be silent until it is switched
// on, so failures are never shown; between polls window messages run, then
// beforeRetry (when set). The cancel button (or a caller's deadline behind
// it) ends a poll's exchange at once, whatever the device sends meanwhile.
bool WaitForBootLoader(Protocol& link, ProgressWindow& progress, const std::function<void()>& poll,
                       const std::function<void()>& beforeRetry);

// The identity request of the wait: command 1 with the short wake-up timeout.
void PollIdentity(Protocol& link, int address);

// blockSize bytes as packets of packetSize: command 10, packet number, bytes.
void SendPackets(Protocol& link, int address, const uint8_t* block, int blockSize, int packetSize);

// Runs write up to attempts times, pausing pauseMs after each failure but the
// last, which is thrown on.
void WithRetries(Protocol& link, int attempts, uint32_t pauseMs, const std::function<void()>& write);

// The closing request; the device resets on it, so a lost answer is ignored.
void Finish(Protocol& link, int address, uint16_t timeoutMs);

}  // namespace fw::loader
