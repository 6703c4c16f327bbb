/*
 * Checks that window-state text parses only when its records are complete and well typed, and that
 * written text has a fixed layout and reads back equal. The parsing table starts from one good
 * record and swaps, extends or drops the text of a single field, so such a row differs from good
 * input in one place. Each row then goes through parse_state, which yields either a whole map or
 * nothing. The writing tests go the other way through serialize_state, and the last test pins down
 * which record is_default treats as the default.
 */
#include "window_state/record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/row_name.hpp"

namespace {

using zarn::window_state::parse_state;
using zarn::window_state::serialize_state;
using zarn::window_state::StateMap;
using zarn::window_state::WindowRecord;

// One complete record with every field set away from its default, so a field read into
// the wrong member shows up.
const char* const full_record =
    R"({"width": 1024, "height": 700, "x": -40, "y": 25, "prev_x": 7, "prev_y": -8,)"
    R"( "maximized": true, "visible": false, "decorated": false, "fullscreen": true})";

// The struct form of full_record. The two, and the values array in record_with, must change
// together, or the accepted rows compare against the wrong record. C++ requires designated
// initializers to follow the declaration order of the members, so reordering these lines does not
// compile.
WindowRecord full_record_value() {
    return WindowRecord{.width = 1024,
                        .height = 700,
                        .x = -40,
                        .y = 25,
                        .prev_x = 7,
                        .prev_y = -8,
                        .maximized = true,
                        .visible = false,
                        .decorated = false,
                        .fullscreen = true};
}

// Joins raw text without checking it, so a broken record goes into the document exactly as given.
// The label is the one that StateFileParse looks up.
std::string with_main(const std::string& record) {
    return R"({"main": )" + record + "}";
}

// A record text with one field's text replaced (or removed when `value` is empty).
std::string record_with(const std::string& field, const std::string& value) {
    // Runs parallel to the values array: entry i of one belongs to entry i of the other, and the
    // loop bound of 10 is the length of both. "fullscreen" stays last because the trailing_comma
    // row appends a comma to it and needs the closing brace to follow directly.
    const char* names[] = {"width",  "height",    "x",       "y",         "prev_x",
                           "prev_y", "maximized", "visible", "decorated", "fullscreen"};
    const char* values[] = {"1024", "700", "-40", "25", "7", "-8", "true", "false", "false", "true"};
    std::string out = "{";
    bool first = true;
    for (int i = 0; i < 10; ++i) {
        std::string v = values[i];
        if (field == names[i]) {
            // Skipping before `first` is cleared keeps the separators right even when the first
            // field is the one removed: dropping "width" gives {"height": 700, ... with no leading
            // comma.
            if (value.empty()) {
                continue;
            }
            // The replacement is spliced in as raw JSON and may carry more than a value. With
            // "width" and the text 1024, "width": 800 the record ends up with the key twice, which
            // is how the repeated and unknown key rows are made.
            v = value;
        }
        // The separator goes before a field instead of after it, so the last field leaves no comma
        // behind.
        out += first ? "" : ", ";
        first = false;
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
        // "literal" + std::string temporaries.
        out += '"';
        out += names[i];
        out += "\": ";
        out += v;
    }
    return out + "}";
}

// One row of the parsing table. A row with valid true and no `main` means that the text parses but
// holds no "main" record, as for {}. When valid is false the test returns before looking at
// `main`.
struct ParseCase {
    const char* name;
    std::string text;
    bool valid;
    std::optional<WindowRecord> main;  // expected "main" record when valid
};

class StateFileParse : public testing::TestWithParam<ParseCase> {};

// A refusal covers the whole document: parse_state gives an empty result, not a map holding the
// records that were good.
TEST_P(StateFileParse, AcceptsOnlyCompleteWellTypedRecords) {
    const ParseCase& c = GetParam();
    const auto parsed = parse_state(c.text);
    // ASSERT rather than EXPECT, because the lines below dereference `parsed`, which is undefined
    // when it is empty.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (!c.valid) {
        return;
    }
    if (c.main) {
        // Stops the test here when the label is absent, so at() is not reached without its key.
        ASSERT_TRUE(parsed->contains("main")) << c.text;
        EXPECT_EQ(parsed->at("main"), *c.main) << c.text;
    } else {
        EXPECT_FALSE(parsed->contains("main")) << c.text;
    }
}

