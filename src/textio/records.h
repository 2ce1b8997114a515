// Delimited records: fields of quoted texts and decimal numbers separated by
// commas, read field by field and written record by record.
#pragma once

#include <string>

#include "runtime/call_site.h"

namespace textio {

// Reading, after SelectInputChannel.
void ReadTextField(std::string& target, runtime::CallSite where = runtime::CallSite::current());
void ReadRealField(double& target, runtime::CallSite where = runtime::CallSite::current());
void EndRead();

// Writing, after SelectOutputChannel: BeginRecord turns record form on for
// the output statement; PrintText and PrintLine (runtime/console.h) then
// write quoted text fields, PrintReal a number field.
void BeginRecord();
void PrintReal(double value, runtime::CallSite where = runtime::CallSite::current());

// recordForm: whether the output statement in progress writes record fields.
bool RecordForm();

}  // namespace textio
