#pragma once

#include <string>
#include <string_view>

#include "bridge/request.hpp"

namespace zarn::bridge {

/// What a command answers: exactly one of JSON text, raw bytes, or an error value (JSON text,
/// nearly always a string holding a message).
struct Response {
    enum class Kind { json, bytes, error };
    Kind kind = Kind::json;
    std::string text;  ///< JSON text for `json` and `error`
    Bytes bytes;       ///< for `bytes`

    [[nodiscard]] static Response json(std::string json_text);
    [[nodiscard]] static Response raw(Bytes data);
    [[nodiscard]] static Response error_value(std::string json_text);
    /// An error whose value is `message` as a JSON string.
    [[nodiscard]] static Response error(std::string_view message);
};

}  // namespace zarn::bridge
