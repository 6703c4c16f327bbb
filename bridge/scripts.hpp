#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::bridge {

/// Where a start-up script runs: in the page's own script world, beside page code, or in the
/// bridge's own world (`names::k_bridge_world`), which page code cannot enter.
enum class ScriptWorld { page, bridge };

/// One start-up script and its world.
struct PageScript {
    std::string source;
    ScriptWorld world = ScriptWorld::page;
};

/// The bridge's own start-up scripts, in injection order: the global object, the transport
/// (in the bridge's world, with `invoke_key` written into it), the page side of the transport,
/// the metadata (labels as JSON strings), the core. Only the transport holds the key.
[[nodiscard]] std::vector<PageScript> bridge_scripts(std::string_view invoke_key,
                                                     std::string_view window_label,
                                                     std::string_view webview_label);

/// The path service's page script (`plugins.path`).
[[nodiscard]] std::string path_service_script();

}  // namespace zarn::bridge
