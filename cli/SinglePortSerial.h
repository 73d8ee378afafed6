#pragma once
// A serial layer that shows one port number only: a command given its port
// must not probe, lock or open any other (a probe on Windows is an open, and
// another program's port is not ours to touch).
#include <memory>
#include <string>

#include "platform/SerialApi.h"

namespace cli {

class SinglePortSerial final : public platform::SerialApi {
 public:
  // inner stays owned by the caller and outlives this layer.
  SinglePortSerial(platform::SerialApi& inner, int portNumber) : inner_(inner), port_(portNumber) {}
  // The layer owns inner.
  SinglePortSerial(std::unique_ptr<platform::SerialApi> inner, int portNumber)
      : owned_(std::move(inner)), inner_(*owned_), port_(portNumber) {}

  platform::PortHandle Open(int portNumber, bool access) override {
    return portNumber == port_ ? inner_.Open(portNumber, access) : platform::kInvalidHandle;
  }
  void Close(platform::PortHandle h) override { inner_.Close(h); }
  bool SetupQueues(platform::PortHandle h, uint32_t in, uint32_t out) override { return inner_.SetupQueues(h, in, out); }
  bool GetLineSettings(platform::PortHandle h, platform::LineSettings& out) override {
    return inner_.GetLineSettings(h, out);
  }
  bool SetLineSettings(platform::PortHandle h, const platform::LineSettings& in) override {
    return inner_.SetLineSettings(h, in);
  }
  bool SetReadsReturnAtOnce(platform::PortHandle h) override { return inner_.SetReadsReturnAtOnce(h); }
  bool SetRts(platform::PortHandle h, bool on) override { return inner_.SetRts(h, on); }
  bool SetDtr(platform::PortHandle h, bool on) override { return inner_.SetDtr(h, on); }
  bool Purge(platform::PortHandle h, bool input, bool output) override { return inner_.Purge(h, input, output); }
  int ReadByte(platform::PortHandle h, uint8_t& out) override { return inner_.ReadByte(h, out); }
  std::size_t Write(platform::PortHandle h, const uint8_t* data, std::size_t size) override {
    return inner_.Write(h, data, size);
  }
  bool WaitReadable(platform::PortHandle h, uint32_t timeoutMs) override { return inner_.WaitReadable(h, timeoutMs); }
  bool WaitForBytes(platform::PortHandle h, std::size_t count, uint32_t timeoutMs) override {
    return inner_.WaitForBytes(h, count, timeoutMs);
  }
  platform::PortState Examine(int portNumber) override {
    return portNumber == port_ ? inner_.Examine(portNumber) : platform::PortState::Absent;
  }
  int PortNumberOf(const std::string& path) override {
    const int n = inner_.PortNumberOf(path);
    return n == port_ ? n : 0;
  }
  void RefreshPorts() override { inner_.RefreshPorts(); }
  std::string DescribePort(int portNumber) override {
    return portNumber == port_ ? inner_.DescribePort(portNumber) : std::string();
  }

 private:
  std::unique_ptr<platform::SerialApi> owned_;
  platform::SerialApi& inner_;
  const int port_;
};

}  // namespace cli
