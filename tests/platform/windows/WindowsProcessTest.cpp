// The instance lock, the priority pair and the clock on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/InstanceLock.h"
#include "platform/Priority.h"
#include "platform/ProgramPaths.h"
#include "platform/windows/Text.h"

namespace platform_test {
namespace {

using platform::InstanceLock;

std::wstring HelperPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  // The helper is looked for beside the running test binary: everything after the last separator
  // of this module's path is replaced by its name.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"LockHolder.exe";
}

// Starts the helper; stdout goes to `output` when given.
PROCESS_INFORMATION Start(const std::string& name, const wchar_t* mode, HANDLE output = nullptr) {
  // The name is widened byte by byte, which holds only for ASCII names such as UniqueName's. The
  // helper path is quoted in case it holds spaces.
  std::wstring command = L"\"" + HelperPath() + L"\" " + std::wstring(name.begin(), name.end()) + L" " + mode;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  // Handle inheritance is turned on only when an output handle is passed, so that the child can
  // write into the pipe end.
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, output != nullptr, 0, nullptr, nullptr, &startup,
                        &process)) {
    // A failed start records a failure but still returns the zeroed record, whose null hProcess
    // callers check.
    ADD_FAILURE() << "cannot start the helper, error " << ::GetLastError();
  }
  return process;
}

