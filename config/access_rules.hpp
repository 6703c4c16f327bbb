#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::config {

/// Which origin class a grant is for.
enum class OriginCondition { local, remote };

/// One permission of one command for one kind of caller.
struct Grant {
    OriginCondition origin = OriginCondition::local;
    std::string url_pattern;                ///< remote grants only, e.g. "https://host/*"
    std::vector<std::string> windows;       ///< glob patterns over window labels
    std::vector<std::string> webviews;      ///< glob patterns over web-view labels
    std::optional<std::uint64_t> scope_id;  ///< key into `AccessTable::command_scopes`
};

/// Values a command may consult; each service decides what they mean.
struct Scope {
    std::vector<boost::json::value> allow;
    std::vector<boost::json::value> deny;
};

/// Key of the global scope that shell commands (names without "plugin:") use.
inline constexpr std::string_view k_shell_scope_key = "__app-acl__";

/// The compiled-in access table. Built once, read-only afterwards.
struct AccessTable {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    bool check_shell_commands = true;  ///< shell commands go through the decision too
};

/// The commands granted to local and remote origins alike (local grant first).
inline constexpr std::string_view k_shared_commands[] = {
    "plugin:app|version",
    "plugin:opener|open_url",
    "print_page",
    "save_file",
};

/// The commands granted to local origins only.
inline constexpr std::string_view k_local_only_commands[] = {
    "plugin:dialog|message",   "plugin:dialog|open",      "plugin:dialog|save",
    "plugin:process|exit",     "plugin:process|restart",  "plugin:updater|check",
    "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install",
};

/// The shell's table. `access_pattern` is the build's remote pattern, the service origin
/// followed by "/*" (`build_settings().access_pattern`).
[[nodiscard]] AccessTable compiled_access_table(std::string_view access_pattern);

}  // namespace zarn::config
