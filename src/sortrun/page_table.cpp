#include "sortrun/page_table.h"

#include "fileutil/fileutil.h"
#include "runtime/console.h"

namespace sortrun {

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

}  // namespace sortrun
