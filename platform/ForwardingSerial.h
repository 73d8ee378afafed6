#pragma once
// A serial layer that hands every call to another one. A layer that changes
// a few calls only (one that shows a single port, one that records opens)
// derives from it and overrides just those.
#include <memory>
#include <string>
#include <vector>

#include "platform/SerialApi.h"

namespace platform {

class ForwardingSerial : public SerialApi {
 public:
  // inner stays the caller's and outlives this layer.
  explicit ForwardingSerial(SerialApi& inner) : inner_(&inner) {}
  // This layer owns inner.
  explicit ForwardingSerial(std::unique_ptr<SerialApi> inner) : owned_(std::move(inner)), inner_(owned_.get()) {}

  PortHandle Open(int portNumber, bool access) override { return inner_->Open(portNumber, access); }
  void Close(PortHandle h) override { inner_->Close(h); }
  bool SetupQueues(PortHandle h, uint32_t in, uint32_t out) override { return inner_->SetupQueues(h, in, out); }
  bool GetLineSettings(PortHandle h, LineSettings& out) override { return inner_->GetLineSettings(h, out); }
  bool SetLineSettings(PortHandle h, const LineSettings& in) override { return inner_->SetLineSettings(h, in); }
  bool SetReadsReturnAtOnce(PortHandle h) override { return inner_->SetReadsReturnAtOnce(h); }
  bool SetRts(PortHandle h, bool on) override { return inner_->SetRts(h, on); }
  bool SetDtr(PortHandle h, bool on) override { return inner_->SetDtr(h, on); }
  bool Purge(PortHandle h, bool input, bool output) override { return inner_->Purge(h, input, output); }
  std::size_t Read(PortHandle h, uint8_t* buffer, std::size_t max, uint32_t timeoutMs) override {
    return inner_->Read(h, buffer, max, timeoutMs);
  }
  std::size_t Write(PortHandle h, const uint8_t* data, std::size_t size) override {
    return inner_->Write(h, data, size);
  }
  PortState Examine(int portNumber) override { return inner_->Examine(portNumber); }
  std::string BlockingLock(int portNumber) override { return inner_->BlockingLock(portNumber); }
  PortHolder Holder(int portNumber) override { return inner_->Holder(portNumber); }
  std::vector<LeftLock> LeftLocks(int portNumber) override { return inner_->LeftLocks(portNumber); }
  int PortNumberOf(const std::string& path) override { return inner_->PortNumberOf(path); }
  void RefreshPorts() override { inner_->RefreshPorts(); }
  std::string DescribePort(int portNumber) override { return inner_->DescribePort(portNumber); }

 protected:
  SerialApi& Inner() const { return *inner_; }

 private:
  std::unique_ptr<SerialApi> owned_;
  SerialApi* inner_;
};

}  // namespace platform
