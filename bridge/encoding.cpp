#include "bridge/encoding.hpp"

#include <fmt/format.h>

#include "base/json_util.hpp"
#include "bridge/names.hpp"

namespace zarn::bridge {
namespace {

constexpr std::string_view k_internals_expr = "window.__BRIDGE_INTERNALS__";

bool starts_like_container(std::string_view text) noexcept {
    return !text.empty() && (text.front() == '{' || text.front() == '[');
}

// `message` as a script expression: the value itself, or the object with message and index.
std::string wrap_message(std::string_view value, std::optional<std::uint32_t> index) {
    // Without an index the callback gets the bare value; value `5` with index 2 becomes `{message:
    // 5, index: 2}`.
    if (!index) {
        return std::string(value);
    }
    return fmt::format("{{message: {}, index: {}}}", value, *index);
}

// Serves both the copying and the moving overload: the size tests only look at the payload, and it
// is forwarded once, at the push, so an lvalue is copied and an rvalue moved only when it is
// parked.
template <class Payload>
std::string channel_value_script_impl(std::uint32_t channel_id, Payload&& payload,
                                      std::optional<std::uint32_t> index, ChannelDataQueue& queue) {
    if (const auto* json = std::get_if<std::string>(&payload);
        json != nullptr && json->size() <= k_inline_json_max) {
        return run_callback_script(channel_id, wrap_message(*json, index));
    }
    if (const auto* bytes = std::get_if<Bytes>(&payload);
        bytes != nullptr && bytes->size() <= k_inline_bytes_max) {
        return run_callback_script(
            channel_id,
            wrap_message(fmt::format("new Uint8Array({}).buffer", byte_array_literal(*bytes)), index));
    }
    // The payload must be in the queue before the script can run, since the script asks for this
    // id. The index is written into the `then` handler, so a value that arrives late still carries
    // its own position.
    const std::uint32_t data_id = queue.push(ChannelPayload(std::forward<Payload>(payload)));
    return fmt::format(
        "{0}.invoke({1}, null, {{headers: {{{2}: '{3}'}}}}).then((value) => {4}, (error) => "
        "console.error(error))",
        k_internals_expr, json_quote(names::k_fetch_command), json_quote(names::k_header_channel_id), data_id,
        run_callback_script(channel_id, wrap_message("value", index)));
}

}  // namespace

Response Response::json(std::string json_text) {
    Response r;
    r.kind = Kind::json;
    r.text = std::move(json_text);
    return r;
}

Response Response::raw(Bytes data) {
    Response r;
    r.kind = Kind::bytes;
    r.bytes = std::move(data);
    return r;
}

Response Response::error_value(std::string json_text) {
    Response r;
    r.kind = Kind::error;
    r.text = std::move(json_text);
    return r;
}

// Quoting turns the plain message into a JSON string, the form that `error_value` expects and both
// transports pass on unchanged.
Response Response::error(std::string_view message) {
    return error_value(json_quote(message));
}

std::string script_json(std::string_view json_text) {
    return script_json(json_text, k_json_parse_limit);
}

// Wraps a large object or array as `JSON.parse('...')` and returns anything else as it came:
// scalars, text up to and including the threshold, and text whose wrapped form would reach the
// limit.
std::string script_json(std::string_view json_text, std::size_t wrapped_limit) {
    if (json_text.size() <= k_json_parse_threshold || !starts_like_container(json_text)) {
        return std::string(json_text);
    }
    std::size_t escapes = 0;
    for (const char c : json_text) {
        // Backslash and single quote would otherwise change or end the single-quoted literal. A
        // JSON `\n` is written as `\\n`, so the script literal yields `\n` again for JSON.parse to
        // read.
        if (c == '\\' || c == '\'') {
            ++escapes;
        }
    }
    constexpr std::string_view head = "JSON.parse('";
    constexpr std::string_view tail = "')";
    // The head has 12 characters and the tail 2, so n characters with 3 escapes need n + 17. This
    // exact size serves both the limit test and the reservation.
    const std::size_t wrapped = head.size() + json_text.size() + escapes + tail.size();
    if (wrapped >= wrapped_limit) {
        return std::string(json_text);
    }
    std::string out;
    out.reserve(wrapped);
    out.append(head);
    for (const char c : json_text) {
        if (c == '\\' || c == '\'') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.append(tail);
    return out;
}

std::string byte_array_literal(std::span<const std::uint8_t> bytes) {
    std::string out;
    // A byte needs at most three digits and a comma, plus two brackets in all: bytes 7 and 255
    // reserve 10 characters and produce `[7,255]`, which uses 7.
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            out.push_back(',');
        }
        fmt::format_to(std::back_inserter(out), "{}", bytes[i]);
    }
    out.push_back(']');
    return out;
}

