// Where the per-user store lives on Linux: the XDG base directory rules.
#include "util/IniStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/ScopedVariable.h"

namespace {

using ScopedEnv = fwtest::ScopedVariable;

TEST(IniPath, ConfigHomeFollowsXdgThenHome) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg-config");
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(fw::IniStore::ConfigHome(), "/tmp/xdg-config");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");  // not valid, ignored
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(fw::IniStore::ConfigHome(), "/home/tester/.config");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(fw::IniStore::ConfigHome(), "/home/tester/.config");
  }
}

}  // namespace
