#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/channel_queue.hpp"
#include "bridge/request.hpp"
#include "bridge/response.hpp"
#include "platform/uri_scheme.hpp"

namespace zarn::bridge {

/// Length above which JSON text written into evaluated script is wrapped in JSON.parse.
inline constexpr std::size_t k_json_parse_threshold = 10240;
/// The wrapped form is used only while it stays shorter than this.
inline constexpr std::size_t k_json_parse_limit = (std::size_t{1} << 30) - 2;
/// Largest channel value sent inline: JSON text (bytes of UTF-8).
inline constexpr std::size_t k_inline_json_max = 8191;
/// Largest channel value sent inline: raw data.
inline constexpr std::size_t k_inline_bytes_max = 1023;

/// JSON text as a script expression: unchanged, except that text longer than 10240 bytes
/// starting with "{" or "[" becomes JSON.parse('...') with "\" and "'" escaped by a
/// backslash, as long as that form stays shorter than 2^30 - 2 bytes.
[[nodiscard]] std::string script_json(std::string_view json_text);
/// The same rule with another limit for the wrapped form.
[[nodiscard]] std::string script_json(std::string_view json_text, std::size_t wrapped_limit);

/// "[1,2,3]"
[[nodiscard]] std::string byte_array_literal(std::span<const std::uint8_t> bytes);

/// A call of the page's runCallback with `id` and the script expression `value`.
[[nodiscard]] std::string run_callback_script(std::uint32_t id, std::string_view value);

/// The script that delivers one channel value. With `index` the page receives
/// {message, index}; without it (a one-shot channel) the bare value. Values up to the inline
/// limits travel in the script; larger ones are parked in `queue` and pulled by the page with
/// the channel-data fetch command.
[[nodiscard]] std::string channel_value_script(std::uint32_t channel_id, const ChannelPayload& payload,
                                               std::optional<std::uint32_t> index, ChannelDataQueue& queue);
[[nodiscard]] std::string channel_value_script(std::uint32_t channel_id, ChannelPayload&& payload,
                                               std::optional<std::uint32_t> index, ChannelDataQueue& queue);

/// The end marker of a channel that sent `count` values: {end: true, index: count}.
[[nodiscard]] std::string channel_end_script(std::uint32_t channel_id, std::uint32_t count);

/// console.error with `message` as a JSON string.
[[nodiscard]] std::string console_error_script(std::string_view message);

/// The script that answers a posted-message request. A large answer is parked in `queue` for
/// the page's channel fetch unless the request says it may not be
/// (`custom_protocol_blocked`, `answer_never_parked`).
[[nodiscard]] std::string message_reply_script(const Request& request, Response&& response,
                                               ChannelDataQueue& queue);

/// The engine's answer to a custom-scheme request, built once here for both transports that
/// carry scheme answers (the scheme itself and the one-hop call). Every answer carries
/// Access-Control-Allow-Origin "*" and Access-Control-Expose-Headers naming the response
/// header; a command's answer also carries the response header itself, "ok" or "error", and
/// its content type both as the type and as a header (the engine drops the type once
/// explicit headers are set). A byte answer's bytes are moved into the body, not copied.
[[nodiscard]] platform::UriSchemeResponse scheme_reply(Response&& response);
/// The answer to a preflight: also Access-Control-Allow-Headers "*", no body.
[[nodiscard]] platform::UriSchemeResponse scheme_options_reply();
/// A plain-text answer with `status` and no response header (a request that never reached
/// a command).
[[nodiscard]] platform::UriSchemeResponse scheme_text_reply(int status, std::string text);

/// The value of the response header in `response`, "ok" or "error"; empty when it has none.
[[nodiscard]] std::string_view scheme_outcome(const platform::UriSchemeResponse& response);

}  // namespace zarn::bridge
