// For unit tests that run product code under runtime::ScopedEndingTrap: the
// code of the ending an action runs into.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/ending_for_tests.h"

namespace testsupport {

// The FatalErrorCode of the ending that `action` runs into (0 for a normal
// end); a test failure when it returns without ending.
template <typename Action>
uint16_t EndingCode(Action&& action) {
  try {
    action();
  } catch (const runtime::ProgramEnded& ended) {
    return ended.code;
  }
  ADD_FAILURE() << "the run did not end";
  return 0;
}

}  // namespace testsupport
