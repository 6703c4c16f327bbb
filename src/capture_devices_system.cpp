/*
 * Picks the system capture devices for executables that link this definition.
 */
#include "src/capture_devices.hpp"

namespace zarn::shell {

desktop::CaptureDevices capture_devices() noexcept {
    return desktop::CaptureDevices::system;
}

}  // namespace zarn::shell
