#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn::window_state {

/// What is remembered about one window. Sizes and positions are physical pixels; the
/// position is the outer frame's top-left corner on the desktop and may be negative.
/// The member order is the order of the fields in the state file.
struct WindowRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  ///< `x` before the most recent move
    std::int32_t prev_y = 0;  ///< `y` before the most recent move
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowRecord&) const = default;
};

/// True when the record equals the default record (all numbers 0, not maximized, visible,
/// decorated, not full-screen): such a record counts as nothing saved.
[[nodiscard]] bool is_default(const WindowRecord& record);

/// Window label to record. Ordered so the file's content is stable from run to run.
using StateMap = std::map<std::string, WindowRecord, std::less<>>;

/// Reads the state file's text. The whole text is refused when it is not one JSON object
/// of objects, when a record lacks one of the ten fields or repeats one, when a field has
/// the wrong type or is out of its 32-bit range, when a label repeats, or when anything
/// but white space follows the object. Keys other than the ten inside a record are ignored.
[[nodiscard]] Result<StateMap> parse_state(std::string_view text);

/// The state file's text: pretty-printed with two-space indentation, `"key": value`, the
/// ten fields in file order, and no trailing newline.
[[nodiscard]] std::string serialize_state(const StateMap& state);

}  // namespace zarn::window_state
