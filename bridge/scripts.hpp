#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::bridge {

/// The bridge's own start-up scripts, in injection order: the global object, the transport
/// (with `invoke_key` written into it), the metadata (labels as JSON strings), the core.
[[nodiscard]] std::vector<std::string> bridge_scripts(std::string_view invoke_key, std::string_view window_label,
                                                      std::string_view webview_label);

/// The path service's page script (`plugins.path`).
[[nodiscard]] std::string path_service_script();

}  // namespace zarn::bridge
