/*
 * Holds one process-wide flag, which WriteRecord raises through BeginRecord before printing and
 * EndRecordForm clears.
 */
#include "textio/record_form.h"

#include "textio/records.h"

namespace textio {

namespace {
bool gRecordForm = false;
}  // namespace

void BeginRecord() {
  gRecordForm = true;
}

bool RecordForm() {
  return gRecordForm;
}

void EndRecordForm() {
  gRecordForm = false;
}

}  // namespace textio
