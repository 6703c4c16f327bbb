#pragma once

#include "desktop/permissions.hpp"

namespace zarn::shell {

/// The capture devices of this executable's variant: each executable compiles exactly one
/// definition, the mock devices only into the test shells.
[[nodiscard]] desktop::CaptureDevices capture_devices() noexcept;

}  // namespace zarn::shell
