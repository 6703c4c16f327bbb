// The in-place Base64 decoder that save_file runs over the page's text must agree with the
// strict decoder on every input: the same bytes, or the same error text with the text given
// back unchanged, whatever chunk size it works with. The first input byte picks the chunk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz/check.hpp"
#include "src/shell_commands/decode_in_place.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 4 * (1 + data[0] % 16);
    const std::string_view original = zarn::fuzz::as_text(data + 1, size - 1);
    std::string text(original);

    const auto whole = zarn::decode_base64(original);
    const auto in_place = zarn::shell::decode_base64_in_place(std::span(text.data(), text.size()), chunk);
    ZARN_FUZZ_CHECK(whole.has_value() == in_place.has_value(), "both decoders accept the same texts");
    if (!whole) {
        ZARN_FUZZ_CHECK(in_place.error().message == whole.error().message,
                        "both decoders give the same error text");
        ZARN_FUZZ_CHECK(text == original, "a refused text is given back unchanged");
        return 0;
    }
    ZARN_FUZZ_CHECK(*in_place == whole->size(), "the decoded length is the strict decoder's");
    ZARN_FUZZ_CHECK(std::string_view(text.data(), *in_place) ==
                        std::string_view(reinterpret_cast<const char*>(whole->data()), whole->size()),
                    "the decoded bytes are the strict decoder's");
    return 0;
}
