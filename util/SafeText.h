#pragma once
// Text from outside (the OS, files, devices) made safe to print.
#include <string>

namespace fw {

// text with the control characters a terminal would act on written out as
// escapes: ESC as \x1b, newline as \n, DEL, the C1 controls of UTF-8 as
// \u0080..\u009f. Names from the OS may hold any of them, and printed as
// they are they would move the cursor, clear the screen or forge a line.
// keepNewlines leaves '\n' alone, for a message of several lines.
std::string EscapeControls(const std::string& text, bool keepNewlines = false);
// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& text);

}  // namespace fw
