#pragma once

#include "bridge/app_handle.hpp"

namespace zarn::update {

/// The start-up update check, run once as a detached pool task by the set-up step.
/// Reports its own failures on standard error and never ends the process. It does nothing
/// until the updater exists.
inline void check_for_update(bridge::AppHandle /*app*/) {}

}  // namespace zarn::update
