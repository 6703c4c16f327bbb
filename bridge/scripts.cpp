/*
 * Assembles the start-up scripts from embedded JavaScript texts, filling in the invoke key and the
 * labels on the way. Each placeholder is replaced by a JSON string literal, so a value cannot
 * break the script's syntax. The vector's order is the injection order, so moving an entry changes
 * what has already run when it starts.
 */
#include "bridge/scripts.hpp"

#include <cstdint>
#include <span>

#include "base/json_util.hpp"
#include "embedded/bridge_core_js.hpp"
#include "embedded/bridge_globals_js.hpp"
#include "embedded/bridge_metadata_js.hpp"
#include "embedded/bridge_page_transport_js.hpp"
#include "embedded/bridge_path_js.hpp"
#include "embedded/bridge_transport_js.hpp"

namespace zarn::bridge {
namespace {

// Replaces the one occurrence of `token` (a quoted placeholder in the .js file) by `value`.
std::string substitute(std::string text, std::string_view token, std::string_view value) {
    // A text without the token comes back unchanged and without an error, so a placeholder renamed
    // in a script must be renamed here too.
    const auto at = text.find(token);
    if (at != std::string::npos) {
        text.replace(at, token.size(), value);
    }
    return text;
}

}  // namespace

std::vector<PageScript> bridge_scripts(std::string_view invoke_key, std::string_view window_label,
                                       std::string_view webview_label) {
    std::vector<PageScript> scripts;
    scripts.push_back({std::string(embedded::bridge_globals_js::text()), ScriptWorld::page});
    // The single quotes belong to the token because `json_quote` brings its own: the label main
    // turns '@WINDOW_LABEL@' into "main".
    scripts.push_back({substitute(std::string(embedded::bridge_transport_js::text()), "'@INVOKE_KEY@'",
                                  json_quote(invoke_key)),
                       ScriptWorld::bridge});
    scripts.push_back({std::string(embedded::bridge_page_transport_js::text()), ScriptWorld::page});
    scripts.push_back({substitute(substitute(std::string(embedded::bridge_metadata_js::text()),
                                             "'@WINDOW_LABEL@'", json_quote(window_label)),
                                  "'@WEBVIEW_LABEL@'", json_quote(webview_label)),
                       ScriptWorld::page});
    scripts.push_back({std::string(embedded::bridge_core_js::text()), ScriptWorld::page});
    return scripts;
}

std::string path_service_script() {
    return std::string(embedded::bridge_path_js::text());
}

}  // namespace zarn::bridge
