#include "src/capture_devices.hpp"

namespace zarn::shell {

// The test shells only: camera and microphone tests run without devices.
desktop::CaptureDevices capture_devices() noexcept {
    return desktop::CaptureDevices::mock;
}

}  // namespace zarn::shell
