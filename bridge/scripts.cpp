#include "bridge/scripts.hpp"

#include <cstdint>
#include <span>

#include "base/json_util.hpp"

namespace zarn::embedded {
extern const std::span<const std::uint8_t> bridge_globals_js;
extern const std::span<const std::uint8_t> bridge_transport_js;
extern const std::span<const std::uint8_t> bridge_page_transport_js;
extern const std::span<const std::uint8_t> bridge_metadata_js;
extern const std::span<const std::uint8_t> bridge_core_js;
extern const std::span<const std::uint8_t> bridge_path_js;
}  // namespace zarn::embedded

namespace zarn::bridge {
namespace {

std::string text_of(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Replaces the one occurrence of `token` (a quoted placeholder in the .js file) by `value`.
std::string substitute(std::string text, std::string_view token, std::string_view value) {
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
    scripts.push_back({text_of(embedded::bridge_globals_js), ScriptWorld::page});
    scripts.push_back(
        {substitute(text_of(embedded::bridge_transport_js), "'@INVOKE_KEY@'", json_quote(invoke_key)),
         ScriptWorld::bridge});
    scripts.push_back({text_of(embedded::bridge_page_transport_js), ScriptWorld::page});
    scripts.push_back({substitute(substitute(text_of(embedded::bridge_metadata_js), "'@WINDOW_LABEL@'",
                                             json_quote(window_label)),
                                  "'@WEBVIEW_LABEL@'", json_quote(webview_label)),
                       ScriptWorld::page});
    scripts.push_back({text_of(embedded::bridge_core_js), ScriptWorld::page});
    return scripts;
}

std::string path_service_script() {
    return text_of(embedded::bridge_path_js);
}

}  // namespace zarn::bridge
