/*
 * Draws the random bytes of the invoke key, turns them into text and compares two keys.
 */
#include "bridge/invoke_key.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/z85.hpp"

namespace zarn::bridge {

std::string invoke_key_from_bytes(std::span<const std::uint8_t, k_invoke_key_bytes> random) {
    return z85_encode(random);
}

Result<std::string> make_invoke_key() {
    std::array<std::uint8_t, k_invoke_key_bytes> random{};
    std::size_t filled = 0;
    // One getrandom call may deliver fewer bytes than asked, so the loop advances by what arrived;
    // EINTR means a signal came first, and the call is repeated.
    while (filled < random.size()) {
        const ssize_t n = getrandom(random.data() + filled, random.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("failed to draw random bytes for the invoke key: " + errno_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    std::string key = invoke_key_from_bytes(random);
    // A plain memset of a buffer that is not read again could be optimised away; this wipe is not.
    sodium_memzero(random.data(), random.size());
    return key;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) noexcept {
    // The length of the process's key is public (always 20); only the content is secret.
    if (expected.size() != given.size()) {
        return false;
    }
    // Both texts are empty here and count as equal.
    if (expected.empty()) {
        return true;
    }
    return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace zarn::bridge
