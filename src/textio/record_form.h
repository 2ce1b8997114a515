// The record form flag of the output statement in progress, as the channel
// side of the print operations sees it: a statement starts with it off and
// the line end of a record turns it off again.
#pragma once

namespace textio {

void EndRecordForm();

}  // namespace textio
