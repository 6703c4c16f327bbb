#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn::update {

/// The BLAKE2b-512 hash of a package, as the "ED" signature form signs it.
using PackageHash = std::array<std::uint8_t, 64>;

/// Incremental BLAKE2b-512 (unkeyed), so a download can hash the package while it arrives.
class PackageHasher {
public:
    PackageHasher();
    void update(std::span<const std::uint8_t> bytes);
    /// Ends the hash; the hasher must not be updated afterwards.
    [[nodiscard]] PackageHash finish();

private:
    alignas(64) std::array<std::uint8_t, 384> m_state{};
};

/// The form a signature text declares, read without verifying anything: "ED" (prehashed),
/// "Ed" (legacy), or unknown when the text cannot be read as a minisign signature.
enum class SignatureForm { prehashed, legacy, unknown };
[[nodiscard]] SignatureForm signature_form(std::string_view signature_text);

/// Verifies `package` against a minisign signature.
///
/// `signature_text` and `public_key_text` are the Base64 texts of a minisign signature file
/// and public-key file. Both forms are accepted: "Ed" (Ed25519 over the package bytes) and
/// "ED" (Ed25519 over the package's BLAKE2b-512 hash); the global signature over the
/// signature and the trusted comment is checked as well. Error texts: the Base64 decoder's,
/// "The signature {text} could not be decoded, please check if it is a valid base64 string. ..."
/// for text that is not UTF-8, "Invalid encoding in minisign data",
/// "This signature algorithm is not supported by this implementation",
/// "The signature was created with a different key than the one provided",
/// "The signature verification failed".
[[nodiscard]] Result<void> verify_package(std::span<const std::uint8_t> package,
                                          std::string_view signature_text, std::string_view public_key_text);

/// The same, with the package's BLAKE2b-512 hash already computed (by `PackageHasher`),
/// which saves a pass over the bytes for the "ED" form.
[[nodiscard]] Result<void> verify_package(std::span<const std::uint8_t> package, const PackageHash& hash,
                                          std::string_view signature_text, std::string_view public_key_text);

/// The trusted comment of a minisign signature, once its global signature (over the package
/// signature and the comment) has verified with the public key. The package itself is not
/// needed, so a feed's signature can be read before anything is downloaded. The error texts
/// are those of `verify_package`.
[[nodiscard]] Result<std::string> verified_trusted_comment(std::string_view signature_text,
                                                           std::string_view public_key_text);

}  // namespace zarn::update
