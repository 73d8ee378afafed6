// The job journal appended to by several processes at once on Windows, each
// with several threads: the append-only handle and the file lock keep every
// record a whole line.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/Text.h"
#include "tests/cli/JournalWriters.h"

namespace clitest {
namespace {

// The helper program is expected next to this test's executable: the module path is cut after its
// last slash or backslash.
std::wstring AppenderPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"JournalAppender.exe";
}

TEST(JobJournal, AppendsFromThreadsAndProcessesStayWholeLines) {
  fwtest::TempFolder folder("fw-журнал-");
  const std::string path = folder / "journal.jsonl";
  constexpr int kProcesses = 3;
  std::vector<PROCESS_INFORMATION> children;
  // Writers 1 and 2 run as child processes, while this process appends as writer 0 at the same
  // time below.
  for (int p = 1; p < kProcesses; ++p) {
    // Both paths are quoted for spaces; the folder name is not ASCII, so the UTF-8 path is widened
    // to UTF-16 for CreateProcessW.
    std::wstring command = L"\"" + AppenderPath() + L"\" \"" + platform::wintext::Widen(path) + L"\" " + std::to_wstring(p);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command-line buffer, so a mutable pointer into command is
    // passed rather than a literal.
    ASSERT_TRUE(::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process))
        << "cannot start the second writer, error " << ::GetLastError();
    children.push_back(process);
  }
  EXPECT_EQ(WriteManyRecords(path, 0, FullRecord()), 0);
  for (PROCESS_INFORMATION& process : children) {
    // Each child gets up to 120000 ms, two minutes, to finish its appends.
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    // Starts at a nonzero value so an unread exit code still fails the check.
    DWORD code = 99;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u) << "a writer's append failed";
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  // Every record from every process and thread must be a whole line: 3 processes times
  // kWriterThreads times kRecordsPerThread.
  EXPECT_EQ(WholeRecordsIn(path), static_cast<std::size_t>(kProcesses * kWriterThreads * kRecordsPerThread));
}

}  // namespace
}  // namespace clitest
