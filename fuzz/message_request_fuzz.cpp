// The fallback message parser: a posted message text either becomes a request or is refused
// with one of the parser's texts. The document URL is the input's first line, the message
// text the rest.
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_util.hpp"
#include "bridge/parse.hpp"
#include "fuzz/check.hpp"

namespace {

bool is_parser_text(std::string_view message) {
    if (message.starts_with("missing field `") && message.ends_with("`")) {
        return true;
    }
    if (message.starts_with("invalid type: ") && message.find(", expected ") != std::string_view::npos) {
        return true;
    }
    if (message.starts_with("invalid value: integer ") && message.ends_with(", expected u32")) {
        return true;
    }
    return message.find(" at offset ") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = zarn::fuzz::as_text(data, size);
    const std::size_t newline = input.find('\n');
    const std::string_view document_url = input.substr(0, newline);
    const std::string_view text =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const auto request = zarn::bridge::parse_message_request(text, document_url);
    if (!request) {
        ZARN_FUZZ_CHECK(is_parser_text(request.error().message), "a refusal is one of the parser's texts");
        return 0;
    }
    ZARN_FUZZ_CHECK(request->transport == zarn::bridge::Transport::message, "a message request says so");
    ZARN_FUZZ_CHECK(request->origin.text == document_url, "the origin is the document URL");

    // The message parses as JSON on its own, and the request's parts are its members.
    const auto message = zarn::parse_json(text);
    ZARN_FUZZ_CHECK(message.has_value() && message->is_object(), "an accepted message is a JSON object");
    const auto& object = message->get_object();
    const auto* cmd = object.if_contains("cmd");
    ZARN_FUZZ_CHECK(
        cmd != nullptr && cmd->is_string() && std::string_view(cmd->get_string()) == request->command,
        "the command is the cmd member");
    const auto* payload = object.if_contains("payload");
    const auto* body = std::get_if<boost::json::value>(&request->body);
    // Compared as text: Boost.JSON reads some number texts ("0e400") as NaN, which equals nothing.
    ZARN_FUZZ_CHECK(payload != nullptr && body != nullptr &&
                        boost::json::serialize(*payload) == boost::json::serialize(*body),
                    "the body is the payload member");
    const auto* key = object.if_contains("__BRIDGE_INVOKE_KEY__");
    ZARN_FUZZ_CHECK(
        key != nullptr && key->is_string() && std::string_view(key->get_string()) == request->invoke_key,
        "the invoke key is its member");
    return 0;
}
