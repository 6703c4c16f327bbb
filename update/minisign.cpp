/*
 * Checks Ed25519 signatures in the minisign text format, over a package and over the signature's
 * own trusted comment. The verifying functions first decode both Base64 texts into lines and match
 * the signature to the key, and only then run any cryptography. The signature's tag decides
 * whether the package bytes or their BLAKE2b hash are checked, and the global signature must hold
 * as well. The hash can come from a hasher fed piece by piece, or is computed here from the whole
 * package.
 */
#include "update/minisign.hpp"

#include <glib.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace zarn::update {
namespace {

// The hasher keeps its state as plain bytes in the header. These checks stop the build if
// libsodium's state outgrows that storage or its alignment, on which the casts below rely.
static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

constexpr std::size_t k_tag_size = 2;
constexpr std::size_t k_key_id_size = 8;
// A key line and a signature line share one layout: tag, key id, then the raw value. That makes 2
// + 8 + 32 = 42 bytes for a key and 2 + 8 + 64 = 74 for a signature.
constexpr std::size_t k_public_key_size = k_tag_size + k_key_id_size + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t k_signature_size = k_tag_size + k_key_id_size + crypto_sign_BYTES;
// The prefix, with its final space, is cut off before the comment is verified, so it is not part
// of the signed bytes.
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

std::unexpected<Error> invalid_encoding() {
    return fail("Invalid encoding in minisign data");
}

std::unexpected<Error> verification_failed() {
    return fail("The signature verification failed");
}

void ensure_sodium() {
    // sodium_init is safe to call from several threads and more than once. It fails only
    // without an entropy source, which hashing and signature checks do not need.
    [[maybe_unused]] const int status = sodium_init();
}

// A minisign file, read from its Base64 text: the decoded text split into lines, each line
// without its line feed or carriage return plus line feed.
Result<std::vector<std::string>> decode_file(std::string_view base64_text) {
    auto bytes = ZARN_TRY(decode_base64(base64_text));
    const auto* data = reinterpret_cast<const gchar*>(bytes.data());
    // This check also refuses an embedded NUL. The message quotes the Base64 text as given, not
    // the decoded bytes, which may not be printable.
    if (!g_utf8_validate_len(data, bytes.size(), nullptr)) {
        std::string message = "The signature ";
        message += base64_text;
        message +=
            " could not be decoded, please check if it is a valid base64 string. The signature "
            "must be the whole contents of the .sig file made when the package was signed, "
            "given as one Base64 string.";
        return fail(std::move(message));
    }
    std::vector<std::string> lines;
    std::string_view text(data, bytes.size());
    // Empty lines in the middle are kept, because callers pick lines by position. A final line
    // feed adds no extra line: "a\nb\n" and "a\nb" both give two.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        // Must stop here: `npos + 1` wraps to 0, so nothing would be removed and the loop would
        // not end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// One Base64 line of a minisign file that must decode to exactly `size` bytes.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
    auto bytes = decode_base64(line);
    // The exact size is what lets later code read the tag, key id and raw value without further
    // bounds checks.
    if (!bytes || bytes->size() != size) {
        return invalid_encoding();
    }
    return bytes;
}

// Needs at least two bytes, which `decode_line` has ensured for its callers.
bool supported_tag(const std::vector<std::uint8_t>& bytes) {
    return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D');
}

// A signature file and the public key it is checked with, read and matched: both parse,
// both algorithms are supported and the key ids agree.
struct SignatureAndKey {
    // Key and signature keep their tag and key id in front; the accessors below skip those ten
    // bytes. The global signature has neither and is used whole.
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> global_signature;
    std::string trusted_comment;

