// The simulator as the program meets it: frames over a pseudo-terminal.
#include <ostream>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>

#include "PtyClient.h"
#include "sim/Simulator.h"

using simtest::Bytes;
using simtest::MakeRequest;
using simtest::PtyClient;

namespace {

constexpr int kReplyMs = 1000;   // far beyond any answer's time; only failures wait it out
constexpr int kSilenceMs = 150;  // long enough to tell "no answer" from "late answer"

// Identity poll (command 1) to address 0xF4 = 244. The bytes are length 6, address, header 01 00,
// command 1, then checksum 04. Checksum: 6+244+0x01+0+1+4 = 256, which is 0 modulo 256.
const Bytes kIdentity244{0x06, 0xF4, 0x01, 0x00, 0x01, 0x04};

// Status and data of a reply, stripped of header and checksum; both stay empty if the frame was
// too short.
struct Decoded {
  uint8_t status = 0;
  Bytes data;
};

// Checks a reply the way the program will and returns its status and data.
Decoded Decode(const Bytes& f, uint8_t address) {
  Decoded d;
  EXPECT_GE(f.size(), 6u);
  // Stops before indexing the header of a frame shorter than the minimum, after recording the
  // failure.
  if (f.size() < 6) return d;
  EXPECT_EQ(f[0], f.size()) << "length byte counts the whole frame";
  EXPECT_EQ(f[1], address);
  EXPECT_FALSE(f[1] == 0 && f[2] == 0 && f[3] == 0) << "header bytes must not all be zero";
  EXPECT_EQ(f[2], 0x01);
  EXPECT_EQ(f[3], 0x00);
  // Every byte, checksum included, must sum to 0 modulo 256.
  EXPECT_EQ(std::accumulate(f.begin(), f.end(), 0u) & 0xFF, 0u) << "checksum";
  d.status = f[4];
  // Data lies between the status byte at offset 4 and the final checksum byte.
  d.data.assign(f.begin() + 5, f.end() - 1);
  return d;
}

// Monotonic clock, so wall-clock adjustments cannot distort the pacing measurements.
int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Bytes seed+7i modulo 256. 7 is odd, so any 256 consecutive bytes are all different, and
// misplaced chunks show up.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// StartSim starts the simulator and opens a client on its terminal. Every exchange then goes
// through Send or Ask, with the echo consumed whenever echo_ is set.
class SimTest : public ::testing::Test {
 protected:
  void StartSim(sim::Options options) {
    // echo_ and address_ are copied before options is moved into the simulator.
    echo_ = options.echo;
    address_ = static_cast<uint8_t>(options.address);
    sim_ = std::make_unique<sim::Simulator>(std::move(options));
    sim_->Start();
    client_ = std::make_unique<PtyClient>(sim_->PortPath());
    ASSERT_TRUE(client_->IsOpen()) << sim_->PortPath();
  }
  void TearDown() override {
    // The client is closed before the simulator stops. sim_ is null when a test failed before
    // starting one.
    client_.reset();
    if (sim_) sim_->Stop();
  }

  // Sends a request, checks its echo when the line echoes, returns the raw reply.
  Bytes Send(const Bytes& request) {
    client_->Write(request);
    if (echo_) {
      // The echo has to be read off first; otherwise ReadFrame would return the echoed request as
      // the reply.
      Bytes echo = client_->Read(request.size(), kReplyMs);
      EXPECT_EQ(echo, request) << "echo";
    }
    return client_->ReadFrame(kReplyMs);
  }

  Decoded Ask(uint8_t command, const Bytes& data = {}) {
    // Frames the command for the fixture's address and checks the reply against that same address.
    Bytes reply = Send(MakeRequest(address_, command, data));
    return Decode(reply, address_);
  }

  // Checks that nothing at all comes back within the silence window.
  void ExpectSilence(const char* what) {
    EXPECT_TRUE(client_->ReadUntilQuiet(kSilenceMs).empty()) << what;
  }

