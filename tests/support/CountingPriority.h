#pragma once
// A priority control for tests on a real line: it counts the link's raises
// and restores instead of changing the test's own scheduling.
#include "link/SerialChannel.h"

namespace fwtest {

class CountingPriority : public fw::PriorityControl {
 public:
  void Boost() override { ++boosts; }
  void Restore() override { ++restores; }
  int boosts = 0;
  int restores = 0;
};

}  // namespace fwtest
