// Text of the PC's character set (code page 437: box drawing, accented
// letters) as the screen shows it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `pcText` for the screen: on a terminal, converted from code page 437 to
// the character set of the user's locale (UTF-8, say), so that titles look
// as they did on DOS; written to a redirected standard output, the bytes as
// they are, so that a script sees the file's own bytes. A byte the locale's
// character set cannot show becomes '?'.
std::string ScreenText(std::string_view pcText);

}  // namespace platform
