/*
 * Builds the run's file names from a page number and tests names against the same patterns. Page
 * files and their backups carry the number without padding, while names set aside under PAGESORT
 * carry two digits, so each form has its own digit test. The matchers compare upper case only;
 * IsRunEntry folds a directory entry's name first and then asks the others. Nothing here touches
 * the disk or keeps state.
 */
#include "sortrun/run_names.h"

#include <cstdint>
#include <cstdio>

#include "fileutil/fileutil.h"
#include "runtime/console.h"

namespace sortrun {

namespace {

// The buffer holds two digits and the terminating NUL, enough for pages 1 to 40: 7 gives "07".
std::string TwoDigits(int number) {
  char text[3];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// Whether `text` is the page number text of 1 to 40 ("1" to "40", no
// leading zero).
bool IsPageNumberText(std::string_view text) {
  // The two-character limit also keeps the sum below small: "41" becomes 4 * 10 + 1 and fails only
  // at the range test.
  if (text.empty() || text.size() > 2 || text[0] == '0') return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= kFirstPageNumber && number <= kLastPageNumber;
}

bool IsTwoDigitPageNumber(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '4' || text[1] < '0' || text[1] > '9') {
    return false;
  }
  // "00" and "41" to "49" get this far and are refused by the range.
  int number = (text[0] - '0') * 10 + (text[1] - '0');
  return number >= kFirstPageNumber && number <= kLastPageNumber;
}

}  // namespace

std::string PageNumberText(int number) {
  std::string text = runtime::IntegerText(static_cast<int16_t>(number));
  // The trimmed text is a view into `text`: copy it before `text` goes.
  return std::string(fileutil::TrimBlanks(text));
}

std::string PageDataName(int number) {
  return "PAGE" + PageNumberText(number) + ".DAT";
}

std::string PagePasswordName(int number) {
  return "PAGE" + PageNumberText(number) + ".PAS";
}

std::string PageBackupName(int number) {
  return "PAGE" + PageNumberText(number) + ".BAK";
}

std::string PasswordBackupName(int number) {
  return "PPASS" + PageNumberText(number) + ".BAK";
}

std::string OldBackupName(int number) {
  return "PAGESORT.B" + TwoDigits(number);
}

std::string OldPasswordBackupName(int number) {
  return "PAGESORT.P" + TwoDigits(number);
}

std::string ReplacedPasswordName(int number) {
  return "PAGESORT.O" + TwoDigits(number);
}

// `variant` must be 0 to 9 to give a letter D or one digit: page 7, password, variant 2 is
// PPASS7.OL2.
std::string KeptCopyName(int number, bool password, int variant) {
  std::string name = (password ? "PPASS" : "PAGE") + PageNumberText(number) + ".OL";
  name += variant == 0 ? 'D' : static_cast<char>('0' + variant);
  return name;
}

bool IsKeptCopyName(std::string_view name) {
  for (std::string_view prefix : {std::string_view("PAGE"), std::string_view("PPASS")}) {
    // Five is one digit at least plus the four characters of ".OLD", so the cuts below stay in
    // range.
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 5) continue;
    std::string_view rest = name.substr(prefix.size());
    std::string_view digits = rest.substr(0, rest.size() - 4);
    std::string_view extension = rest.substr(rest.size() - 4);
    if (!IsPageNumberText(digits) || !extension.starts_with(".OL")) continue;
    if (extension[3] == 'D' || (extension[3] >= '1' && extension[3] <= '9')) return true;
  }
  return false;
}

bool IsRunFileName(std::string_view name) {
  auto numbered = [&](std::string_view prefix, std::string_view suffix) {
    // The strict length test leaves at least one character for the number and keeps the
    // subtraction from wrapping.
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           IsPageNumberText(
               name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  };
  if (numbered("PAGE", ".DAT") || numbered("PAGE", ".PAS") || numbered("PAGE", ".BAK") ||
      numbered("PPASS", ".BAK")) {
    return true;
  }
  // Nine characters of prefix, one letter and two digits make 12, as in PAGESORT.B07; the length
  // is tested first so that name[9] exists.
  return name.size() == 12 && name.starts_with("PAGESORT.") &&
         std::string_view("BPO").find(name[9]) != std::string_view::npos &&
         IsTwoDigitPageNumber(name.substr(10));
}

bool IsRunEntry(std::string_view name, std::string* upper) {
  *upper = runtime::UpperCase(name);
  // The journal and the kept copies need their own tests, since IsRunFileName refuses both.
  // `upper` is set even when the answer is false.
  return *upper == kJournalName || IsRunFileName(*upper) || IsKeptCopyName(*upper);
}

}  // namespace sortrun
