// FaultInjector: a Platform for tests that passes every request on to a real
// Platform, keeps a log of the calls, and makes chosen calls fail.
#pragma once

#include "platform/platform.h"

namespace platform {

class FaultInjector;  // written with the disk layer

}  // namespace platform
