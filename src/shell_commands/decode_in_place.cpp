#include "src/shell_commands/decode_in_place.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace zarn::shell {
namespace {

// Puts back the Base64 text of the `written` bytes decoded so far. Every chunk before the
// current one was whole groups of alphabet symbols without padding, and such text is exactly
// what encoding its bytes gives, so the original prefix comes back unchanged.
void restore_prefix(std::span<char> text, std::size_t written) {
    const std::string encoded = encode_base64(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), written));
    std::memcpy(text.data(), encoded.data(), encoded.size());
}

Result<std::size_t> whole_text_error(std::span<char> text, std::size_t written) {
    restore_prefix(text, written);
    auto whole = ZARN_TRY(decode_base64(std::string_view(text.data(), text.size())));
    // Not reached for the inputs that send us here; kept correct all the same.
    std::memcpy(text.data(), whole.data(), whole.size());
    return whole.size();
}

}  // namespace

Result<std::size_t> decode_base64_in_place(std::span<char> text, std::size_t chunk) {
    if (chunk == 0 || chunk % 4 != 0) {
        return fail("Base64 chunk size must be a positive multiple of 4");
    }
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const std::size_t length = std::min(chunk, text.size() - at);
        const std::string_view piece(text.data() + at, length);
        const bool last = at + length == text.size();
        // Padding belongs to the very end; anywhere else the whole text decides the error.
        if (!last && piece.find('=') != std::string_view::npos) {
            return whole_text_error(text, written);
        }
        auto bytes = decode_base64(piece);
        if (!bytes) {
            return whole_text_error(text, written);
        }
        // Four symbols give at most three bytes, so the output never overtakes the input
        // still to be read: it ends at or before `at`.
        std::memmove(text.data() + written, bytes->data(), bytes->size());
        written += bytes->size();
    }
    return written;
}

}  // namespace zarn::shell
