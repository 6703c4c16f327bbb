/*
 * Turns a signed number into a flag set, failing on anything outside 0 to 63.
 */
#include "window_state/flags.hpp"

#include <string>

namespace zarn::window_state {

Result<StateFlags> flags_from_number(std::int64_t number) {
    // The `StateFlags` constructor drops stray bits silently, so they are refused first: 64 would
    // become 0.
    if (number < 0 || (static_cast<std::uint64_t>(number) & ~std::uint64_t{StateFlags::all_bits}) != 0) {
        return fail("Invalid state flags bits: " + std::to_string(number));
    }
    return StateFlags(static_cast<std::uint32_t>(number));
}

}  // namespace zarn::window_state
