// Z85, percent-decoding, visible-ASCII, decimal u32 and the JSON helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_util.hpp"
#include "base/url.hpp"
#include "base/z85.hpp"
#include "tests/support/z85_decode.hpp"

namespace {

TEST(Z85, EncodesTheReferenceVector) {
    // The test vector of the ZeroMQ Z85 definition.
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    // Z85 reads four bytes as one big-endian 32-bit number and writes it as five base-85 digits,
    // so 8 bytes give 10 characters.
    EXPECT_EQ(zarn::z85_encode(bytes), "HelloWorld");
    auto decoded = zarn::test::z85_decode("HelloWorld");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counts down from 255 to 0, so the 64 groups together contain each byte value once.
        bytes[i] = static_cast<std::uint8_t>(255 - i);
    }
    const std::string text = zarn::z85_encode(bytes);
    // 256 bytes are 64 groups of four, and 64 times 5 is 320.
    EXPECT_EQ(text.size(), 320u);
    auto decoded = zarn::test::z85_decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
}

TEST(Z85, EdgeGroups) {
    const std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
    const std::array<std::uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(zarn::z85_encode(zero), "00000");
    // This is the largest group, 4294967295. The next text, "%nSc1", is one more than 32 bits can
    // hold and is refused further down.
    EXPECT_EQ(zarn::z85_encode(ones), "%nSc0");
    // A length that is not a multiple of four gives an empty string, without padding, so an empty
    // result can also mean input that does not fit.
    EXPECT_EQ(zarn::z85_encode(std::array<std::uint8_t, 3>{1, 2, 3}), "");
}

struct Z85Refusal {
    std::string text;
    std::string error;
};

TEST(Z85, RefusesBadText) {
    // Length is judged before characters: "Hello Wor" holds a space, which is outside the
    // alphabet, yet its error names the length.
    const std::vector<Z85Refusal> cases = {
        {"Hell", "Z85 text length 4 is not a multiple of 5"},
        {"Hello Wor", "Z85 text length 9 is not a multiple of 5"},
        {"Hel\"o", "invalid Z85 character 0x22 at offset 3"},
        {"%nSc1", "Z85 group at offset 0 exceeds 32 bits"},
    };
    for (const auto& c : cases) {
        auto decoded = zarn::test::z85_decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().message, c.error) << c.text;
    }
}

struct DecodeCase {
    std::string input;
    std::string expected;
};

TEST(PercentDecode, DecodesAndRepairs) {
    // Malformed escapes such as "%zz" and a final "%4" stay as written, and "+" is not turned into
    // a space. The number of replacement characters follows the UTF-8 structure: E2 82 is a valid
    // start cut short and gives one, while in ED A0 80 the A0 may not follow ED, so all three
    // bytes are replaced separately.
    const std::vector<DecodeCase> cases = {
        {"plugin%3Aapp%7Cversion", "plugin:app|version"},
        {"plugin%3adialog%7cmessage", "plugin:dialog|message"},
        {"print_page", "print_page"},
        {"", ""},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"a%20b+c", "a b+c"},
        {"%C3%A9", "\xC3\xA9"},
        // Invalid UTF-8: a lone continuation byte, a truncated sequence, an overlong form and
        // a surrogate each become replacement characters.
        {"%80", "\xEF\xBF\xBD"},
        {"x%E2%82", "x\xEF\xBF\xBD"},
        {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%FF%41",
         "\xEF\xBF\xBD"
         "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zarn::percent_decode_lossy(c.input), c.expected) << c.input;
    }
}

TEST(VisibleAscii, RangeAndTab) {
    // Space (0x20) and "~" (0x7E) are the two ends of the accepted range. AllowTab::yes adds the
    // tab and nothing else tested here: line feed, 0x1F, 0x7F and UTF-8 bytes stay refused.
    EXPECT_TRUE(zarn::is_visible_ascii(" ~abc"));
    EXPECT_TRUE(zarn::is_visible_ascii(""));
    EXPECT_FALSE(zarn::is_visible_ascii("a\tb"));
    EXPECT_TRUE(zarn::is_visible_ascii("a\tb", zarn::AllowTab::yes));
    EXPECT_FALSE(zarn::is_visible_ascii("a\x7F", zarn::AllowTab::yes));
    EXPECT_FALSE(zarn::is_visible_ascii("a\x1F", zarn::AllowTab::yes));
    EXPECT_FALSE(zarn::is_visible_ascii("\xC3\xA9", zarn::AllowTab::yes));
    EXPECT_FALSE(zarn::is_visible_ascii("a\nb", zarn::AllowTab::yes));
}

