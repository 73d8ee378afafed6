// `inspect` on a FIFO: refused at once as no regular file, never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/cli/InspectFixture.h"

namespace clitest {
namespace {

TEST_F(InspectTest, FifoIsRefusedAtOnceUnread) {
  const RefusalCase cases[] = {
      {"pipe.rom", 0, "Не могу открыть файл {path}: это не обычный файл"},
      {"pipe.nstr", 0, "Не могу открыть файл {path}: это не обычный файл"},
  };
  for (const RefusalCase& c : cases) {
    const std::string path = folder / c.name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ExpectRefusedUnread(c, path);
  }
}

}  // namespace
}  // namespace clitest
