#include "sortrun/run_files.h"

#include "fileutil/fileutil.h"
#include "runtime/error_numbers.h"
#include "runtime/fatal_error.h"
#include "runtime/message_catalogue.h"

namespace sortrun {

bool PageFileExists(std::string_view name) {
  bool exists = fileutil::FileExists(name) != 0;
  if (fileutil::FileErrorNumber() != 0) runtime::FatalError(runtime::kPathFileAccessError);
  return exists;
}

uint16_t ReportableFileError() {
  int16_t error = fileutil::FileErrorNumber();
  if (error > 0 && error < 0x100 &&
      runtime::CatalogueText(static_cast<uint16_t>(0x1000 | error)).has_value()) {
    return static_cast<uint16_t>(error);
  }
  return runtime::kPathFileAccessError;
}

}  // namespace sortrun
