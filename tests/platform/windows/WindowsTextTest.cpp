#include "platform/windows/Text.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace platform_test {
namespace {

using platform::wintext::Narrow;
using platform::wintext::SystemMessage;
using platform::wintext::Widen;

TEST(WindowsText, CyrillicAndAstralCharactersSurviveTheRoundTrip) {
  const std::string texts[] = {"", "C:\\Сервис\\настройки.nstr", "Шаг 1 — чтение", "\xF0\x9F\x94\xA7 ключ", "plain"};
  for (const std::string& text : texts) EXPECT_EQ(Narrow(Widen(text)), text) << text;
  EXPECT_EQ(Widen("Шаг"), L"\u0428\u0430\u0433");
  // A character outside the BMP is a surrogate pair in UTF-16.
  EXPECT_EQ(Widen("\xF0\x9F\x94\xA7").size(), 2u);
}

TEST(WindowsText, BrokenUtf8BecomesReplacementCharactersNotACutText) {
  const std::wstring wide = Widen("ab\xFF" "cd");
  EXPECT_EQ(wide, L"ab\uFFFDcd");
  // An embedded NUL is part of the text, not its end.
  EXPECT_EQ(Widen(std::string("a\0b", 3)).size(), 3u);
}

TEST(WindowsText, SystemMessagesComeWithoutLineEnds) {
  const std::string text = SystemMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.back(), '.');
  EXPECT_EQ(SystemMessage(0x2FFFFFFFu), "");
}

}  // namespace
}  // namespace platform_test
