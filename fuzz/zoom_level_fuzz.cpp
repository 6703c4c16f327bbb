// The zoom file's text: a level that parses is finite and within the zoom steps' range, and
// its written form reads back as the same level. Any other text is no level, without a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "desktop/shortcuts.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto level = zarn::desktop::parse_zoom_level(zarn::fuzz::as_text(data, size));
    if (!level) {
        return 0;
    }
    const auto& steps = zarn::desktop::k_zoom_steps;
    ZARN_FUZZ_CHECK(std::isfinite(*level), "a level is finite");
    ZARN_FUZZ_CHECK(*level >= steps.front() - 1e-6 && *level <= steps.back() + 1e-6,
                    "a level lies within the zoom steps");
    const auto again = zarn::desktop::parse_zoom_level(zarn::desktop::format_zoom_level(*level));
    ZARN_FUZZ_CHECK(again && *again == *level, "the written form reads back as the same level");
    return 0;
}
