#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property that does not hold is a finding: print what was expected and stop the run, so
// libFuzzer saves the input as a crash file.
#define ZARN_FUZZ_CHECK(condition, what)                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, (what)); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

namespace zarn::fuzz {

// The fuzzer's bytes as text; our parsers take arbitrary bytes, not only UTF-8.
inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zarn::fuzz
