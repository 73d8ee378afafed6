// The job journal appended to by several processes at once (forked), each
// with several threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli/JournalWriters.h"

namespace clitest {
namespace {

TEST(JobJournal, AppendsFromThreadsAndProcessesStayWholeLines) {
  fwtest::TempFolder folder;
  const std::string path = folder.Path() + "/journal.jsonl";
  constexpr int kProcesses = 3;
  std::vector<pid_t> children;
  // Children take writer numbers 1 and 2; the parent writes as number 0 at the same time.
  for (int p = 1; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with `_exit`, which skips atexit handlers and stdio flushing, and reports
    // through its exit status alone.
    if (pid == 0) {
      ::_exit(WriteManyRecords(path, p, FullRecord()) == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  EXPECT_EQ(WriteManyRecords(path, 0, FullRecord()), 0);
  for (pid_t pid : children) {
    int status = 0;
    // Each child must be reaped and must have exited with status 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Three processes times the threads per process times the records per thread, each a whole line.
  EXPECT_EQ(WholeRecordsIn(path), static_cast<std::size_t>(kProcesses * kWriterThreads * kRecordsPerThread));
}

}  // namespace
}  // namespace clitest