  // Sends a 1024-byte page as 32 chunks of command 10. Each chunk is its index byte followed by 32
  // page bytes, so chunk c carries bytes 32c..32c+31. An ASSERT failure here returns only from
  // this helper, not from the calling test.
  void SendPage(uint8_t seed) {
    const Bytes page = Pattern(1024, seed);
    for (uint8_t c = 0; c < 32; ++c) {
      Bytes d{c};
      d.insert(d.end(), page.begin() + c * 32, page.begin() + c * 32 + 32);
      Decoded r = Ask(10, d);
      ASSERT_EQ(r.status, 0) << "chunk " << int(c);
      ASSERT_TRUE(r.data.empty());
    }
  }

  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<PtyClient> client_;
  bool echo_ = false;
  // 244 is the address of kIdentity244, so Ask and the fixed poll talk to the same device.
  uint8_t address_ = 244;
};

// The identity data is the type byte followed by the version low byte first: 07, 00, 41. Checksum:
// 9+244+1+7+0x41 = 326, which leaves 70 modulo 256, and 256-70 = 0xBA.
TEST_F(SimTest, EchoesTheIdentityPollThenAnswersIt) {
  sim::Options o;
  o.echo = true;
  o.typeByte = 0x07;
  o.version = 0x4100;
  StartSim(o);
  client_->Write(kIdentity244);
  EXPECT_EQ(client_->Read(6, kReplyMs), kIdentity244);
  Bytes reply = client_->ReadFrame(kReplyMs);
  ASSERT_GE(reply.size(), 6u);
  Decoded d = Decode(reply, 0xF4);
  EXPECT_NE(d.status, 255);
  EXPECT_EQ(d.data, (Bytes{0x07, 0x00, 0x41}));
  EXPECT_EQ(reply, (Bytes{0x09, 0xF4, 0x01, 0x00, 0x00, 0x07, 0x00, 0x41, 0xBA}));
  // Requests logs what the device accepted; the echo is not counted.
  ASSERT_EQ(sim_->Requests().size(), 1u);
  EXPECT_EQ(sim_->Requests()[0], kIdentity244);
}

// Command 20 commits the buffered page at the given address, and its reply carries two zero status
// bytes. ProgramMemory maps each committed address to its page, so exactly one entry must exist.
TEST_F(SimTest, PageOfChunksLandsAtTheCommittedAddress) {
  StartSim({});
  SendPage(3);
  Bytes addr;
  simtest::PutLong(addr, 0x08001400);
  Decoded r = Ask(20, addr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data, (Bytes{0, 0}));
  auto memory = sim_->ProgramMemory();
  ASSERT_EQ(memory.count(0x08001400u), 1u);
  EXPECT_EQ(memory[0x08001400u], Pattern(1024, 3));
  EXPECT_EQ(memory.size(), 1u);
}

// Command 12 opens a record with an address word and a length word. Command 4 fills it in pieces
// (piece index, byte count, bytes), and command 7 with the same words stores it. 66 bytes go as
// pieces of 32, 32 and 2.
TEST_F(SimTest, SettingsRecordWrittenInPiecesReadsBack) {
  StartSim({});
  const uint16_t address = 0x0110;  // block 8, offset 16
  const Bytes record = Pattern(66, 9);
  Bytes open;
  simtest::PutWord(open, address);
  simtest::PutWord(open, 66);
  EXPECT_EQ(Ask(12, open).status, 0);
  // The loop condition piece*32 < size yields piece indexes 0, 1 and 2, and the last piece's count
  // comes out as 2.
  for (uint16_t piece = 0; piece * 32 < record.size(); ++piece) {
    const size_t from = piece * 32u, count = std::min<size_t>(32, record.size() - from);
    Bytes d;
    simtest::PutWord(d, piece);
    simtest::PutWord(d, static_cast<uint16_t>(count));
    d.insert(d.end(), record.begin() + from, record.begin() + from + count);
    EXPECT_EQ(Ask(4, d).status, 0) << "piece " << piece;
  }
  EXPECT_EQ(Ask(7, open).status, 0);

  Bytes readBack;
  // 0x0110 = 272 = 8*32+16, so the record covers 272..337. Blocks 8..11 hold bytes 256..383 and
  // read back the record with margins on both sides.
  for (uint16_t block = 8; block <= 11; ++block) {
    Bytes d;
    simtest::PutWord(d, block);
    Decoded r = Ask(5, d);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.data.size(), 32u);
    readBack.insert(readBack.end(), r.data.begin(), r.data.end());
  }
  EXPECT_EQ(Bytes(readBack.begin() + 16, readBack.begin() + 16 + 66), record);
  // Memory starts at zero, so untouched neighbours must read 0x00.
  EXPECT_EQ(readBack[15], 0x00) << "bytes before the record untouched";
  EXPECT_EQ(readBack[16 + 66], 0x00) << "bytes after the record untouched";
}

