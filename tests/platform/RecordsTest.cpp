// The OS-neutral interfaces behind the journal, the wire trace and the
// stations' output: SHA-256, whole appended records, streams over functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/FileSystem.h"
#include "platform/FunctionStream.h"
#include "platform/Sha256.h"
#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

std::string HexOf(const std::string& text) {
  return platform::Sha256Text(platform::Sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(AppendToFile, CreatesThenAppendsWholeRecordsFromManyThreads) {
  fwtest::TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string path = platform::JoinPath(temp.Path(), "journal.jsonl");
  constexpr int kThreads = 4;
  constexpr int kRecords = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      const std::string record = std::string(200, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kRecords; ++i) EXPECT_EQ(platform::AppendToFile(path, record), 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<uint8_t> bytes = platform::ReadWholeFile(path, 1 << 20);
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_EQ(text.size(), static_cast<std::size_t>(kThreads * kRecords * 201));
  for (std::size_t at = 0; at < text.size(); at += 201) {
    EXPECT_EQ(text.substr(at, 201), std::string(200, text[at]) + "\n") << "record at " << at;
  }
}

TEST(AppendToFile, AMissingFolderIsReportedAsMissing) {
  fwtest::TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  EXPECT_EQ(platform::AppendToFile(platform::JoinPath(temp.Path(), platform::JoinPath("none", "x.txt")), "x\n"), ENOENT);
}

// Another writer's exclusive lock on the file, as a second open of it takes
// one: for the lock, the two opens are two holders even in one process.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) {
#ifdef _WIN32
    file_ = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    held_ = file_ != INVALID_HANDLE_VALUE &&
            ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
  }
  ~ForeignLock() {
#ifdef _WIN32
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  bool Held() const { return held_; }

 private:
#ifdef _WIN32
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

TEST(AppendToFile, ALockNeverLetGoEndsTheWaitByItsDeadline) {
  fwtest::TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string path = platform::JoinPath(temp.Path(), "journal.jsonl");
  ASSERT_EQ(platform::AppendToFile(path, "first\n"), 0);
  int second = -1, third = -1;
  {
    ForeignLock other(path);
    ASSERT_TRUE(other.Held());
    // With a wait that never ends by itself these calls would not return.
    second = platform::AppendToFile(path, "second\n");
    third = platform::AppendToFileNoFollow(path, "third\n");
  }
  const std::vector<uint8_t> bytes = platform::ReadWholeFile(path, 1024);
  const std::string text(bytes.begin(), bytes.end());
#ifdef _WIN32
  // Windows may keep a locked range from every other handle's writes (Wine
  // does not): then the record is refused with an error the caller reports.
  // Either way an append that says it is done is in the file, whole.
  std::string expected = "first\n";
  if (second == 0) expected += "second\n";
  if (third == 0) expected += "third\n";
  EXPECT_EQ(text, expected);
#else
  // Elsewhere the lock only guards against other writers: the record goes in
  // on O_APPEND alone.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 0);
  EXPECT_EQ(text, "first\nsecond\nthird\n");
#endif
}

TEST(FunctionStream, BytesReachTheFunctionAndFinishRunsOnClose) {
  std::string got;
  int finished = 0;
  std::FILE* stream = platform::OpenFunctionStream([&got](const char* data, std::size_t size) { got.append(data, size); },
                                                   [&finished, &got] {
                                                     ++finished;
                                                     got += "|";
                                                   });
  ASSERT_NE(stream, nullptr);
  std::fputs("первая строка\n", stream);
  std::fputs("без конца", stream);
  platform::CloseFunctionStream(stream);
  EXPECT_EQ(got, "первая строка\nбез конца|");
  EXPECT_EQ(finished, 1);
}

// What is flushed has reached its function by the time the flush returns, so
// that lines of several streams (stations of one console) keep their order,
// also when a flush is larger than any buffer on the way.
TEST(FunctionStream, FlushedBytesHaveArrivedWhenTheFlushReturns) {
  std::mutex gotMutex;  // the functions may run on threads of their own
  std::string order;    // each delivery's stream, in the order they came
  std::string bytes[2];
  auto into = [&](int which) {
    return [&, which](const char* data, std::size_t size) {
      std::lock_guard<std::mutex> lock(gotMutex);
      if (order.empty() || order.back() != '1' + which) order += static_cast<char>('1' + which);
      bytes[which].append(data, size);
    };
  };
  auto seen = [&](int which) {
    std::lock_guard<std::mutex> lock(gotMutex);
    return bytes[which];
  };
  std::FILE* first = platform::OpenFunctionStream(into(0), [] {});
  std::FILE* second = platform::OpenFunctionStream(into(1), [] {});
  ASSERT_TRUE(first && second);
  std::string expected[2], expectedOrder;
  for (int round = 0; round < 20 && !HasFailure(); ++round) {
    std::fputs("a", first);
    std::fflush(first);
    expected[0] += "a";
    EXPECT_EQ(seen(0), expected[0]) << round;
    std::fputs("b\n", second);  // a whole line goes out by itself
    expected[1] += "b\n";
    EXPECT_EQ(seen(1), expected[1]) << round;
    const std::string large(10000, static_cast<char>('c' + round % 20));
    std::fwrite(large.data(), 1, large.size(), second);
    std::fflush(second);
    expected[1] += large;
    EXPECT_EQ(seen(1), expected[1]) << round;
    expectedOrder += "12";
  }
  platform::CloseFunctionStream(first);
  platform::CloseFunctionStream(second);
  EXPECT_EQ(order, expectedOrder);
}

}  // namespace