// The expected record for rows that replace only the width. The other nine fields keep their
// full_record values, so damage to a neighbouring field also fails the comparison.
WindowRecord with_width(std::uint32_t w) {
    WindowRecord r = full_record_value();
    r.width = w;
    return r;
}

WindowRecord with_x(std::int32_t x) {
    WindowRecord r = full_record_value();
    r.x = x;
    return r;
}

// Numeric rows come in pairs around a limit: width 4294967295 is accepted and 4294967296 refused,
// x -2147483648 is accepted and -2147483649 refused. A number must also be written as an integer,
// so 10.0 and 1e3 fail although their values are whole, while -0 counts as 0. Unknown keys are
// skipped with their whole value, but a known key or a label given twice refuses the text. In the
// truncated row, 60 characters end inside the record, leaving both objects open.
INSTANTIATE_TEST_SUITE_P(
    Table, StateFileParse,
    testing::Values(
        ParseCase{"complete", with_main(full_record), true, full_record_value()},
        ParseCase{"empty_object", "{}", true, std::nullopt},
        ParseCase{"white_space_around", " \n\t{}\r\n ", true, std::nullopt},
        ParseCase{"unknown_key_ignored",
                  with_main(record_with("x", "-40, \"extra\": {\"a\": [1, {\"b\": null}]}")), true,
                  full_record_value()},
        ParseCase{"unknown_scalar_key_ignored", with_main(record_with("y", "25, \"note\": \"hi\"")), true,
                  full_record_value()},
        // A repeated key inside an ignored value is ignored with it.
        ParseCase{"repeat_inside_unknown", with_main(record_with("y", "25, \"z\": {\"k\": 1, \"k\": 2}")),
                  true, full_record_value()},
        ParseCase{"negative_positions", with_main(record_with("x", "-2147483648")), true, with_x(INT32_MIN)},
        ParseCase{"largest_i32", with_main(record_with("x", "2147483647")), true, with_x(INT32_MAX)},
        ParseCase{"largest_u32", with_main(record_with("width", "4294967295")), true, with_width(UINT32_MAX)},
        ParseCase{"zero_width", with_main(record_with("width", "0")), true, with_width(0)},
        ParseCase{"minus_zero_is_zero", with_main(record_with("width", "-0")), true, with_width(0)},
        ParseCase{"other_label_only", R"({"other": )" + std::string(full_record) + "}", true, std::nullopt},
        // Refused as a whole.
        ParseCase{"missing_field", with_main(record_with("prev_y", "")), false, std::nullopt},
        ParseCase{"missing_bool", with_main(record_with("fullscreen", "")), false, std::nullopt},
        ParseCase{"repeated_field", with_main(record_with("width", "1024, \"width\": 800")), false,
                  std::nullopt},
        ParseCase{"repeated_bool", with_main(record_with("visible", "false, \"visible\": true")), false,
                  std::nullopt},
        ParseCase{"repeated_label",
                  R"({"main": )" + std::string(full_record) + R"(, "main": )" + full_record + "}", false,
                  std::nullopt},
        ParseCase{"trailing_garbage", with_main(full_record) + "x", false, std::nullopt},
        ParseCase{"trailing_second_object", with_main(full_record) + "{}", false, std::nullopt},
        ParseCase{"truncated", with_main(full_record).substr(0, 60), false, std::nullopt},
        ParseCase{"empty_text", "", false, std::nullopt},
        ParseCase{"trailing_comma", with_main(record_with("fullscreen", "true,")), false, std::nullopt},
        ParseCase{"comment", "/* c */" + with_main(full_record), false, std::nullopt},
        ParseCase{"width_negative", with_main(record_with("width", "-1")), false, std::nullopt},
        ParseCase{"width_too_large", with_main(record_with("width", "4294967296")), false, std::nullopt},
        ParseCase{"width_above_int64", with_main(record_with("width", "18446744073709551615")), false,
                  std::nullopt},
        ParseCase{"width_fraction", with_main(record_with("width", "10.5")), false, std::nullopt},
        ParseCase{"width_float_integral", with_main(record_with("width", "10.0")), false, std::nullopt},
        ParseCase{"width_exponent", with_main(record_with("width", "1e3")), false, std::nullopt},
        ParseCase{"width_string", with_main(record_with("width", "\"1024\"")), false, std::nullopt},
        ParseCase{"x_below_i32", with_main(record_with("x", "-2147483649")), false, std::nullopt},
        ParseCase{"x_above_i32", with_main(record_with("x", "2147483648")), false, std::nullopt},
        ParseCase{"x_bool", with_main(record_with("x", "true")), false, std::nullopt},
        ParseCase{"x_null", with_main(record_with("x", "null")), false, std::nullopt},
        ParseCase{"bool_as_number", with_main(record_with("maximized", "1")), false, std::nullopt},
        ParseCase{"bool_as_string", with_main(record_with("maximized", "\"true\"")), false, std::nullopt},
        ParseCase{"field_as_object", with_main(record_with("height", "{}")), false, std::nullopt},
        ParseCase{"field_as_array", with_main(record_with("height", "[700]")), false, std::nullopt},
        ParseCase{"record_as_array", R"({"main": [1, 2]})", false, std::nullopt},
        ParseCase{"record_as_number", R"({"main": 5})", false, std::nullopt},
        ParseCase{"top_level_array", "[" + std::string(full_record) + "]", false, std::nullopt},
        ParseCase{"top_level_null", "null", false, std::nullopt},
        // One bad record spoils the good one beside it.
        ParseCase{"bad_second_record",
                  R"({"main": )" + std::string(full_record) + R"(, "aux": )" + record_with("y", "") + "}",
                  false, std::nullopt}),
    zarn::test::NameField{});

