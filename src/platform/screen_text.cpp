#include "platform/screen_text.h"

#include "platform/console_device.h"

#ifndef _WIN32
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <string>
#endif

namespace platform {

#ifndef _WIN32
namespace {

// The character set of the user's locale (LANG, LC_ALL, LC_CTYPE). The
// program itself keeps the C locale: names and titles are compared byte by
// byte, whatever the user's locale makes of a letter.
const std::string& LocaleCharacterSet() {
  static const std::string characterSet = [] {
    const std::string kept = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    std::string name = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, kept.c_str());
    return name;
  }();
  return characterSet;
}

}  // namespace
#endif

std::string ScreenText(std::string_view pcText) {
#ifdef _WIN32
  // The console shows code page 437 itself while the program runs.
  return std::string(pcText);
#else
  if (!StandardOutputIsConsole()) return std::string(pcText);
  bool plain = true;
  for (unsigned char byte : pcText) plain = plain && byte < 0x80;
  if (plain) return std::string(pcText);
  iconv_t convert = iconv_open(LocaleCharacterSet().c_str(), "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) return std::string(pcText);
  std::string shown;
  for (char byte : pcText) {
    char in[1] = {byte};
    char out[16];
    char* from = in;
    char* to = out;
    size_t left = 1;
    size_t room = sizeof out;
    if (iconv(convert, &from, &left, &to, &room) == static_cast<size_t>(-1)) {
      shown += '?';
      iconv(convert, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    shown.append(out, static_cast<size_t>(to - out));
  }
  iconv_close(convert);
  return shown;
#endif
}

}  // namespace platform