TEST_F(SimTest, MarkerIntoBlockZeroWithoutOpeningARecord) {
  // The download's finishing sequence: read block 0, put 20 bytes, store them.
  auto memory = sim::MakeSettingsMemory(1, {40});
  StartSim({});
  // The image is set after Start, and command 5 must still see it.
  sim_->SetSettingsMemory(memory);
  Bytes zero{0, 0};
  Decoded block0 = Ask(5, zero);
  ASSERT_EQ(block0.data.size(), 32u);
  Bytes twenty(block0.data.begin(), block0.data.begin() + 20);
  // Only bytes 16..19 change; bytes 0..15 are written back exactly as they were read.
  twenty[16] = 0x00, twenty[17] = 0x55, twenty[18] = 0xFF, twenty[19] = 0xAA;
  Bytes put{0, 0, 20, 0};
  put.insert(put.end(), twenty.begin(), twenty.end());
  EXPECT_EQ(Ask(4, put).status, 0);
  // Stores the 20 buffered bytes at address 0 with no command 12 first; command 6 then finishes
  // the sequence.
  EXPECT_EQ(Ask(7, Bytes{0, 0, 20, 0}).status, 0);
  EXPECT_EQ(Ask(6).status, 0);
  auto after = sim_->SettingsMemory();
  EXPECT_EQ(Bytes(after.begin() + 16, after.begin() + 20), (Bytes{0x00, 0x55, 0xFF, 0xAA}));
  EXPECT_TRUE(std::equal(after.begin() + 20, after.end(), memory.begin() + 20)) << "nothing else changes";
}