// Compares the exact text, so the two-space indent, the field order and the missing final newline
// are all part of the expected format. A new or moved field has to be added here in the same
// position.
TEST(StateFileWrite, PrettyPrintsFieldsInFileOrderWithoutTrailingNewline) {
    StateMap state;
    state.emplace("main", full_record_value());
    EXPECT_EQ(serialize_state(state),
              "{\n"
              "  \"main\": {\n"
              "    \"width\": 1024,\n"
              "    \"height\": 700,\n"
              "    \"x\": -40,\n"
              "    \"y\": 25,\n"
              "    \"prev_x\": 7,\n"
              "    \"prev_y\": -8,\n"
              "    \"maximized\": true,\n"
              "    \"visible\": false,\n"
              "    \"decorated\": false,\n"
              "    \"fullscreen\": true\n"
              "  }\n"
              "}");
}

TEST(StateFileWrite, EmptyStateIsAnEmptyObject) {
    EXPECT_EQ(serialize_state({}), "{}");
}

// Puts the limits of the integer fields, an all-default record and several labels through both
// directions at once. The default record must come back as an entry of its own, so the writer may
// not drop it.
TEST(StateFileWrite, RoundTripsSeveralLabelsAndExtremes) {
    StateMap state;
    state.emplace("main", WindowRecord{.width = UINT32_MAX, .height = 1, .x = INT32_MIN, .y = INT32_MAX});
    // The quotes and the newline in this label have to be escaped on writing and unescaped on
    // reading, or the text would not parse back to the same key.
    state.emplace("odd \"label\"\n", WindowRecord{});
    state.emplace("second", full_record_value());
    const auto parsed = parse_state(serialize_state(state));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, state);
}

TEST(DefaultRecord, OnlyTheDefaultCountsAsNothingSaved) {
    using zarn::window_state::is_default;
    EXPECT_TRUE(is_default(WindowRecord{}));
    // visible and decorated start as true, unlike the other flags checked here, so an empty
    // WindowRecord is not all zero bits.
    const WindowRecord defaults{};
    EXPECT_EQ(defaults.width, 0u);
    EXPECT_EQ(defaults.x, 0);
    EXPECT_FALSE(defaults.maximized);
    EXPECT_TRUE(defaults.visible);
    EXPECT_TRUE(defaults.decorated);
    EXPECT_FALSE(defaults.fullscreen);
    // Any single field away from the default makes it a saved record.
    WindowRecord changed[] = {WindowRecord{.width = 1},
                              WindowRecord{.height = 1},
                              WindowRecord{.x = -1},
                              WindowRecord{.y = 1},
                              WindowRecord{.prev_x = 1},
                              WindowRecord{.prev_y = -1},
                              WindowRecord{.maximized = true},
                              WindowRecord{.visible = false},
                              WindowRecord{.decorated = false},
                              WindowRecord{.fullscreen = true}};
    // Each entry changes one field only, so a comparison in is_default that forgets a field fails
    // for exactly that entry. The record is printed as JSON to show which one it was.
    for (const WindowRecord& record : changed) {
        EXPECT_FALSE(is_default(record)) << serialize_state(StateMap{{"main", record}});
    }
}

}  // namespace
