#include "window_state/state_file.hpp"

#include <cstdint>
#include <span>

#include "base/small_file.hpp"

namespace zarn::window_state {
namespace {

// A state file holds a handful of small records; anything far larger is not ours.
constexpr std::size_t max_file_size = std::size_t{4} << 20;

constexpr SmallFileKind state_file_kind{
    .not_regular_text = "The window-state path is not a regular file.",
    .max_size = max_file_size,
    .too_large_text = "the window-state file is too large",
};

}  // namespace

Result<StateMap> read_state_file(const std::string& path) {
    return parse_state(ZARN_TRY(read_small_file(path, state_file_kind)));
}

Result<void> write_state_file(const std::string& path, const StateMap& state) {
    const std::string text = serialize_state(state);
    return write_small_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            state_file_kind);
}

}  // namespace zarn::window_state
