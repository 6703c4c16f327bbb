/*
 * Checks the verification of signed packages against signatures made by the minisign tool. The
 * suite setup makes two key pairs, one package and three signature files once, and the tests share
 * them read-only. A signature or key file travels as one Base64 string around a short text, so the
 * helpers unwrap it, split it into lines, change one line and wrap it again. Accepted inputs come
 * first, then changed packages and malformed texts, where the exact error message is compared as
 * well as the refusal.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "tests/update/files_support.hpp"

namespace {

using zarn::test::SignatureForm;

// Base64 that does not decode gives an empty string, which split_lines turns into no lines at all,
// so a caller that indexes the lines needs well-formed input.
std::string decoded_text(const std::string& base64) {
    const auto bytes = zarn::decode_base64(base64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string as_base64(std::string_view text) {
    return zarn::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A final newline adds no empty last line: "a\nb\n" gives "a" and "b", and so does "a\nb".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // Without this break the next start would be npos + 1, which wraps to 0, and the loop
        // would never end.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// The ending follows the last line too, so splitting and joining with the default ending gives
// back a text that ended in a newline.
std::string join_lines(const std::vector<std::string>& lines, std::string_view ending = "\n") {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += ending;
    }
    return out;
}

// One key pair, a second one, a package and its signatures, made once with the real tool.
class Minisign : public testing::Test {
protected:
    // Runs once before the first test of the suite. The directory comes first because the keys and
    // the package file are written into it, and the keys must exist before anything is signed.
    static void SetUpTestSuite() {
        s_dir = new zarn::test::ScratchDir;
        s_key = new zarn::test::MinisignKey(zarn::test::make_minisign_key(s_dir->path(), "main"));
        s_other = new zarn::test::MinisignKey(zarn::test::make_minisign_key(s_dir->path(), "other"));
        s_package = new std::vector<std::uint8_t>();
        for (int i = 0; i < 100000; ++i) {
            // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes:
            // index 0 gives 0, while index 256 gives 1792 + 1 = 1793, which is 1 after the cast.
            s_package->push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
        }
        const auto file = s_dir->path() / "package.AppImage";
        zarn::test::write_bytes(file, *s_package);
        // All three signatures cover the same file, so a test that swaps one for another changes
        // only the form or the key.
        s_prehashed = new std::string(zarn::test::sign_file(*s_key, file, SignatureForm::prehashed));
        s_legacy = new std::string(zarn::test::sign_file(*s_key, file, SignatureForm::legacy));
        s_by_other = new std::string(zarn::test::sign_file(*s_other, file, SignatureForm::prehashed));
    }
    // Frees in the reverse order of creation, so the directory goes after everything that was made
    // in it.
    static void TearDownTestSuite() {
        delete s_by_other;
        delete s_legacy;
        delete s_prehashed;
        delete s_package;
        delete s_other;
        delete s_key;
        delete s_dir;
    }

    static zarn::Result<void> verify(const std::string& signature) {
        return zarn::update::verify_package(*s_package, signature, s_key->public_key_base64);
    }

    // The prehashed signature file with one of its lines replaced.
    static std::string with_line(std::size_t index, const std::string& line) {
        // Indexes count from 0: untrusted comment, signature, trusted comment, global signature.
        // The at() call throws when the line does not exist, so a bad index cannot pass unnoticed.
        auto lines = split_lines(decoded_text(*s_prehashed));
        lines.at(index) = line;
        return as_base64(join_lines(lines));
    }

    static inline zarn::test::ScratchDir* s_dir = nullptr;
    static inline zarn::test::MinisignKey* s_key = nullptr;
    static inline zarn::test::MinisignKey* s_other = nullptr;
    static inline std::vector<std::uint8_t>* s_package = nullptr;
    static inline std::string* s_prehashed = nullptr;
    static inline std::string* s_legacy = nullptr;
    static inline std::string* s_by_other = nullptr;
};

TEST_F(Minisign, AcceptsBothForms) {
    // The error text is streamed only when the expectation fails, so error() is not called on a
    // result that holds success.
    const auto prehashed = verify(*s_prehashed);
    EXPECT_TRUE(prehashed.has_value()) << prehashed.error().message;
    const auto legacy = verify(*s_legacy);
    EXPECT_TRUE(legacy.has_value()) << legacy.error().message;
    // The files really are of the two forms.
    EXPECT_EQ(zarn::decode_base64(split_lines(decoded_text(*s_prehashed))[1])->at(1), 'D');
    EXPECT_EQ(zarn::decode_base64(split_lines(decoded_text(*s_legacy))[1])->at(1), 'd');
}

TEST_F(Minisign, SignatureFormIsReadWithoutVerifying) {
    using zarn::update::SignatureForm;
    // The using declaration above hides the test helper's enum of the same name inside this body,
    // so these values belong to the updater.
    EXPECT_EQ(zarn::update::signature_form(*s_prehashed), SignatureForm::prehashed);
    EXPECT_EQ(zarn::update::signature_form(*s_legacy), SignatureForm::legacy);
    EXPECT_EQ(zarn::update::signature_form("not base64"), SignatureForm::unknown);
    EXPECT_EQ(zarn::update::signature_form(as_base64("untrusted comment: only one line\n")),
              SignatureForm::unknown);
    // The replacement line decodes to just the two letters "Ed". A valid form tag is not enough; a
    // line too short for a signature is still unknown.
    EXPECT_EQ(zarn::update::signature_form(with_line(1, "RWQ=")), SignatureForm::unknown);
}

TEST_F(Minisign, AcceptsAHashComputedWhileDownloading) {
    zarn::update::PackageHasher hasher;
    const std::span<const std::uint8_t> all(*s_package);
    // Feeds 1000 bytes and then the other 99000, so the hash must not depend on how a download is
    // cut into pieces.
    hasher.update(all.first(1000));
    hasher.update(all.subspan(1000));
    const auto hash = hasher.finish();
    const auto result =
        zarn::update::verify_package(*s_package, hash, *s_prehashed, s_key->public_key_base64);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    // Flips one bit in a copy of the hash while the package stays intact. A refusal therefore
    // shows that the verifier relies on the hash it was handed.
    auto wrong = hash;
    wrong[0] ^= 1;
    const auto refused =
        zarn::update::verify_package(*s_package, wrong, *s_prehashed, s_key->public_key_base64);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "The signature verification failed");
}

TEST_F(Minisign, AcceptsCarriageReturnLineEndings) {
    // Only the line endings inside the decoded text change. A carriage return kept by the parser
    // would become part of the trusted comment, which the global signature covers.
    const auto crlf = as_base64(join_lines(split_lines(decoded_text(*s_prehashed)), "\r\n"));
    const auto result = verify(crlf);
    EXPECT_TRUE(result.has_value()) << result.error().message;
}

TEST_F(Minisign, AnotherKeyGivesTheKeyIdText) {
    // This signature is valid for the same package, so only the key differs, and the caller gets
    // its own message instead of the general verification failure.
    const auto result = verify(*s_by_other);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, OneChangedByteFailsBothForms) {
    for (const std::string* signature : {s_prehashed, s_legacy}) {
        // First, middle and last byte: offsets 0, 50000 and 99999, each tried with both signature
        // forms.
        for (const std::size_t offset : {std::size_t{0}, s_package->size() / 2, s_package->size() - 1}) {
            auto changed = *s_package;
            changed[offset] ^= 0x01;
            const auto result = zarn::update::verify_package(changed, *signature, s_key->public_key_base64);
            ASSERT_FALSE(result.has_value()) << "offset " << offset;
            EXPECT_EQ(result.error().message, "The signature verification failed");
        }
    }
}

TEST_F(Minisign, MalformedTextsGiveTheirTexts) {
    const std::string& key = s_key->public_key_base64;
    const auto lines = split_lines(decoded_text(*s_prehashed));
    // The results are dereferenced unchecked, which relies on the setup having produced
    // well-formed files.
    const auto signature_bytes = *zarn::decode_base64(lines[1]);
    const auto key_lines = split_lines(decoded_text(key));
    const auto key_bytes = *zarn::decode_base64(key_lines[1]);

    // Replaces the second letter of the two-letter algorithm tag and leaves the rest alone. The
    // bytes are taken by value, so the originals stay usable for later cases.
    auto retagged = [&](std::vector<std::uint8_t> bytes, char second) {
        bytes[1] = static_cast<std::uint8_t>(second);
        return zarn::encode_base64(bytes);
    };
    auto shortened = [](std::vector<std::uint8_t> bytes) {
        bytes.pop_back();
        return zarn::encode_base64(bytes);
    };
    auto key_with_line = [&](const std::string& line) {
        auto changed = key_lines;
        changed[1] = line;
        return as_base64(join_lines(changed));
    };
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so this passes the Base64 step and fails when
    // the result is read as text.
    const std::string not_utf8 = as_base64("untrusted comment: x\n\xff\xfe\n");
    const std::string second_sentence =
        " The signature must be the whole contents of the .sig file made when the package was "
        "signed, given as one Base64 string.";

    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        std::string expected;
    };
    // Each row spoils either the signature or the key and keeps the other valid, so the message
    // can be traced to one cause. In the first row, symbol 32 is the space in "not base64!", at
    // offset 3 counted from 0. In the last row the package signature still fits, and it is the
    // global signature over the trusted comment that no longer does.
    const std::vector<Case> cases = {
        {"signature not base64", "not base64!", key, "Invalid symbol 32, offset 3."},
        {"key not base64", *s_prehashed, key.substr(0, key.size() - 1), "Invalid padding"},
        {"signature not utf8", not_utf8, key,
         "The signature " + not_utf8 + " could not be decoded, please check if it is a valid base64 string." +
             second_sentence},
        {"key not utf8", *s_prehashed, not_utf8,
         "The signature " + not_utf8 + " could not be decoded, please check if it is a valid base64 string." +
             second_sentence},
        {"key line too short", *s_prehashed, key_with_line(shortened(key_bytes)),
         "Invalid encoding in minisign data"},
        {"key line not base64", *s_prehashed, key_with_line("RW*"), "Invalid encoding in minisign data"},
        {"key with one line", *s_prehashed, as_base64(key_lines[0] + "\n"),
         "Invalid encoding in minisign data"},
        {"key of another algorithm", *s_prehashed, key_with_line(retagged(key_bytes, 'x')),
         "This signature algorithm is not supported by this implementation"},
        {"signature line too short", with_line(1, shortened(signature_bytes)), key,
         "Invalid encoding in minisign data"},
        {"global signature too short", with_line(3, shortened(*zarn::decode_base64(lines[3]))), key,
         "Invalid encoding in minisign data"},
        {"no trusted comment prefix", with_line(2, "trusted comment:x"), key,
         "Invalid encoding in minisign data"},
        {"three lines", as_base64(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"), key,
         "Invalid encoding in minisign data"},
        {"empty signature", "", key, "Invalid encoding in minisign data"},
        {"signature of another algorithm", with_line(1, retagged(signature_bytes, 'x')), key,
         "This signature algorithm is not supported by this implementation"},
        // Changing the form letter makes the package check fail: "Ed" checks the raw bytes.
        {"form letter changed", with_line(1, retagged(signature_bytes, 'd')), key,
         "The signature verification failed"},
        {"trusted comment changed", with_line(2, lines[2] + "!"), key, "The signature verification failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = zarn::update::verify_package(*s_package, c.signature, c.key);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.expected);
    }
}

}  // namespace