// Gives the helper's exit code: 1 when it got the lock, 0 when not, or -1 when it could not be
// started.
int TryInOtherProcess(const std::string& name) {
  PROCESS_INFORMATION process = Start(name, L"try");
  if (process.hProcess == nullptr) return -1;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  // If the exit code cannot be read, 99 stays, which matches neither expected result.
  DWORD code = 99;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string UniqueName() {
  static int counter = 0;
  // The process id and a counter keep lock names apart between test processes and between tests in
  // one process.
  return "fwplatform-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

TEST(WindowsInstanceLock, SecondAcquireFailsWhileHeldAndSucceedsAfterRelease) {
  const std::string name = UniqueName();
  InstanceLock lock;
  ASSERT_TRUE(lock.Acquire(name));
  EXPECT_TRUE(lock.Held());

  EXPECT_EQ(TryInOtherProcess(name), 0);
  InstanceLock sameProcess;
  // A second InstanceLock in the same process is refused as well, so holding the lock is not
  // reentrant.
  EXPECT_FALSE(sameProcess.Acquire(name));
  EXPECT_FALSE(sameProcess.Held());
  // Another name is another lock.
  EXPECT_EQ(TryInOtherProcess(UniqueName()), 1);

  lock.Release();
  EXPECT_FALSE(lock.Held());
  // After Release, another process can take the name.
  EXPECT_EQ(TryInOtherProcess(name), 1);
}

TEST(WindowsInstanceLock, BackslashInTheNameStaysInTheSessionNamespace) {
  // "Global\x" would otherwise be read as a namespace of its own.
  const std::string name = "Global\\" + UniqueName();
  InstanceLock lock;
  ASSERT_TRUE(lock.Acquire(name));
  InstanceLock again;
  EXPECT_FALSE(again.Acquire(name));
}

TEST(WindowsInstanceLock, KilledHolderLeavesNothingBehind) {
  const std::string name = UniqueName();
  // The write end must be inheritable to become the helper's stdout. The read end is made
  // non-inheritable, because a child's copy of it would keep the pipe open.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION holder = Start(name, L"hold", writeEnd);
  ::CloseHandle(writeEnd);
  ASSERT_NE(holder.hProcess, nullptr);
  char got = 0;
  DWORD read = 0;
  // Blocks until the helper writes its byte, which it does only after Acquire returned, so by now
  // the lock is held.
  ASSERT_TRUE(::ReadFile(readEnd, &got, 1, &read, nullptr));
  ::CloseHandle(readEnd);
  ASSERT_EQ(got, 'y');

  InstanceLock lock;
  EXPECT_FALSE(lock.Acquire(name));

  ::TerminateProcess(holder.hProcess, 9);
  ::WaitForSingleObject(holder.hProcess, INFINITE);
  ::CloseHandle(holder.hThread);
  ::CloseHandle(holder.hProcess);
  // Killing the holder, and waiting for it to end, frees the name without any Release; the same
  // object is reused after its failed Acquire.
  EXPECT_TRUE(lock.Acquire(name));
}

struct StartCase {
  DWORD priorityClass;
  int threadPriority;
};

TEST(WindowsPriority, RaiseThenRestoreReturnsExactlyToTheSavedPair) {
  // The starting pair is saved and put back at the end, so later tests run at the priority they
  // began with.
  const platform::PriorityState original = platform::ReadPriority();
  // Start from pairs that are not the default, so that a restore to fixed
  // values would show.
  const StartCase cases[] = {
      {BELOW_NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_LOWEST},
      {IDLE_PRIORITY_CLASS, THREAD_PRIORITY_BELOW_NORMAL},
      {NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL},
  };
  for (const StartCase& c : cases) {
    ASSERT_TRUE(::SetPriorityClass(::GetCurrentProcess(), c.priorityClass));
    ASSERT_TRUE(::SetThreadPriority(::GetCurrentThread(), c.threadPriority));
    const platform::PriorityState saved = platform::ReadPriority();
    // On Windows the niceValue field holds the priority class value itself.
    EXPECT_EQ(saved.niceValue, static_cast<int>(c.priorityClass));
    EXPECT_EQ(saved.threadPriority, c.threadPriority);

    platform::RaiseToRealtime();
    const platform::PriorityState raised = platform::ReadPriority();
    platform::SetPriority(saved);
    const platform::PriorityState back = platform::ReadPriority();

    // Realtime needs a privilege; without it Windows grants high.
    EXPECT_TRUE(raised.niceValue == static_cast<int>(REALTIME_PRIORITY_CLASS) ||
                raised.niceValue == static_cast<int>(HIGH_PRIORITY_CLASS))
        << raised.niceValue;
    // The thread is expected at time-critical whichever class was granted.
    EXPECT_EQ(raised.threadPriority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(back.niceValue, saved.niceValue);
    EXPECT_EQ(back.threadPolicy, saved.threadPolicy);
    EXPECT_EQ(back.threadPriority, saved.threadPriority);
  }
  platform::SetPriority(original);
}

// Two stations' threads raise and restore in this order: A raises, B raises
// (reading the class A raised), A restores, B restores. The class is the
// process's, so it must stay raised until B is done and then be what it was
// before A, not the realtime class B had read.
TEST(WindowsPriority, OverlappingStationsLeaveTheClassAsItWasBeforeTheFirst) {
  const platform::PriorityState original = platform::ReadPriority();
  ASSERT_TRUE(::SetPriorityClass(::GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
  auto isRaised = [] {
    const DWORD now = ::GetPriorityClass(::GetCurrentProcess());
    return now == REALTIME_PRIORITY_CLASS || now == HIGH_PRIORITY_CLASS;
  };

  platform::PriorityState savedA;
  platform::PriorityState savedB;
  // Each step runs on its own thread and is joined before the next, so the order A raises, B
  // raises, A restores, B restores is exact.
  std::thread([&] {
    savedA = platform::ReadPriority();
    platform::RaiseToRealtime();
  }).join();
  std::thread([&] {
    savedB = platform::ReadPriority();
    platform::RaiseToRealtime();
  }).join();
  EXPECT_TRUE(isRaised());
  std::thread([&] { platform::SetPriority(savedA); }).join();
  EXPECT_TRUE(isRaised()) << "B still works";
  std::thread([&] { platform::SetPriority(savedB); }).join();
  // After both restores the class must be below normal, as before A, not the raised class B had
  // saved.
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));

  platform::SetPriority(original);
}

TEST(WindowsClock, MillisecondsOfTheMonotonicCounterAndPausesNeverShort) {
  platform::Clock& clock = platform::SystemClock();
  // SystemClock returns the same object on every call, checked by address.
  EXPECT_EQ(&clock, &platform::SystemClock());
  const ULONGLONG ticksBefore = ::GetTickCount64();
  const uint32_t start = clock.NowMs();
  clock.SleepMs(60);
  // The difference is taken in uint32_t, so it stays right across a wrap of the millisecond count.
  const uint32_t slept = clock.NowMs() - start;
  const ULONGLONG ticksSlept = ::GetTickCount64() - ticksBefore;
  EXPECT_GE(slept, 60u);
  // The same time base as the system's tick count, within its 16 ms steps.
  EXPECT_LE(slept, ticksSlept + 32);
  EXPECT_GE(slept + 32, ticksSlept);
}

TEST(WindowsClock, MicrosecondsOnTheSameBaseAndAPauseFromAnEarlierMomentNeverShort) {
  platform::Clock& clock = platform::SystemClock();
  const uint64_t us = clock.NowUs();
  const uint32_t ms = clock.NowMs();
  // Milliseconds and microseconds must agree within 1 ms; the unsigned difference keeps this check
  // right across a wrap.
  EXPECT_LE(static_cast<uint32_t>(ms - static_cast<uint32_t>(us / 1000u)), 1u);
  const uint64_t since = clock.NowUs();
  clock.SleepSinceUs(since, 30);
  // The pause is counted from since, so at least 30000 us must have passed after it.
  EXPECT_GE(clock.NowUs() - since, 30000u);
}

// The journal's folder is the local application data folder the shell
// names, the one %LOCALAPPDATA% holds in a user's session.
TEST(WindowsProcess, UserDataHomeIsTheLocalAppDataFolder) {
  const std::string data = platform::UserDataHome();
  ASSERT_FALSE(data.empty());
  wchar_t variable[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", variable, 32768);
  // 32768 is the buffer size; an unset variable (length 0) or a longer one skips the exact check
  // and leaves only the AppData\\Local check. The comparison ignores case.
  if (length > 0 && length < 32768) {
    EXPECT_EQ(::CompareStringOrdinal(platform::wintext::Widen(data).c_str(), -1, variable, -1, TRUE), CSTR_EQUAL)
        << data;
  }
  EXPECT_NE(data.find("AppData\\Local"), std::string::npos) << data;
}

}  // namespace
}  // namespace platform_test

#include "platform/Process.h"
#include "platform/windows/Text.h"

namespace platform_test {
namespace {

TEST(WindowsProcess, ExecutablePathNamesThisProgram) {
  const std::string path = platform::ExecutablePath();
  // The test binary must carry this name for the check to pass.
  const std::string name = "platform_windows_tests.exe";
  ASSERT_GE(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
  EXPECT_NE(::GetFileAttributesW(platform::wintext::Widen(path).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsProcess, CyrillicFolderIsEnteredAndReportedInUtf8) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  // GetTempPathW's result ends in a separator, so the name is appended directly; the process id
  // keeps parallel runs apart.
  const std::string folder = platform::wintext::Narrow(temp) + "Сервис " + std::to_string(::GetCurrentProcessId());
  const std::wstring wide = platform::wintext::Widen(folder);
  ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
  const std::string before = platform::CurrentFolder();
  ASSERT_FALSE(before.empty());

  EXPECT_TRUE(platform::ChangeFolder(folder));
  const std::string inside = platform::CurrentFolder();
  // The old folder is entered again and the test folder removed before the checks, so a failing
  // check does not leave the process inside it.
  EXPECT_TRUE(platform::ChangeFolder(before));
  ::RemoveDirectoryW(wide.c_str());
  EXPECT_EQ(inside, folder);
  EXPECT_EQ(platform::CurrentFolder(), before);
  // Once the folder is removed, entering it fails, and so does an empty path.
  EXPECT_FALSE(platform::ChangeFolder(folder));
  EXPECT_FALSE(platform::ChangeFolder(""));
}

TEST(WindowsProcess, UserConfigHomeIsAppData) {
  const std::string saved = platform::UserConfigHome();
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", L"C:\\Пользователь\\AppData\\Roaming"));
  // UserConfigHome is expected to follow APPDATA as it stands at each call.
  EXPECT_EQ(platform::UserConfigHome(), "C:\\Пользователь\\AppData\\Roaming");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", nullptr));
  // With APPDATA unset the result is empty, with no fallback folder.
  EXPECT_EQ(platform::UserConfigHome(), "");
  ::SetEnvironmentVariableW(L"APPDATA", platform::wintext::Widen(saved).c_str());
}

}  // namespace
}  // namespace platform_test