    [[nodiscard]] const std::uint8_t* public_key() const { return key.data() + k_tag_size + k_key_id_size; }
    [[nodiscard]] const std::uint8_t* raw_signature() const {
        return signature.data() + k_tag_size + k_key_id_size;
    }
};

Result<SignatureAndKey> read_signature_and_key(std::string_view signature_text,
                                               std::string_view public_key_text) {
    ensure_sodium();
    auto key_lines = ZARN_TRY(decode_file(public_key_text));
    auto signature_lines = ZARN_TRY(decode_file(signature_text));

    // The key is on the second line; the first is not examined, and lines after the second are
    // ignored.
    if (key_lines.size() < 2) {
        return invalid_encoding();
    }
    SignatureAndKey read;
    read.key = ZARN_TRY(decode_line(key_lines[1], k_public_key_size));
    if (!supported_tag(read.key)) {
        return fail("This signature algorithm is not supported by this implementation");
    }

    const std::vector<std::string>& lines = signature_lines;
    // The second line holds the signature, the third the trusted comment and the fourth the global
    // signature. The first line is neither checked nor signed.
    if (lines.size() < 4 || !lines[2].starts_with(k_trusted_prefix)) {
        return invalid_encoding();
    }
    read.signature = ZARN_TRY(decode_line(lines[1], k_signature_size));
    read.global_signature = ZARN_TRY(decode_line(lines[3], crypto_sign_BYTES));
    if (!supported_tag(read.signature)) {
        return fail("This signature algorithm is not supported by this implementation");
    }
    // Comparing ids gives a wrong key its own error. It proves nothing by itself; the proof is
    // left to the signature checks.
    if (std::memcmp(read.signature.data() + k_tag_size, read.key.data() + k_tag_size, k_key_id_size) != 0) {
        return fail("The signature was created with a different key than the one provided");
    }
    read.trusted_comment = lines[2].substr(k_trusted_prefix.size());
    return read;
}

// The global signature covers the package signature and the trusted comment.
Result<void> verify_global(const SignatureAndKey& read) {
    // The signed message is the 64 raw signature bytes, without tag or key id, followed directly
    // by the comment.
    std::vector<std::uint8_t> global_message(read.raw_signature(), read.raw_signature() + crypto_sign_BYTES);
    global_message.insert(global_message.end(), read.trusted_comment.begin(), read.trusted_comment.end());
    if (crypto_sign_verify_detached(read.global_signature.data(), global_message.data(),
                                    global_message.size(), read.public_key()) != 0) {
        return verification_failed();
    }
    return {};
}

// A null `known_hash` means the hash is computed here if needed. A given hash is taken as it is,
// so the caller must ensure that it belongs to `package`. The legacy form ignores it and reads the
// package bytes, so those must be complete either way.
Result<void> verify(std::span<const std::uint8_t> package, const PackageHash* known_hash,
                    std::string_view signature_text, std::string_view public_key_text) {
    const auto read = ZARN_TRY(read_signature_and_key(signature_text, public_key_text));
    const bool prehashed = read.signature[1] == 'D';
    int verdict = 0;
    if (prehashed) {
        PackageHash hash{};
        if (known_hash != nullptr) {
            hash = *known_hash;
        } else {
            PackageHasher hasher;
            hasher.update(package);
            hash = hasher.finish();
        }
        verdict =
            crypto_sign_verify_detached(read.raw_signature(), hash.data(), hash.size(), read.public_key());
    } else {
        verdict = crypto_sign_verify_detached(read.raw_signature(), package.data(), package.size(),
                                              read.public_key());
    }
    if (verdict != 0) {
        return verification_failed();
    }
    // A valid package signature is not enough: an altered trusted comment still fails here.
    return verify_global(read);
}

}  // namespace

PackageHasher::PackageHasher() {
    ensure_sodium();
    auto* state = reinterpret_cast<crypto_generichash_state*>(m_state.data());
    // BLAKE2b mixes the output length into its result, so this length must equal the `hash.size()`
    // passed in `finish`.
    crypto_generichash_init(state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Where the input is split does not matter, only the order of the bytes.
void PackageHasher::update(std::span<const std::uint8_t> bytes) {
    auto* state = reinterpret_cast<crypto_generichash_state*>(m_state.data());
    crypto_generichash_update(state, bytes.data(), bytes.size());
}

PackageHash PackageHasher::finish() {
    auto* state = reinterpret_cast<crypto_generichash_state*>(m_state.data());
    PackageHash hash{};
    crypto_generichash_final(state, hash.data(), hash.size());
    return hash;
}

// Looks at less than verification does: no key, trusted comment or global signature is needed. A
// known form can therefore still fail to verify.
SignatureForm signature_form(std::string_view signature_text) {
    auto lines = decode_file(signature_text);
    if (!lines || lines->size() < 2) {
        return SignatureForm::unknown;
    }
    auto signature = decode_line((*lines)[1], k_signature_size);
    if (!signature || !supported_tag(*signature)) {
        return SignatureForm::unknown;
    }
    return (*signature)[1] == 'D' ? SignatureForm::prehashed : SignatureForm::legacy;
}

Result<void> verify_package(std::span<const std::uint8_t> package, std::string_view signature_text,
                            std::string_view public_key_text) {
    return verify(package, nullptr, signature_text, public_key_text);
}

Result<std::string> verified_trusted_comment(std::string_view signature_text,
                                             std::string_view public_key_text) {
    const auto read = ZARN_TRY(read_signature_and_key(signature_text, public_key_text));
    // The comment is returned only after this succeeds. The package signature is merely part of
    // the message here and is not itself checked against a package.
    ZARN_TRY(verify_global(read));
    return read.trusted_comment;
}

Result<void> verify_package(std::span<const std::uint8_t> package, const PackageHash& hash,
                            std::string_view signature_text, std::string_view public_key_text) {
    return verify(package, &hash, signature_text, public_key_text);
}

}  // namespace zarn::update
