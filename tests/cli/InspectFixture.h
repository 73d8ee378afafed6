#pragma once
// `inspect` run in-process on files in a fresh folder, its streams captured.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/Inspect.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/support/MemoryStream.h"

namespace clitest {

struct Captured {
  cli::ExitStatus status;
  std::string out;
  std::string err;
};

inline Captured InspectPath(const std::string& path) {
  fwtest::MemoryStream out, err;
  Captured c;
  c.status = cli::InspectFile(path, out.get(), err.get());
  c.out = out.Text();
  c.err = err.Text();
  return c;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InspectTest : public ::testing::Test {
 protected:
  Captured InspectBytes(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(folder / name, bytes);
    return InspectPath(folder / name);
  }
  // A file refused before anything of it is read: the status, the reason
  // ({path} standing for the file's path) and nothing on the output.
  struct RefusalCase {
    std::string name;
    std::uintmax_t size;
    std::string reason;
  };
  void ExpectRefusedUnread(const RefusalCase& c, const std::string& path) {
    std::string reason = c.reason;
    reason.replace(reason.find("{path}"), 6, path);
    const Captured result = InspectPath(path);
    EXPECT_EQ(result.status, cli::kExitFile) << c.name;
    EXPECT_EQ(result.err, "Ошибка: " + reason + "\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }

  TempFolder folder;
};

}  // namespace clitest
