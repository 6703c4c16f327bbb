#pragma once

#include <string_view>

// The page-side names of the bridge. The web app's client library is written against these
// exact names, so they live here (and in bridge/scripts/*.js) and nowhere else.

namespace zarn::bridge::names {

inline constexpr std::string_view k_ipc_scheme = "ipc";
inline constexpr std::string_view k_message_handler = "ipc";
inline constexpr std::string_view k_local_scheme = "shell";
inline constexpr std::string_view k_local_host = "localhost";

inline constexpr std::string_view k_header_invoke_key = "Bridge-Invoke-Key";
inline constexpr std::string_view k_header_callback = "Bridge-Callback";
inline constexpr std::string_view k_header_error = "Bridge-Error";
inline constexpr std::string_view k_header_response = "Bridge-Response";
inline constexpr std::string_view k_header_channel_id = "Bridge-Channel-Id";

/// What starts a service command: "plugin:<service>|<operation>".
inline constexpr std::string_view k_service_prefix = "plugin:";

inline constexpr std::string_view k_message_invoke_key = "__BRIDGE_INVOKE_KEY__";
inline constexpr std::string_view k_channel_service = "__BRIDGE_CHANNEL__";
/// The channel fetch: the operation of the channel service's table, and the command by which
/// the page calls it.
inline constexpr std::string_view k_fetch_operation = "fetch";
inline constexpr std::string_view k_fetch_command = "plugin:__BRIDGE_CHANNEL__|fetch";
static_assert(k_fetch_command.starts_with(k_service_prefix) &&
                  k_fetch_command.substr(k_service_prefix.size(), k_channel_service.size()) ==
                      k_channel_service &&
                  k_fetch_command.ends_with(k_fetch_operation) &&
                  k_fetch_command.size() ==
                      k_service_prefix.size() + k_channel_service.size() + 1 + k_fetch_operation.size(),
              "the fetch command names the channel service's fetch operation");
inline constexpr std::string_view k_channel_prefix = "__CHANNEL__:";
inline constexpr std::string_view k_internals = "__BRIDGE_INTERNALS__";

// The bridge's own script world and the message handler registered only there. Page code never
// sees either name: it cannot enter the world, and the handler does not exist outside it.
inline constexpr std::string_view k_bridge_world = "zarn-bridge";
inline constexpr std::string_view k_bridge_message_handler = "bridge";
// The reply-capable handler through which the bridge's world sends small calls in one hop.
inline constexpr std::string_view k_bridge_call_handler = "bridgeCall";

}  // namespace zarn::bridge::names
