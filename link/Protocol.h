#pragma once
// Protocol: the framed request/reply protocol over the serial channel, and the
// library's own firmware loaders for the boot-loader dialects at addresses
// 240, 241 and 252.
//
// Frame (normal form): L, address, header word 01 00, command, data…, checksum;
// the byte sum of a whole frame is 0 mod 256. Reply: L, address, header word,
// status (255 = busy), data…, checksum. Every failure raises fw::Exception
// with the operator's text (see LinkStrings.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/FrameBuffer.h"
#include "link/FrameReader.h"
#include "link/SerialChannel.h"

namespace fw {

// How long a link waits for a reply: ReplyTimeout for its first byte (the
// request's own time on the line is added to it), ByteTimeout from each
// byte to the next.
struct LinkTimeouts {
  uint16_t reply = 1000;
  uint16_t byte = 200;
};

class Protocol : public SerialChannel, public FrameBuffer {
 public:
  Protocol(MenuItem* primaryMenu, MenuItem* secondaryMenu, LinkPlatform platform = DefaultLinkPlatform(),
           LinkTimeouts timeouts = {});

  uint8_t PortType = 0;     // 0 RS232, 1 RS422, 2 RS485 with echo
  bool ShortHeader = false;
  bool WideLength = false;
  // The time-outs in force: the constructor's, or the last that an exchange
  // was given.
  uint16_t ByteTimeout = 200;
  uint16_t ReplyTimeout = 1000;

  // Asked at every wake-up while a frame is coming in: true ends the
  // exchange at once as failed, with no further attempt. The caller sets it
  // for as long as it has a deadline or a stop button of its own (see
  // AbandonWhen); unset, or with nothing coming in, an exchange runs its
  // time-outs and attempts as always.
  std::function<bool()> Abandoned;

  // Values above 2 store 0.
  void SetPortType(uint8_t value);

  // The reply's checksum, and the request's length and checksum, in the
  // frame form in use.
  bool CheckReply();
  void FinishFrame();
  // A zero-ended Windows-1251 string of the reply, as UTF-8.
  void GetString(std::string& out);
  void BeginRequest(int address, uint8_t command);
  // The request built since BeginRequest, and its reply: up to 3 attempts,
  // 50 ms apart; the third failure is raised unchanged. With a time-out,
  // that is the reply time-out from this exchange on.
  void Exchange();
  void Exchange(uint16_t replyTimeoutMs);
  void ExchangeOnce();
  void Request(int address, uint8_t command);
  void Request(int address, uint8_t command, uint16_t replyTimeoutMs);
  int QueryAddress();

  void LoadFirmwareByType(const std::string& fileName, bool checkType, double clockHz, uint16_t expectedType);
  void LoadFirmwareKeepHeader(const std::string& fileName);
  void LoadFirmwareByVersion(const std::string& fileName);

  virtual void ReceiveFrame();
  virtual void SendFrame();
  virtual void SendAndReceive();
  virtual void RequestOnce(int address, uint8_t command);

  // Reply positions of the current frame form.
  int StatusPosition() const;
  int FirstDataPosition() const;
  // Extra first-byte wait for the request's time on the line, in ms:
  // 9600 / BaudRate × TxLength, rounded half to even.
  uint32_t LineAllowanceMs() const;

  // While a hold is open, the priority an RS485 write raises stays raised
  // from the first such write until the last hold ends, instead of being
  // raised and restored around every frame: a transfer of a few hundred
  // exchanges then costs the scheduler two calls, not a thousand. RTS still
  // goes up and down with each frame. Holds nest; see PriorityHold. A hold
  // spans a run of exchanges with no operator in it (the pages of a
  // download, the blocks of a backup): a dialog, a box or a wait for the
  // operator must come after it ends, or whatever they start inherits the
  // raise.
  void BeginPriorityHold();
  void EndPriorityHold();

 private:
  friend class Rs485Turnaround;

  // On an RS485 line: counts one more echo of the request in IoBuffer
  // (count bytes) to come; a different request starts the count afresh.
  void NoteEchoOwed(std::size_t count);
  // Whether frame is an echo still owed of the last request, and if so
  // counts it as come.
  bool TakeOwnEcho(const uint8_t* frame, std::size_t length);

  // SendFrame is reading back its own request.
  bool receivingEcho_ = false;
  // The last request sent on an RS485 line, and how many of its echoes have
  // not come back yet: a retry's echo may follow an earlier attempt's, and
  // an echo held back past its read may arrive where the reply is awaited.
  std::vector<uint8_t> sentFrame_;
  int echoesOwed_ = 0;
  // The frame ReceiveFrame took last was such an echo.
  bool lastFrameWasEcho_ = false;
  FrameReader reader_;
  // Bytes of the next frame known to be on their way before its first one
  // is in: the request being read back, or, right after that, the shortest
  // reply. 0: nothing known. Taken by ReceiveFrame.
  std::size_t framePromised_ = 0;
  // When those bytes began to cross the line (Clock::NowUs).
  uint64_t promisedFromUs_ = 0;
  int priorityHolds_ = 0;
  // A receive of the current exchange was ended by Abandoned.
  bool receiveAbandoned_ = false;
  bool heldBoost_ = false;  // raised under a hold and not yet restored
  // When the last reply was in (Clock::NowUs), while no request has been
  // sent since: the turnaround pause before the next one counts from there.
  uint64_t replyInUs_ = 0;
  bool replyInKnown_ = false;
};

// Link::Abandoned for one scope; the previous test is put back on every way out.
class AbandonWhen {
 public:
  AbandonWhen(Protocol& link, std::function<bool()> test) : link_(link), previous_(std::move(link.Abandoned)) {
    link_.Abandoned = std::move(test);
  }
  ~AbandonWhen() { link_.Abandoned = std::move(previous_); }
  AbandonWhen(const AbandonWhen&) = delete;
  AbandonWhen& operator=(const AbandonWhen&) = delete;

 private:
  Protocol& link_;
  std::function<bool()> previous_;
};

// A hold for one scope: ended on every way out, exceptions included.
class PriorityHold {
 public:
  explicit PriorityHold(Protocol& link) : link_(link) { link_.BeginPriorityHold(); }
  ~PriorityHold() { link_.EndPriorityHold(); }
  PriorityHold(const PriorityHold&) = delete;
  PriorityHold& operator=(const PriorityHold&) = delete;

 private:
  Protocol& link_;
};

}  // namespace fw
