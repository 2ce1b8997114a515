// What every Platform does the same way, whatever carries its requests out.
#include "platform/platform.h"

namespace platform {

void Platform::RaiseDeviceError(uint16_t deviceCode, bool isDisk) {
  if (DeviceErrorHandler* handler = GetDeviceErrorHandler()) {
    handler->OnDeviceError(deviceCode, isDisk);
  }
}

uint16_t Platform::ExtendedErrorIfAvailable() {
  return SystemVersion().major >= 3 ? GetExtendedError().code : 0;
}

}  // namespace platform
