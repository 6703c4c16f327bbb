#pragma once

#include "bridge/app_handle.hpp"

#include <array>
#include <string_view>

namespace zarn::shell {

/// The services the shell registers, in registration order.
inline constexpr std::array<std::string_view, 5> k_service_order = {"opener", "window-state", "updater", "dialog",
                                                                    "process"};

/// Adds the shell's five services to `builder`, in `k_service_order`, each with its
/// settings.
void register_services(bridge::ShellBuilder& builder);

}  // namespace zarn::shell
