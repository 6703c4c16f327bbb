#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/http_fields.hpp"
#include "base/url.hpp"

namespace zarn::bridge {

using Bytes = std::vector<std::uint8_t>;

/// A command's arguments: a JSON value, or raw bytes sent as "application/octet-stream".
using Body = std::variant<boost::json::value, Bytes>;

/// Request headers as name/value pairs, in arrival order.
using Headers = std::vector<HeaderField>;

/// Which transport carried a request; the reply encodings differ.
enum class Transport { scheme, message };

/// A command request as both transports hand it to dispatch.
struct Request {
    std::string command;  ///< full command name, e.g. "plugin:app|version"
    std::uint32_t success_id = 0;
    std::uint32_t error_id = 0;
    ParsedUrl origin;  ///< Origin header, or the document URL for posted messages
    Body body;
    Headers headers;
    std::string invoke_key;
    Transport transport = Transport::scheme;
    bool custom_protocol_blocked = false;  ///< posted messages: the page gave up on the scheme
    /// Posted messages: the answering operation's entry says its answer is never parked
    /// (`Operation::answer_never_parked`); set from the dispatcher's table before dispatch.
    bool answer_never_parked = false;
};

}  // namespace zarn::bridge
