// The store's memory as the file grows, measured under an address-space
// limit in a forked child.
#include "util/IniStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <string>

#include "tests/util/IniStoreFixture.h"

namespace {

using utiltest::IniStoreTest;

// Runs body in a forked child and gives its exit status (255: killed).
int RunInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A store of many short lines (blank ones, or a million tiny keys) right up
// to the size cap is read once for a run of lookups, with memory in
// proportion to the file: the whole start-up's lookups run in a child whose
// address space may grow by no more than 96 MB, where indexing each line as
// a string of its own (or once per lookup) runs out.
TEST_F(IniStoreTest, ManyShortLinesAreIndexedOnceInMemoryInProportionToTheFile) {
  struct Case {
    const char* name;
    std::string filler;
  };
  const Case cases[] = {{"blank lines", std::string(4u << 20, '\n')}, {"tiny keys", std::string()}};
  for (const Case& c : cases) {
    std::string text = c.filler;
    if (text.empty()) {
      text.reserve(4u << 20);
      text += "[Junk]\n";
      while (text.size() < (4u << 20)) text += "k=v\n";
    }
    text += "[RS232]\nPort=7\n[Ports]\nCOM3=/dev/ttyX\n";
    WithFile(text);

    const int result = RunInChild([&] {
      long vmKb = 0;
      if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) std::sscanf(line, "VmSize: %ld", &vmKb);
        std::fclose(status);
      }
      if (vmKb == 0) return 1;
      const rlim_t limit = static_cast<rlim_t>(vmKb) * 1024 + (96u << 20);
      const rlimit address{limit, limit};
      if (::setrlimit(RLIMIT_AS, &address) != 0) return 1;
      try {
        const fw::IniStore store(Path());
        for (int n = 1; n <= 32; ++n) {
          const std::string value = store.ReadString("Ports", "COM" + std::to_string(n), "");
          if (value != (n == 3 ? "/dev/ttyX" : "")) return 2;
        }
        if (store.ReadInteger("RS232", "Port", 0) != 7) return 2;
        if (store.ReadSection("Junk").size() > 1) return 2;
      } catch (const std::bad_alloc&) {
        return 3;
      }
      return 0;
    });
    EXPECT_EQ(result, 0) << c.name << ": 1 set-up failed, 2 wrong value, 3 out of memory, else killed";
  }
}

}  // namespace
