// Semantic versions: a text that parses prints back as exactly that text (the parser accepts
// only the normal form) and reparses to an equal value; a refusal names the text. The input
// is two versions, split at the first newline, so the two orderings are checked as well:
// antisymmetric, build identifiers ignored by precedence, and equality only for equal fields.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/semver.hpp"
#include "fuzz/check.hpp"

namespace {

std::strong_ordering reversed(std::strong_ordering order) {
    return 0 <=> order;
}

std::optional<zarn::SemVer> parse_and_check(std::string_view text) {
    auto version = zarn::parse_semver(text);
    if (!version) {
        const std::string prefix = "invalid semantic version \"" + std::string(text) + "\": ";
        ZARN_FUZZ_CHECK(
            version.error().message.starts_with(prefix) && version.error().message.size() > prefix.size(),
            "a refusal names the text and the reason");
        return std::nullopt;
    }
    const std::string printed = version->to_string();
    ZARN_FUZZ_CHECK(printed == text, "a version that parses prints back to the same text");
    const auto again = zarn::parse_semver(printed);
    ZARN_FUZZ_CHECK(again.has_value() && *again == *version, "the printed form parses to an equal version");
    return *version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = zarn::fuzz::as_text(data, size);
    const std::size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);
    const std::string_view second = newline == std::string_view::npos ? first : input.substr(newline + 1);

    const auto a = parse_and_check(first);
    const auto b = newline == std::string_view::npos ? a : parse_and_check(second);
    if (!a || !b) {
        return 0;
    }
    const auto precedence = zarn::compare_precedence(*a, *b);
    ZARN_FUZZ_CHECK(zarn::compare_precedence(*b, *a) == reversed(precedence), "precedence is antisymmetric");
    const auto full = zarn::compare_with_build(*a, *b);
    ZARN_FUZZ_CHECK(zarn::compare_with_build(*b, *a) == reversed(full), "build ordering is antisymmetric");
    ZARN_FUZZ_CHECK((full == 0) == (*a == *b), "build ordering is equal only for equal versions");
    ZARN_FUZZ_CHECK(precedence == 0 || full == precedence, "build identifiers only break precedence ties");

    zarn::SemVer without_build_a = *a;
    zarn::SemVer without_build_b = *b;
    without_build_a.build.clear();
    without_build_b.build.clear();
    ZARN_FUZZ_CHECK(zarn::compare_precedence(without_build_a, without_build_b) == precedence,
                    "precedence ignores build identifiers");
    return 0;
}
