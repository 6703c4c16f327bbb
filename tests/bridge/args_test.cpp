// The argument reader every command uses.
#include "bridge/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.hpp"

namespace {

using zarn::bridge::ArgumentReader;
using zarn::bridge::Body;

// A literal that does not parse is recorded as a non-fatal failure that prints the text, and JSON
// null then stands in for the value. The calling test runs on against a null body, so later
// failures in the same test can stem from this one.
Body json_body(const std::string& text) {
    auto value = zarn::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return Body(value.value_or(boost::json::value()));
}

// `name` just labels failures. `error` is the complete message and is compared for equality, so a
// change of wording in the reader has to be repeated here.
struct ErrorRow {
    const char* name;
    Body body;
    std::string key;
    std::string error;
};

// An array body and a null body give the same text as an object without the key, while a bytes
// body gets a text of its own. A key that is present with the value null counts as a wrong type
// and not as a missing key.
TEST(ArgumentReader, ErrorTexts) {
    const std::vector<ErrorRow> rows = {
        {"missing key", json_body(R"({"other":1})"), "defaultName",
         "invalid args `defaultName` for command `save_file`: command save_file missing required key "
         "defaultName"},
        {"body not an object", json_body("[1,2]"), "defaultName",
         "invalid args `defaultName` for command `save_file`: command save_file missing required key "
         "defaultName"},
        {"null body", json_body("null"), "defaultName",
         "invalid args `defaultName` for command `save_file`: command save_file missing required key "
         "defaultName"},
        {"bytes payload", Body(zarn::bridge::Bytes{1, 2, 3}), "defaultName",
         "invalid args `defaultName` for command `save_file`: command save_file expected a value for key "
         "defaultName but the IPC call used a bytes payload"},
        {"argument without a name", json_body("{}"), "",
         "invalid args `` for command `save_file`: command save_file has an argument with no name with a "
         "non-optional value"},
        {"wrong type", json_body(R"({"defaultName":42})"), "defaultName",
         "invalid args `defaultName` for command `save_file`: invalid type: integer 42, expected a string"},
        {"null for a required key", json_body(R"({"defaultName":null})"), "defaultName",
         "invalid args `defaultName` for command `save_file`: invalid type: null, expected a string"},
    };
    for (const auto& row : rows) {
        const ArgumentReader reader("save_file", row.body);
        auto value = reader.required<std::string>(row.key);
        // The assertion has to come before `error()`, which may be read just when there is no
        // value. Being fatal, it also ends the test, so the rows after a failing one are not run.
        ASSERT_FALSE(value.has_value()) << row.name;
        EXPECT_EQ(value.error().message, row.error) << row.name;
    }
}

// The result has two layers: the outer one says whether the read succeeded, the inner one whether
// a value was there. For `title`, which is null, the outer layer holds a value and the inner one
// is empty, exactly as for `buttons`, which is not in the body.
TEST(ArgumentReader, OptionalIsAbsentOrNull) {
    const Body body = json_body(R"({"title":null,"kind":"Warning","code":3})");
    const ArgumentReader reader("message", body);
    auto title = reader.optional<std::string>("title");
    ASSERT_TRUE(title.has_value());
    EXPECT_FALSE(title->has_value());
    auto missing = reader.optional<std::string>("buttons");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    auto kind = reader.optional<std::string>("kind");
    ASSERT_TRUE(kind.has_value() && kind->has_value());
    // The first star opens the result, the second the optional inside it; the assertion above
    // checks both layers first.
    EXPECT_EQ(**kind, "Warning");
    // Optional does not excuse a wrong type: a string read as bool is an error and is not reported
    // as absent.
    auto wrong = reader.optional<bool>("kind");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(
        wrong.error().message,
        "invalid args `kind` for command `message`: invalid type: string \"Warning\", expected a boolean");
    // A non-object body has no members: optional reads are absent, a bytes body is an error.
    const Body array = json_body("[1]");
    auto absent = ArgumentReader("message", array).optional<std::string>("title");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    const Body bytes(zarn::bridge::Bytes{1});
    EXPECT_FALSE(ArgumentReader("message", bytes).optional<std::string>("title").has_value());
}

// `json` is pasted unquoted into a larger text, so a string row carries its own quotes. `type`
// must be one of the tags compared in the loop below, and a new tag needs a branch there.
struct DecodeRow {
    const char* json;
    const char* type;
    std::string error;  // empty: decodes
};

// An integer outside the target's range is an "invalid value", another kind of JSON value an
// "invalid type". So 2147483648, one above the i32 maximum, fails by value, and 1.5 fails by type
// without being rounded. An integer is accepted as f64. In a list the message describes the
// offending element: `["a",1]` complains about integer 1.
TEST(ArgumentReader, DecodersSayWhatCameAndWhatWasExpected) {
    const std::vector<DecodeRow> rows = {
        {"7", "i32", ""},
        {"-2147483648", "i32", ""},
        {"2147483648", "i32", "invalid value: integer 2147483648, expected i32"},
        {"1.5", "i32", "invalid type: floating point 1.5, expected i32"},
        {"\"7\"", "i32", "invalid type: string \"7\", expected i32"},
        {"-1", "u32", "invalid value: integer -1, expected u32"},
        {"4294967295", "u32", ""},
        {"18446744073709551615", "u64", ""},
        {"-1", "u64", "invalid value: integer -1, expected u64"},
        {"true", "bool", ""},
        {"0", "bool", "invalid type: integer 0, expected a boolean"},
        {"2", "f64", ""},
        {"null", "f64", "invalid type: null, expected f64"},
        {"[\"a\",\"b\"]", "strings", ""},
        {"[\"a\",1]", "strings", "invalid type: integer 1, expected a string"},
        {"{}", "strings", "invalid type: object, expected a sequence of strings"},
        {"[]", "object", "invalid type: array, expected a map"},
        {"{}", "array", "invalid type: object, expected a sequence"},
    };
    for (const auto& row : rows) {
        // The row `7` becomes the body `{"v":7}`.
        const Body body = json_body(std::string(R"({"v":)") + row.json + "}");
        const ArgumentReader reader("op", body);
        const std::string type = row.type;
        // A default-constructed result counts as success, so it needs changing just when a read
        // fails.
        zarn::Result<void> outcome;
        // Every `required<T>` returns a different type. The generic lambda drops the value and
        // keeps the error, which lets one pair of checks below serve all the types.
        const auto check = [&](auto result) {
            if (!result) {
                outcome = std::unexpected(result.error());
            }
        };
        if (type == "i32") {
            check(reader.required<std::int32_t>("v"));
        } else if (type == "u32") {
            check(reader.required<std::uint32_t>("v"));
        } else if (type == "u64") {
            check(reader.required<std::uint64_t>("v"));
        } else if (type == "bool") {
            check(reader.required<bool>("v"));
        } else if (type == "f64") {
            check(reader.required<double>("v"));
        } else if (type == "strings") {
            check(reader.required<std::vector<std::string>>("v"));
        } else if (type == "object") {
            check(reader.required<boost::json::object>("v"));
        } else if (type == "array") {
            check(reader.required<boost::json::array>("v"));
        }
        if (row.error.empty()) {
            // googletest evaluates the streamed operands just when the check fails, so `error()`
            // is not called on a success.
            EXPECT_TRUE(outcome.has_value())
                << row.json << " as " << row.type << ": " << outcome.error().message;
        } else {
            ASSERT_FALSE(outcome.has_value()) << row.json << " as " << row.type;
            // Rows hold the tail of the message alone; the prefix is the same for all because key
            // and command are fixed.
            EXPECT_EQ(outcome.error().message, "invalid args `v` for command `op`: " + row.error);
        }
    }
}

// An empty `id` means the value must be refused. `shown` is the text expected between the
// backticks and is not read for accepted rows.
struct ChannelRow {
    const char* json;
    std::optional<std::uint32_t> id;
    const char* shown;
};

// The ID must fit 32 bits: 4294967295 is accepted, and 4294967296 is refused instead of wrapping
// to 0. A missing number, a minus sign and another prefix are refused too. A refused string is
// shown without its JSON quotes, other values as JSON text such as `{"id":7}`.
TEST(ArgumentReader, ChannelValues) {
    const std::vector<ChannelRow> rows = {
        {"\"__CHANNEL__:7\"", 7u, ""},
        {"\"__CHANNEL__:4294967295\"", 4294967295u, ""},
        {"\"__CHANNEL__:\"", std::nullopt, "__CHANNEL__:"},
        {"\"__CHANNEL__:-1\"", std::nullopt, "__CHANNEL__:-1"},
        {"\"__CHANNEL__:4294967296\"", std::nullopt, "__CHANNEL__:4294967296"},
        {"\"channel:7\"", std::nullopt, "channel:7"},
        {"7", std::nullopt, "7"},
        {"{\"id\":7}", std::nullopt, "{\"id\":7}"},
    };
    for (const auto& row : rows) {
        const Body body = json_body(std::string(R"({"onEvent":)") + row.json + "}");
        auto id = ArgumentReader("download", body).required_channel_id("onEvent");
        if (row.id) {
            ASSERT_TRUE(id.has_value()) << row.json;
            EXPECT_EQ(*id, *row.id);
        } else {
            ASSERT_FALSE(id.has_value()) << row.json;
            EXPECT_EQ(id.error().message,
                      std::string("invalid args `onEvent` for command `download`: invalid channel "
                                  "value `") +
                          row.shown + "`, expected a string in the `__CHANNEL__:ID` format");
        }
    }
}

TEST(ArgumentReader, LargeStringsAreReadInPlace) {
    const Body body = json_body(R"({"text":"abc"})");
    const ArgumentReader reader("op", body);
    // The view points into the string stored in `body`, so `body` must stay alive and unchanged
    // for as long as the view is used.
    auto view = reader.required_string_view("text");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(*view, "abc");
    const auto& object = std::get<boost::json::value>(body).get_object();
    // Equal contents would also pass with a copy; equal addresses prove that none was made.
    EXPECT_EQ(view->data(), object.at("text").get_string().data());
    // A JSON body has no raw bytes to offer, which the reader reports as a null pointer.
    EXPECT_EQ(reader.raw_body(), nullptr);
}

}  // namespace
