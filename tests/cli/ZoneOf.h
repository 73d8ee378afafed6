#pragma once
// Runs with the process's time zone set to a fixed one, put back afterwards,
// so that local times in names and journal lines are known in advance.
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/ScopedVariable.h"

namespace clitest {

class ZoneOf {
 public:
  explicit ZoneOf(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    fwtest::SetVariable("TZ", zone);
    ::tzset();
  }
  ~ZoneOf() {
    fwtest::SetVariable("TZ", had_ ? saved_.c_str() : nullptr);
    ::tzset();
  }
  ZoneOf(const ZoneOf&) = delete;
  ZoneOf& operator=(const ZoneOf&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace clitest