std::string run_callback_script(std::uint32_t id, std::string_view value) {
    std::string out;
    // The fixed text plus a ten-digit id comes to 53 characters, so 64 spare ones avoid a second
    // allocation.
    out.reserve(value.size() + 64);
    fmt::format_to(std::back_inserter(out), "{}.runCallback({}, ", k_internals_expr, id);
    out.append(value);
    out.push_back(')');
    return out;
}

std::string channel_value_script(std::uint32_t channel_id, const ChannelPayload& payload,
                                 std::optional<std::uint32_t> index, ChannelDataQueue& queue) {
    return channel_value_script_impl(channel_id, payload, index, queue);
}

std::string channel_value_script(std::uint32_t channel_id, ChannelPayload&& payload,
                                 std::optional<std::uint32_t> index, ChannelDataQueue& queue) {
    return channel_value_script_impl(channel_id, std::move(payload), index, queue);
}

// The count equals the first unused index, so the page can tell whether values are still on their
// way when the marker arrives.
std::string channel_end_script(std::uint32_t channel_id, std::uint32_t count) {
    return run_callback_script(channel_id, fmt::format("{{end: true, index: {}}}", count));
}

std::string console_error_script(std::string_view message) {
    return fmt::format("console.error({})", json_quote(message));
}

std::string message_reply_script(const Request& request, Response&& response, ChannelDataQueue& queue) {
    // A page that gave up on the scheme cannot fetch a parked answer, and an operation whose
    // entry says so (the channel fetch) is answered whole.
    const bool may_park = !request.custom_protocol_blocked && !request.answer_never_parked;
    switch (response.kind) {
        case Response::Kind::error:
            return run_callback_script(request.error_id, script_json(response.text));
        case Response::Kind::json:
            if (starts_like_container(response.text) && may_park) {
                return channel_value_script(request.success_id, ChannelPayload(std::move(response.text)),
                                            std::nullopt, queue);
            }
            return run_callback_script(request.success_id, script_json(response.text));
        case Response::Kind::bytes:
            if (may_park) {
                return channel_value_script(request.success_id, ChannelPayload(std::move(response.bytes)),
                                            std::nullopt, queue);
            }
            return run_callback_script(request.success_id, byte_array_literal(response.bytes));
    }
    return {};
}

namespace {

// The headers every scheme answer carries, with room for one more.
platform::UriSchemeResponse scheme_answer(int status, std::string content_type, std::string_view outcome) {
    platform::UriSchemeResponse out;
    out.status = status;
    out.headers.reserve(5);
    if (!content_type.empty()) {
        out.headers.emplace_back("Content-Type", content_type);
    }
    out.content_type = std::move(content_type);
    out.headers.emplace_back("Access-Control-Allow-Origin", "*");
    out.headers.emplace_back("Access-Control-Expose-Headers", std::string(names::k_header_response));
    if (!outcome.empty()) {
        out.headers.emplace_back(std::string(names::k_header_response), std::string(outcome));
    }
    return out;
}

}  // namespace

platform::UriSchemeResponse scheme_reply(Response&& response) {
    switch (response.kind) {
        case Response::Kind::json: {
            auto out = scheme_answer(200, "application/json", "ok");
            out.body = std::move(response.text);
            return out;
        }
        case Response::Kind::bytes: {
            auto out = scheme_answer(200, "application/octet-stream", "ok");
            out.body = std::move(response.bytes);
            return out;
        }
        case Response::Kind::error:
            break;
    }
    auto out = scheme_answer(200, "application/json", "error");
    out.body = std::move(response.text);
    return out;
}

platform::UriSchemeResponse scheme_options_reply() {
    auto out = scheme_answer(200, {}, {});
    out.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return out;
}

platform::UriSchemeResponse scheme_text_reply(int status, std::string text) {
    auto out = scheme_answer(status, "text/plain", {});
    out.body = std::move(text);
    return out;
}

std::string_view scheme_outcome(const platform::UriSchemeResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (name == names::k_header_response) {
            return value;
        }
    }
    return {};
}

}  // namespace zarn::bridge
