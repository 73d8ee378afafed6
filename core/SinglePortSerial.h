#pragma once
// A serial layer that shows one port number only: a command given its port
// must not probe, lock or open any other (a probe on Windows is an open, and
// another program's port is not ours to touch).
#include <memory>
#include <string>
#include <vector>

#include "platform/ForwardingSerial.h"

namespace fw {

class SinglePortSerial final : public platform::ForwardingSerial {
 public:
  // inner stays owned by the caller and outlives this layer.
  SinglePortSerial(platform::SerialApi& inner, int portNumber) : ForwardingSerial(inner), port_(portNumber) {}
  // The layer owns inner.
  SinglePortSerial(std::unique_ptr<platform::SerialApi> inner, int portNumber)
      : ForwardingSerial(std::move(inner)), port_(portNumber) {}

  platform::PortHandle Open(int portNumber, bool access) override {
    return portNumber == port_ ? Inner().Open(portNumber, access) : platform::kInvalidHandle;
  }
  platform::PortState Examine(int portNumber) override {
    return portNumber == port_ ? Inner().Examine(portNumber) : platform::PortState::Absent;
  }
  std::string BlockingLock(int portNumber) override {
    return portNumber == port_ ? Inner().BlockingLock(portNumber) : std::string();
  }
  platform::PortHolder Holder(int portNumber) override {
    return portNumber == port_ ? Inner().Holder(portNumber) : platform::PortHolder{};
  }
  std::vector<platform::LeftLock> LeftLocks(int portNumber) override {
    return portNumber == port_ ? Inner().LeftLocks(portNumber) : std::vector<platform::LeftLock>{};
  }
  int PortNumberOf(const std::string& path) override {
    const int n = Inner().PortNumberOf(path);
    return n == port_ ? n : 0;
  }
  std::string DescribePort(int portNumber) override {
    return portNumber == port_ ? Inner().DescribePort(portNumber) : std::string();
  }

 private:
  const int port_;
};

}  // namespace fw
