// The window-state file reader: any text is either refused or read into records whose written
// form reads back to the same records and writes out to the same text again.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "window_state/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto state = zarn::window_state::parse_state(zarn::fuzz::as_text(data, size));
    if (!state) {
        ZARN_FUZZ_CHECK(!state.error().message.empty(), "a refusal says why");
        return 0;
    }
    const std::string written = zarn::window_state::serialize_state(*state);
    const auto again = zarn::window_state::parse_state(written);
    ZARN_FUZZ_CHECK(again.has_value(), "the written state reads back");
    ZARN_FUZZ_CHECK(*again == *state, "the written state reads back to the same records");
    ZARN_FUZZ_CHECK(zarn::window_state::serialize_state(*again) == written,
                    "writing the state again gives the same text");
    return 0;
}
