// What the operator reads of a port another program holds and of a lock
// file a gone process left.
#include <gtest/gtest.h>

#include <string>

#include "util/PortTexts.h"

namespace {

TEST(PortTexts, TakenPortSaysAsMuchOfItsHolderAsIsKnown) {
  struct Case {
    platform::PortHolder holder;
    std::string text;
  };
  const Case cases[] = {
      {{"minicom", 4242}, "Порт COM3 занят другой программой (minicom, pid 4242)."},
      {{"", 4242}, "Порт COM3 занят другой программой (pid 4242)."},
      {{"picocom", 0}, "Порт COM3 занят другой программой (picocom)."},
      {{"", 0}, "Порт COM3 занят другой программой."},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::TakenPortText("COM3", c.holder), c.text) << c.holder.program;
}

TEST(PortTexts, LeftLockNamesTheFileTheProcessAndWhoMayDeleteIt) {
  EXPECT_EQ(fw::LeftLockText({"/run/lock/LCK..2", 1234}),
            "Предупреждение: файл блокировки /run/lock/LCK..2 оставлен завершившимся процессом 1234; его может "
            "удалить администратор.");
}

}  // namespace