struct U32Case {
    std::string text;
    std::optional<std::uint32_t> value;
};

TEST(DecimalU32, AcceptsPlusRefusesTheRest) {
    // 4294967295 is the largest 32-bit value; one more must be refused, not wrapped to 0. The row
    // of twenty nines does not even fit in 64 bits. One leading "+" and leading zeros are
    // accepted, spaces on either side are not.
    const std::vector<U32Case> cases = {
        {"7", 7},
        {"+7", 7},
        {"007", 7},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"-7", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"++7", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zarn::parse_decimal_u32(c.text), c.value) << "'" << c.text << "'";
    }
}

TEST(AbsoluteUrl, ParsesOriginsAndRefusesNull) {
    auto https = zarn::parse_absolute_url("https://App.Zarn.example");
    ASSERT_TRUE(https.has_value());
    EXPECT_EQ(https->scheme, "https");
    EXPECT_EQ(https->host, "app.zarn.example");
    // -1 means the URL names no port; the https default is not filled in.
    EXPECT_EQ(https->port, -1);
    auto local = zarn::parse_absolute_url("shell://localhost");
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->scheme, "shell");
    EXPECT_EQ(local->host, "localhost");
    auto port = zarn::parse_absolute_url("http://localhost:47300/x?y#z");
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->port, 47300);
    EXPECT_EQ(port->path, "/x");
    // Query and fragment come without their "?" and "#".
    EXPECT_EQ(port->query, "y");
    EXPECT_EQ(port->fragment, "z");
    // Browsers write an opaque origin as the word "null". It has no scheme, so it is not an
    // absolute URL.
    EXPECT_FALSE(zarn::parse_absolute_url("null").has_value());
    EXPECT_FALSE(zarn::parse_absolute_url("/relative").has_value());
    EXPECT_FALSE(zarn::parse_absolute_url("").has_value());
}

TEST(JsonUtil, ParseErrorsNameTheOffset) {
    auto bad = zarn::parse_json("{\"a\": }");
    ASSERT_FALSE(bad.has_value());
    // Only this fragment is checked, which leaves the rest of the wording free to change.
    EXPECT_NE(bad.error().message.find("at offset"), std::string::npos) << bad.error().message;
    auto incomplete = zarn::parse_json("[1,");
    ASSERT_FALSE(incomplete.has_value());
    auto good = zarn::parse_json("{\"a\":[1,2]}");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(zarn::to_json(*good), "{\"a\":[1,2]}");
}

TEST(JsonUtil, DescribesValuesForDecoderMessages) {
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer and not exact as a
    // double, so its digits survive only if it is held as unsigned.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "null"},
        {"true", "boolean true"},
        {"-3", "integer -3"},
        {"18446744073709551615", "integer 18446744073709551615"},
        {"1.5", "floating point 1.5"},
        {"\"abc\"", "string \"abc\""},
        {"[1]", "array"},
        {"{}", "object"},
    };
    for (const auto& [json, description] : cases) {
        auto value = zarn::parse_json(json);
        ASSERT_TRUE(value.has_value()) << json;
        EXPECT_EQ(zarn::describe_json_value(*value), description) << json;
    }
    auto value = zarn::parse_json("7");
    ASSERT_TRUE(value.has_value());
    // The second argument goes into the message unchanged, so the caller supplies the article.
    EXPECT_EQ(zarn::json_type_mismatch(*value, "a string"), "invalid type: integer 7, expected a string");
}

TEST(JsonUtil, PrettyPrintsWithTwoSpaces) {
    auto value = zarn::parse_json(R"({"a":1,"b":[true,null],"c":{},"d":[]})");
    ASSERT_TRUE(value.has_value());
    // Empty objects and arrays stay on one line as {} and [], and no newline follows the last
    // brace.
    EXPECT_EQ(zarn::pretty_json(*value),
              "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

}  // namespace
