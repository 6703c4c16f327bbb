// minisign public-key and signature readers together with verification. Nothing crashes, every
// refusal is one of the verifier's texts, and random data never verifies: a package verifies
// against the fixed key below only when it is exactly the package that key signed, and any
// triple that does verify stops verifying once its package changes by one byte.
//
// Input: a mode byte, then
//   '0': <signature Base64 text> NUL <public key Base64 text> NUL <package>
//   '1': <signature file> NUL <public key file> NUL <package>, Base64-encoded here, so the
//        fuzzer reaches the line readers without having to produce valid Base64 first
//   '2': <package>, checked against real signatures (both forms) made by the key below
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "fuzz/check.hpp"
#include "update/minisign.hpp"

namespace {

// Made with `minisign -G -W`, then `minisign -S` (prehashed) and `minisign -S -l` (legacy) over
// the package text, with the trusted comment "fuzz seed".
constexpr std::string_view k_public_key_file =
    "untrusted comment: minisign public key 6F1DE56888C8419E\n"
    "RWSeQciIaOUdb7vGteceGVV4tD2fpGy3F2bnFJ6W3Krmb/dfrL9wPFSm\n";
constexpr std::string_view k_prehashed_signature_file =
    "untrusted comment: signature from minisign secret key\n"
    "RUSeQciIaOUdbzz5v0oxh2u1KTw2UTSYru1h6PKbK90cH3+Q8pVuxyAc8JmdgQN3VGYcVPEG5F8dCuK0yBMBUDQvbZ4VPrleIwg=\n"
    "trusted comment: fuzz seed\n"
    "rK/9fQTFuAsueQDse++x8EN0qfvfIse72y4ejz0Su2FvV/RyvYln5La23wYKvDQ8g7PDxPj3VgssuMQgRAktDw==\n";
constexpr std::string_view k_legacy_signature_file =
    "untrusted comment: signature from minisign secret key\n"
    "RWSeQciIaOUdbwK5RzHeCXgcKz8rUjJG7+jL12JTYSf+QuE7f9Fqjw2oQjS0ceHDlWbr/raj48gaFV8zcu/Aoef4/If1EasVcAw=\n"
    "trusted comment: fuzz seed\n"
    "21ViLgYKW1gM6W1V6pNByob+qt/PeDxw+U8tR1l6pjO485i5m/wVKUP3yXhExPHbRlCTYagYMEvI8DNiNdgMBg==\n";
constexpr std::string_view k_signed_package = "zarn fuzz package\n";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64_of(std::string_view text) {
    return zarn::encode_base64(as_bytes(text));
}

bool is_verifier_text(const std::string& message) {
    static constexpr std::string_view k_texts[] = {
        "Invalid encoding in minisign data",
        "This signature algorithm is not supported by this implementation",
        "The signature was created with a different key than the one provided",
        "The signature verification failed",
        "Invalid padding",
    };
    for (const std::string_view text : k_texts) {
        if (message == text) {
            return true;
        }
    }
    return message.starts_with("Invalid symbol ") || message.starts_with("Invalid last symbol ") ||
           message.starts_with("Invalid input length: ") ||
           (message.starts_with("The signature ") &&
            message.find(" could not be decoded, please check if it is a valid base64 string.") !=
                std::string::npos);
}

zarn::Result<void> verify_both_ways(std::span<const std::uint8_t> package, std::string_view signature,
                                    std::string_view key) {
    auto plain = zarn::update::verify_package(package, signature, key);
    zarn::update::PackageHasher hasher;
    hasher.update(package);
    const auto hash = hasher.finish();
    const auto with_hash = zarn::update::verify_package(package, hash, signature, key);
    ZARN_FUZZ_CHECK(plain.has_value() == with_hash.has_value() &&
                        (plain.has_value() || plain.error().message == with_hash.error().message),
                    "a precomputed hash gives the same verdict");
    if (!plain) {
        ZARN_FUZZ_CHECK(is_verifier_text(plain.error().message), "a refusal is one of the verifier's texts");
    }
    return plain;
}

void check_changed_package_fails(std::span<const std::uint8_t> package, std::string_view signature,
                                 std::string_view key) {
    std::vector<std::uint8_t> changed(package.begin(), package.end());
    if (changed.empty()) {
        changed.push_back(0);
    } else {
        changed.back() ^= 0x01;
    }
    ZARN_FUZZ_CHECK(!verify_both_ways(changed, signature, key).has_value(),
                    "a changed package never verifies");
}

// Splits "<a> NUL <b> NUL <rest>"; false when there are fewer than two NUL bytes.
bool split_three(std::string_view input, std::string_view& a, std::string_view& b, std::string_view& rest) {
    const std::size_t first = input.find('\0');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t second = input.find('\0', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    a = input.substr(0, first);
    b = input.substr(first + 1, second - first - 1);
    rest = input.substr(second + 1);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int mode = data[0] % 3;
    const std::string_view input = zarn::fuzz::as_text(data + 1, size - 1);

    if (mode == 2) {
        const bool is_signed_package = input == k_signed_package;
        const std::string key = base64_of(k_public_key_file);
        for (const std::string_view file : {k_prehashed_signature_file, k_legacy_signature_file}) {
            const auto verdict = verify_both_ways(as_bytes(input), base64_of(file), key);
            ZARN_FUZZ_CHECK(verdict.has_value() == is_signed_package,
                            "only the signed package verifies against the real signature");
            if (!verdict) {
                ZARN_FUZZ_CHECK(verdict.error().message == "The signature verification failed",
                                "another package fails verification");
            }
        }
        return 0;
    }

    std::string_view signature;
    std::string_view key;
    std::string_view package;
    if (!split_three(input, signature, key, package)) {
        return 0;
    }
    std::string signature_text(signature);
    std::string key_text(key);
    if (mode == 1) {
        signature_text = base64_of(signature);
        key_text = base64_of(key);
    }
    if (verify_both_ways(as_bytes(package), signature_text, key_text)) {
        check_changed_package_fails(as_bytes(package), signature_text, key_text);
    }
    return 0;
}
