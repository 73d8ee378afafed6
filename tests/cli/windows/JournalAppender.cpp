// A second and third writer for the journal test on Windows, where a test
// cannot fork:
//   JournalAppender PATH WRITER   appends the test's records as writer WRITER;
//                                 exits 0 when every append succeeded.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "tests/cli/JournalWriters.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::console::Utf8Arguments(argc, argv);
  if (args.size() != 3) return 2;
  return clitest::WriteManyRecords(args[1], std::atoi(args[2].c_str()), clitest::FullRecord()) == 0 ? 0 : 1;
}