// One malformed or unknown request and the status it must draw.
struct Refusal {
  const char* name;
  uint8_t command;
  Bytes data;
  uint8_t status;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public SimTest, public ::testing::WithParamInterface<Refusal> {};

// A refusal must carry no data and must leave both settings and program memory untouched.
TEST_P(RefusalTest, AnswersWithAnErrorStatusAndNoData) {
  StartSim({});
  const auto before = sim_->SettingsMemory();
  Decoded r = Ask(GetParam().command, GetParam().data);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(sim_->SettingsMemory(), before);
  EXPECT_TRUE(sim_->ProgramMemory().empty());
}

// Status 1 covers commands the main dialect does not know, including erase (2). Status 2 covers
// bad arguments. These are block 128 (4096/32 gives blocks 0..127), chunk index 32 (0..31), a
// 20-byte chunk instead of 33, and a commit before any chunk. Also a piece index past the buffer,
// and a count of 3 with one byte given.
INSTANTIATE_TEST_SUITE_P(
    Main, RefusalTest,
    ::testing::Values(Refusal{"UnknownCommand", 3, {}, 1}, Refusal{"EraseIsNotMain", 2, {}, 1},
                      Refusal{"BlockPastTheEnd", 5, {128, 0}, 2}, Refusal{"ChunkIndex32", 10, Bytes(33, 32), 2},
                      Refusal{"ShortChunk", 10, Bytes(20, 0), 2}, Refusal{"CommitWithoutAddress", 20, {0, 0}, 2},
                      Refusal{"PiecePastTheBuffer", 4, {128, 0, 1, 0, 0xAB}, 2},
                      Refusal{"PieceCountDisagrees", 4, {0, 0, 3, 0, 1}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The store is not refused; it writes only the 16 bytes from 4080 to 4095 and drops the rest.
TEST_F(SimTest, StoreStopsAtTheEndOfSettingsMemory) {
  StartSim({});
  Bytes put{0, 0, 32, 0};
  Bytes payload(32, 0x5A);
  put.insert(put.end(), payload.begin(), payload.end());
  EXPECT_EQ(Ask(4, put).status, 0);
  EXPECT_EQ(Ask(7, Bytes{0xF0, 0x0F, 32, 0}).status, 0);  // address 4080, 32 bytes
  auto m = sim_->SettingsMemory();
  EXPECT_TRUE(std::all_of(m.end() - 16, m.end(), [](uint8_t b) { return b == 0x5A; }));
  // Byte 4079, just before the store address, must stay 0.
  EXPECT_EQ(m[4079], 0x00);
}

// The line echoes every frame, but the device stays silent for a foreign address or a bad
// checksum. Neither frame reaches Requests.
TEST_F(SimTest, IgnoresOtherAddressesAndBadChecksumsButStillEchoes) {
  sim::Options o;
  o.echo = true;
  StartSim(o);
  const Bytes other = MakeRequest(0xF0, 1);
  client_->Write(other);
  EXPECT_EQ(client_->Read(6, kReplyMs), other);
  ExpectSilence("frame for another address");

  Bytes spoilt = kIdentity244;
  // Flipping the lowest bit of the checksum makes the byte sum 1 instead of 0.
  spoilt.back() ^= 0x01;
  client_->Write(spoilt);
  EXPECT_EQ(client_->Read(6, kReplyMs), spoilt);
  ExpectSilence("frame with a bad checksum");
  EXPECT_TRUE(sim_->Requests().empty());

  EXPECT_EQ(Ask(1).status, 0) << "still answers a good frame";
}

// Leading bytes that do not start a valid frame are skipped until the poll is found, and only one
// reply may follow.
TEST_F(SimTest, FindsTheFrameBehindStrayBytes) {
  StartSim({});
  Bytes noisy{0x00, 0xFF, 0x13, 0x02};
  noisy.insert(noisy.end(), kIdentity244.begin(), kIdentity244.end());
  client_->Write(noisy);
  Decoded d = Decode(client_->ReadFrame(kReplyMs), 0xF4);
  EXPECT_EQ(d.data.size(), 3u);
  ExpectSilence("exactly one reply");
}

TEST_F(SimTest, DropsAStalledPartialFrameAfterSilence) {
  StartSim({});
  // 0x40 announces a 64-byte frame that never comes; the real poll follows.
  Bytes noisy{0x40};
  noisy.insert(noisy.end(), kIdentity244.begin(), kIdentity244.end());
  client_->Write(noisy);
  // The reply can arrive only after the simulator drops the announced 64-byte frame on silence;
  // kReplyMs bounds that wait.
  Decoded d = Decode(client_->ReadFrame(kReplyMs), 0xF4);
  EXPECT_EQ(d.data.size(), 3u);
}

// Faults.

struct FaultCase {
  const char* kind;  // as written after --fault
  // Observed on the reply bytes that came back to the identity poll.
  bool (*observed)(const Bytes& reply);
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.kind; }

// Expected shapes of the spoilt reply to the identity poll, whose clean form is 9 bytes.
bool NothingCame(const Bytes& r) { return r.empty(); }
bool ChecksumWrong(const Bytes& r) {
  // Right length byte, but the bytes sum to 1 modulo 256, so the checksum is off.
  return r.size() == 9 && r[0] == 9 && (std::accumulate(r.begin(), r.end(), 0u) & 0xFF) == 1;
}
// Busy is status 0xFF with no data: 6+244+1+255+6 = 512, which is 0 modulo 256.
bool BusyStatus(const Bytes& r) { return r == Bytes{0x06, 0xF4, 0x01, 0x00, 0xFF, 0x06}; }
// The first 4 bytes of the 9-byte identity reply.
bool HalfAFrame(const Bytes& r) { return r.size() == 4 && r[0] == 9 && r[1] == 0xF4; }
bool StrayBytesFirst(const Bytes& r) {
  // The stray bytes 00 FF 13 come first, followed by a whole 9-byte reply whose own sum is 0.
  return r.size() == 12 && r[0] == 0x00 && r[1] == 0xFF && r[2] == 0x13 && r[3] == 9 &&
         (std::accumulate(r.begin() + 3, r.end(), 0u) & 0xFF) == 0;
}

class FaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, SecondPollIsSpoiltOthersAreNot) {
  sim::Options o;
  // The fault hits only the second identity poll; the polls before and after must be clean.
  o.faults.push_back(sim::ParseFault(std::string(GetParam().kind) + ":cmd=1:at=2"));
  StartSim(o);
  EXPECT_EQ(Decode(Send(kIdentity244), 0xF4).data.size(), 3u) << "first poll clean";

  client_->Write(kIdentity244);
  // The spoilt reply may be no frame at all, so the test reads until the line goes quiet instead
  // of calling ReadFrame.
  const Bytes spoilt = client_->ReadUntilQuiet(kSilenceMs);
  EXPECT_TRUE(GetParam().observed(spoilt)) << "got " << spoilt.size() << " bytes";

  EXPECT_EQ(Decode(Send(kIdentity244), 0xF4).data.size(), 3u) << "third poll clean";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultTest,
                         ::testing::Values(FaultCase{"noreply", NothingCame}, FaultCase{"checksum", ChecksumWrong},
                                           FaultCase{"busy", BusyStatus}, FaultCase{"cut", HalfAFrame},
                                           FaultCase{"garbage", StrayBytesFirst}),
                         [](const auto& info) { return std::string(info.param.kind); });

// at=2 counts only command-5 requests, and count=2 spoils the second and third of them. Identity
// polls in between do not advance the count.
TEST_F(SimTest, FaultCountsOnlyItsOwnCommandAndStopsAfterCount) {
  sim::Options o;
  o.faults.push_back(sim::ParseFault("busy:cmd=5:at=2:count=2"));
  StartSim(o);
  const Bytes block1{1, 0};
  EXPECT_EQ(Ask(1).status, 0);
  EXPECT_EQ(Ask(5, block1).status, 0) << "first command 5";
  EXPECT_EQ(Ask(1).status, 0) << "other commands are not counted";
  EXPECT_EQ(Ask(5, block1).status, 255) << "second command 5";
  EXPECT_EQ(Ask(5, block1).status, 255) << "third command 5";
  EXPECT_EQ(Ask(5, block1).status, 0) << "count ran out";
}

// count=0 never expires. Swallowed polls are still logged in Requests, three times.
TEST_F(SimTest, CountZeroKeepsTheFaultForever) {
  sim::Options o;
  o.faults.push_back(sim::ParseFault("noreply:cmd=1:count=0"));
  StartSim(o);
  for (int i = 0; i < 3; ++i) {
    client_->Write(kIdentity244);
    ExpectSilence("swallowed");
  }
  EXPECT_EQ(sim_->Requests().size(), 3u);
}

// With no cmd, status faults apply to command 20. The first answers 1,0 on commits 1 and 2 and
// stores nothing. The second answers 4,5 on commit 3, and the page is stored. The page buffer
// survives the failed commits without being resent.
TEST_F(SimTest, CommitStatusFaultAnswersTheStatusAndKeepsThePageOut) {
  sim::Options o;
  o.faults.push_back(sim::ParseFault("status:a=1:b=0:count=2"));
  o.faults.push_back(sim::ParseFault("status:a=4:b=5:at=3"));
  StartSim(o);
  SendPage(5);
  Bytes addr;
  simtest::PutLong(addr, 0x1000);
  Decoded r1 = Ask(20, addr);
  EXPECT_EQ(r1.data, (Bytes{1, 0}));
  EXPECT_TRUE(sim_->ProgramMemory().empty()) << "low supply: nothing written";
  EXPECT_EQ(Ask(20, addr).data, (Bytes{1, 0}));
  Decoded r3 = Ask(20, addr);
  EXPECT_EQ(r3.data, (Bytes{4, 5})) << "statuses the program takes for success";
  auto memory = sim_->ProgramMemory();
  ASSERT_EQ(memory.count(0x1000u), 1u);
  EXPECT_EQ(memory[0x1000u], Pattern(1024, 5)) << "the page survives failed commits";
}

// linkPath makes the simulator keep a symlink pointing at its current terminal; the second
// identity poll hangs the line up.
TEST_F(SimTest, HangUpEndsTheLineAndTheLinkLeadsToTheNewOne) {
  char dir[] = "/tmp/simtestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/port";
  sim::Options o;
  o.linkPath = link;
  o.faults.push_back(sim::ParseFault("hangup:cmd=1:at=2"));
  sim_ = std::make_unique<sim::Simulator>(o);
  sim_->Start();
  client_ = std::make_unique<PtyClient>(link);
  ASSERT_TRUE(client_->IsOpen());
  EXPECT_EQ(Ask(1).status, 0);

  client_->Write(kIdentity244);
  EXPECT_TRUE(client_->Read(1, kReplyMs).empty());
  EXPECT_TRUE(client_->HungUp()) << "the program's read must see the line go";

  // The program reopens through the link until the line is back.
  client_.reset();
  bool answered = false;
  // Up to 20 reopen attempts 50 ms apart, about one second in all, mirroring how the program
  // reconnects.
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    usleep(50 * 1000);
    client_ = std::make_unique<PtyClient>(link);
    if (!client_->IsOpen()) continue;
    client_->Write(kIdentity244);
    Bytes reply = client_->ReadFrame(200);
    answered = reply.size() == 9;
  }
  EXPECT_TRUE(answered);
  char target[256] = {};
  // readlink writes no terminator; the zeroed buffer and size-1 limit keep one.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), sim_->PortPath());

  client_.reset();
  sim_->Stop();
  // Stop deletes the symlink as well as the terminal.
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "Stop removes the link";
  rmdir(dir);
}

// The device's own USB port at the power switch: the first poll unplugs it;
// after the pause it is back on another terminal behind the same link, with
// its memory. The old terminal is still held, as the program holds it.
TEST_F(SimTest, ReplugAtThePowerSwitchReturnsUnderAnotherNameWithItsMemory) {
  char dir[] = "/tmp/simtestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/usb-Holtek_USB_Serial-if00";
  sim::Options o;
  o.linkPath = link;
  // The device stays away for 300 ms after the unplug.
  o.replugPauseMs = 300;
  sim_ = std::make_unique<sim::Simulator>(o);
  const auto memory = sim::MakeSettingsMemory(2, {30, 50}, 4);
  sim_->SetSettingsMemory(memory);
  sim_->Start();
  const std::string before = sim_->PortPath();
  PtyClient held(link);
  ASSERT_TRUE(held.IsOpen());

  held.Write(kIdentity244);
  EXPECT_TRUE(held.Read(1, kReplyMs).empty());
  EXPECT_TRUE(held.HungUp());
  int waits = 0;
  while (access(link.c_str(), F_OK) != 0 && waits++ < 200) usleep(10 * 1000);
  // Polls every 10 ms, up to 200 times (about 2 s), for the link to reappear.
  ASSERT_EQ(access(link.c_str(), F_OK), 0) << "back within the pause and then some";
  // waits > 0 proves the link was absent at least once.
  EXPECT_GT(waits, 0) << "away for a while";
  EXPECT_NE(sim_->PortPath(), before);

  client_ = std::make_unique<PtyClient>(link);
  ASSERT_TRUE(client_->IsOpen());
  EXPECT_EQ(Ask(1).status, 0) << "answers at once: the power cycle is over";
  Bytes block;
  simtest::PutWord(block, 1);
  const Decoded r = Ask(5, block);
  // Block 1 is bytes 32..63 of the image loaded before Start, so memory survived the replug.
  EXPECT_EQ(r.data, Bytes(memory.begin() + 32, memory.begin() + 64));
  client_.reset();
  sim_->Stop();
  rmdir(dir);
}

// Power.

TEST_F(SimTest, SilentForThePowerCyclePollsButTheLineStillEchoes) {
  sim::Options o;
  o.echo = true;
  // The first three polls go unanswered even though the line echoes them.
  o.powerCyclePolls = 3;
  StartSim(o);
  for (int i = 0; i < 3; ++i) {
    client_->Write(kIdentity244);
    EXPECT_EQ(client_->Read(6, kReplyMs), kIdentity244) << "echo of poll " << i + 1;
    ExpectSilence("device still off");
  }
  EXPECT_EQ(Ask(1).data.size(), 3u) << "fourth poll answered";
}

TEST_F(SimTest, WaitsForPowerOn) {
  sim::Options o;
  // The device stays silent until PowerOn is called, then still skips powerCyclePolls more polls.
  o.waitForPowerOn = true;
  o.powerCyclePolls = 1;
  StartSim(o);
  client_->Write(kIdentity244);
  ExpectSilence("before power on");
  sim_->PowerOn();
  client_->Write(kIdentity244);
  ExpectSilence("first poll after power on is one of the power-cycle polls");
  EXPECT_EQ(Ask(1).status, 0);
}

// Line rate: only the lower bound is a property of the line; an upper bound
// would measure the machine.
class PacingTest : public SimTest, public ::testing::WithParamInterface<uint32_t> {};

// One byte takes 11 bit times, 11e9/baud ns: about 573 µs at 19200 and 4.58 ms at 2400. Each check
// is a minimum measured from the write. The echo needs 6 bytes, the reply's first byte 7 (6 plus
// 1), and the full reply 15 (6 plus 9).
TEST_P(PacingTest, ReplyNeverComesBeforeTheBytesCouldHaveCrossedTheLine) {
  sim::Options o;
  o.echo = true;
  o.baud = GetParam();
  StartSim(o);
  const double byteNs = 11e9 / GetParam();

  const int64_t sent = NowNs();
  client_->Write(kIdentity244);
  Bytes echo = client_->Read(6, kReplyMs);
  const int64_t echoDone = NowNs();
  Bytes first = client_->Read(1, kReplyMs);
  const int64_t replyStarted = NowNs();
  Bytes rest = client_->Read(8, kReplyMs);
  const int64_t replyDone = NowNs();

  EXPECT_EQ(echo, kIdentity244);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(rest.size(), 8u);
  EXPECT_GE(echoDone - sent, 6 * byteNs) << "echo of 6 bytes";
  EXPECT_GE(replyStarted - sent, 7 * byteNs) << "request, then the reply's first byte";
  EXPECT_GE(replyDone - sent, 15 * byteNs) << "request and 9-byte reply";
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingTest, ::testing::Values(19200u, 2400u));

// Library loaders' dialects.

struct DialectCase {
  // One loader dialect: the identity it reports, its packet and block sizes, and the form of its
  // commit.
  const char* name;
  int address;
  uint16_t chipType;
  Bytes identity;       // expected identity data
  size_t packet;
  size_t block;
  size_t addressBytes;  // of command 20
  uint32_t commitAt;
  Bytes commitData;     // expected reply data of command 20
};

void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.name; }

class DialectTest : public SimTest, public ::testing::WithParamInterface<DialectCase> {};

// Sends one block as block/packet packets, each led by its index byte, and expects status 2 for
// the index one past the end. It then commits with an address of addressBytes bytes, low byte
// first.
TEST_P(DialectTest, AnswersIdentityAndTakesABlock) {
  const DialectCase& c = GetParam();
  sim::Options o;
  o.address = c.address;
  o.chipType = c.chipType;
  o.typeByte = 0x05;
  o.version = 0x5000;
  o.headerBytes = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
  o.echo = true;
  StartSim(o);

  Decoded id = Ask(1);
  EXPECT_EQ(id.status, 0);
  EXPECT_EQ(id.data, c.identity);

  const Bytes blockBytes = Pattern(c.block, 0x21);
  for (size_t p = 0; p < c.block / c.packet; ++p) {
    Bytes d{static_cast<uint8_t>(p)};
    d.insert(d.end(), blockBytes.begin() + p * c.packet, blockBytes.begin() + (p + 1) * c.packet);
    ASSERT_EQ(Ask(10, d).status, 0) << "packet " << p;
  }
  Bytes tooFar{static_cast<uint8_t>(c.block / c.packet)};
  tooFar.resize(1 + c.packet);
  EXPECT_EQ(Ask(10, tooFar).status, 2) << "packet index past the block";

  Bytes addr;
  for (size_t i = 0; i < c.addressBytes; ++i) addr.push_back(static_cast<uint8_t>(c.commitAt >> (8 * i)));
  Decoded commit = Ask(20, addr);
  EXPECT_EQ(commit.status, 0);
  EXPECT_EQ(commit.data, c.commitData);
  auto memory = sim_->ProgramMemory();
  ASSERT_EQ(memory.count(c.commitAt), 1u);
  EXPECT_EQ(memory[c.commitAt], blockBytes);
  EXPECT_EQ(Ask(6).status, 0);
  // Block reads (command 5) are refused with status 1 outside the main dialect.
  EXPECT_EQ(Ask(5, Bytes{1, 0}).status, 1) << "settings commands belong to the main dialect";
}

// By-type identity is the type byte followed by chipType low byte first: 663 = 0x0297, 916 =
// 0x0394 and 2195 = 0x0893. Address 241 answers 00, then the version 0x5000 low byte first, four
// zeros and the six header bytes. Address 252 answers type and version, takes 4-byte addresses and
// 128 packets, and replies 0,0 to commits.
INSTANTIATE_TEST_SUITE_P(
    Loaders, DialectTest,
    ::testing::Values(
        DialectCase{"ByType663", 240, 663, {0x05, 0x97, 0x02}, 128, 256, 3, 0x01FE00, {}},
        DialectCase{"ByType916", 240, 916, {0x05, 0x94, 0x03}, 128, 128, 3, 0x000080, {}},
        DialectCase{"ByType2195", 240, 2195, {0x05, 0x93, 0x08}, 64, 64, 3, 0x001BC0, {}},
        DialectCase{"KeepHeader",
                    241,
                    663,
                    {0x00, 0x50, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
                    128,
                    1536,
                    3,
                    0x000800,
                    {}},
        DialectCase{"ByVersion", 252, 663, {0x05, 0x00, 0x50}, 32, 4096, 4, 0x80001000u, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the by-type dialect, erase (command 2) is accepted and sets the Erased flag.
TEST_F(SimTest, ByTypeEraseIsRemembered) {
  sim::Options o;
  o.address = 240;
  StartSim(o);
  EXPECT_FALSE(sim_->Erased());
  EXPECT_EQ(Ask(2).status, 0);
  EXPECT_TRUE(sim_->Erased());
}

// Files.

std::string TempPath(const char* name) {
  // The process id keeps concurrent runs from sharing a file.
  return ::testing::TempDir() + name + std::to_string(getpid());
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same buffered page is committed at 0x2000 and 0x2800. The image runs from 0x2000 to the end
// of the last page (0x2C00), 3072 bytes, and the unwritten page at 0x2400 is filled with 0xFF.
TEST_F(SimTest, ProgramImageSpansCommittedPagesWithGapsErased) {
  StartSim({});
  SendPage(1);
  Bytes at;
  simtest::PutLong(at, 0x2000);
  Ask(20, at);
  at.clear();
  simtest::PutLong(at, 0x2800);  // one page gap between them
  Ask(20, at);
  const std::string path = TempPath("program");
  ASSERT_TRUE(sim_->SaveProgram(path));
  Bytes image = ReadFile(path);
  std::remove(path.c_str());
  ASSERT_EQ(image.size(), 3072u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 1024), Pattern(1024, 1));
  EXPECT_TRUE(std::all_of(image.begin() + 1024, image.begin() + 2048, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(Bytes(image.begin() + 2048, image.end()), Pattern(1024, 1));
}

TEST(SimFiles, SettingsSavedAndLoadedAsRawBytes) {
  const std::string path = TempPath("settings");
  // The inner scope destroys the first simulator before the file is read back.
  auto memory = sim::MakeSettingsMemory(2, {10, 20, 30}, 7);
  {
    sim::Simulator a{sim::Options{}};
    a.SetSettingsMemory(memory);
    ASSERT_TRUE(a.SaveSettings(path));
  }
  // The file is the whole 4096-byte image with no header.
  EXPECT_EQ(ReadFile(path).size(), 4096u);
  sim::Options o;
  o.settingsIn = path;
  sim::Simulator b(o);
  b.Start();
  EXPECT_EQ(b.SettingsMemory(), memory);
  b.Stop();
  std::remove(path.c_str());

  sim::Options missing;
  missing.settingsIn = path;
  sim::Simulator c(missing);
  // A missing settingsIn file fails at Start, not at construction.
  EXPECT_THROW(c.Start(), std::runtime_error);
}

}  // namespace
