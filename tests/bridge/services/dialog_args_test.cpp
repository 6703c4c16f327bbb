/*
 * Checks how the JSON arguments of the message, open and save commands become typed dialog values,
 * and how those values become chooser requests and answers. JSON text goes through body() into an
 * ArgumentReader, which yields either a decoded value or an error message that is compared in
 * full. Decoded open and save options are then passed to the request builders, whose action,
 * title, folder and file name are checked. The path rules behind the folder and name are also
 * tested on their own, and the last test covers the JSON returned for the chosen paths. The tests
 * work on plain values and share no state, so their order does not matter.
 */
#include "bridge/services/dialog_args.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json_util.hpp"
#include "bridge/args.hpp"
#include "tests/support/row_name.hpp"

namespace {

using zarn::bridge::ArgumentReader;
using zarn::bridge::Body;
using zarn::bridge::services::ButtonsArg;
using zarn::bridge::services::KindArg;
using zarn::bridge::services::OpenOptions;
using zarn::bridge::services::SaveOptions;
using zarn::platform::ButtonForm;
using zarn::platform::MessageKind;

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
// Malformed JSON is reported with its text, and the test then goes on with a null body.
Body body(const char* json) {
    auto value = zarn::parse_json(json);
    EXPECT_TRUE(value.has_value()) << json;
    return Body(value.value_or(nullptr));
}

// ---- kind ----

struct KindCase {
    // The JSON text is also the source of the row's name. Test names must be unique within a
    // suite, so two rows should not use the same text.
    const char* args;
    MessageKind kind;
};

class MessageKindArg : public testing::TestWithParam<KindCase> {};

// The result has two layers: the outer one says whether the argument was accepted, the inner one
// may be empty. An absent or null kind is accepted, and so is an unknown word such as "fatal",
// which falls back to info. Only the letter case is forgiven: " warning" with its leading space is
// not trimmed and also ends up as info.
TEST_P(MessageKindArg, IsComparedLowerCased) {
    const Body args = body(GetParam().args);
    const auto kind = ArgumentReader("message", args).optional<KindArg>("kind");
    ASSERT_TRUE(kind.has_value()) << kind.error().message;
    // When the inner value is empty, the default of KindArg itself is what gets compared, so this
    // also pins that default to info.
    EXPECT_EQ(kind->value_or(KindArg{}).kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageKindArg,
                         testing::Values(KindCase{R"({})", MessageKind::info},
                                         KindCase{R"({"kind": null})", MessageKind::info},
                                         KindCase{R"({"kind": "Warning"})", MessageKind::warning},
                                         KindCase{R"({"kind": "WARNING"})", MessageKind::warning},
                                         KindCase{R"({"kind": "error"})", MessageKind::error},
                                         KindCase{R"({"kind": "eRRor"})", MessageKind::error},
                                         KindCase{R"({"kind": "info"})", MessageKind::info},
                                         KindCase{R"({"kind": "fatal"})", MessageKind::info},
                                         KindCase{R"({"kind": ""})", MessageKind::info},
                                         KindCase{R"({"kind": " warning"})", MessageKind::info}),
                         [](const testing::TestParamInfo<KindCase>& row) {
                             return zarn::test::row_name(row.param.args);
                         });

// ---- buttons ----

struct ButtonsCase {
    const char* args;
    ButtonForm form;
    // Custom button texts in the order the page gave them; empty for the forms that carry no text
    // of their own.
    std::vector<std::string> labels;
};

class MessageButtonsArg : public testing::TestWithParam<ButtonsCase> {};

// A button form arrives either as a plain string, such as "YesNo", or as an object with one key
// whose value holds the labels. OkCustom takes a single string, while the other two custom forms
// take arrays of 2 and 3 strings.
TEST_P(MessageButtonsArg, ReadsEachForm) {
    const Body args = body(GetParam().args);
    const auto buttons = ArgumentReader("message", args).optional<ButtonsArg>("buttons");
    ASSERT_TRUE(buttons.has_value()) << buttons.error().message;
    // An absent or null argument must end up the same as "Ok": form ok and no labels.
    const auto read = buttons->value_or(ButtonsArg{});
    EXPECT_EQ(read.buttons.form, GetParam().form);
    EXPECT_EQ(read.buttons.labels, GetParam().labels);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageButtonsArg,
    testing::Values(ButtonsCase{R"({})", ButtonForm::ok, {}},
                    ButtonsCase{R"({"buttons": null})", ButtonForm::ok, {}},
                    ButtonsCase{R"({"buttons": "Ok"})", ButtonForm::ok, {}},
                    ButtonsCase{R"({"buttons": "OkCancel"})", ButtonForm::ok_cancel, {}},
                    ButtonsCase{R"({"buttons": "YesNo"})", ButtonForm::yes_no, {}},
                    ButtonsCase{R"({"buttons": "YesNoCancel"})", ButtonForm::yes_no_cancel, {}},
                    ButtonsCase{R"({"buttons": {"OkCustom": "Go"}})", ButtonForm::ok_custom, {"Go"}},
                    ButtonsCase{R"({"buttons": {"OkCancelCustom": ["Go", "Stop"]}})",
                                ButtonForm::ok_cancel_custom,
                                {"Go", "Stop"}},
                    ButtonsCase{R"({"buttons": {"YesNoCancelCustom": ["A", "B", "C"]}})",
                                ButtonForm::yes_no_cancel_custom,
                                {"A", "B", "C"}}),
    [](const testing::TestParamInfo<ButtonsCase>& row) { return zarn::test::row_name(row.param.args); });

// ---- argument errors, as the page reads them ----

struct ErrorCase {
    // Appears in the expected message, and for the `options` key it also decides which options
    // type is decoded.
    const char* operation;
    const char* key;
    const char* args;
    // The complete text, not a fragment, so any change of wording in the reader shows up here.
    std::string message;
};

class DialogArgumentError : public testing::TestWithParam<ErrorCase> {};

// The decoded type is a template argument, so the test picks the instantiation for a row at run
// time. An argument that is accepted by mistake yields "(accepted)", which matches no expected
// message and makes the failure easy to read.
template <class T>
std::string read_error(const ErrorCase& c) {
    const Body args = body(c.args);
    const auto value = ArgumentReader(c.operation, args).optional<T>(c.key);
    return value.has_value() ? std::string("(accepted)") : value.error().message;
}

TEST_P(DialogArgumentError, IsRefusedWithTheReaderText) {
    const auto& c = GetParam();
    std::string message;
    // `kind` and `buttons` are settled by the key alone. The `options` key is used by both open
    // and save, so the operation has to tell those two apart.
    if (std::string(c.key) == "kind") {
        message = read_error<KindArg>(c);
    } else if (std::string(c.key) == "buttons") {
        message = read_error<ButtonsArg>(c);
    } else if (std::string(c.operation) == "open") {
        message = read_error<OpenOptions>(c);
    } else {
        message = read_error<SaveOptions>(c);
    }
    EXPECT_EQ(message, c.message);
}

// The order of the names is part of the expected text. Because this is a pointer and not a
// literal, the rows join it with std::string and + instead of placing the strings side by side.
constexpr const char* k_forms =
    "`Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`";

// The rows fix which check speaks first. Two keys such as OkCustom and YesNo give "invalid length
// 2" before either name is looked at, and ["a", 2, "c"] has the right length, so the complaint is
// about the integer. Form names are case-sensitive, unlike kinds: "ok" is refused. Null is refused
// for multiple, recursive and filters, although leaving those keys out is fine.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogArgumentError,
    testing::Values(
        ErrorCase{"message", "kind", R"({"kind": 3})",
                  "invalid args `kind` for command `message`: invalid type: integer 3, expected a string"},
        ErrorCase{"message", "kind", R"({"kind": ["error"]})",
                  "invalid args `kind` for command `message`: invalid type: array, expected a string"},
        ErrorCase{
            "message", "buttons", R"({"buttons": "Okay"})",
            std::string(
                "invalid args `buttons` for command `message`: unknown variant `Okay`, expected one of ") +
                k_forms},
        ErrorCase{
            "message", "buttons", R"({"buttons": "ok"})",
            std::string(
                "invalid args `buttons` for command `message`: unknown variant `ok`, expected one of ") +
                k_forms},
        ErrorCase{"message", "buttons", R"({"buttons": {"Custom": "x"}})",
                  std::string(
                      "invalid args `buttons` for command `message`: unknown variant `Custom`, expected one "
                      "of ") +
                      k_forms},
        ErrorCase{
            "message", "buttons", R"({"buttons": 1})",
            "invalid args `buttons` for command `message`: invalid type: integer 1, expected a button form"},
        ErrorCase{"message", "buttons", R"({"buttons": {}})",
                  "invalid args `buttons` for command `message`: invalid length 0, expected an object with a "
                  "single "
                  "key naming the button form"},
        ErrorCase{"message", "buttons", R"({"buttons": {"OkCustom": "a", "YesNo": "b"}})",
                  "invalid args `buttons` for command `message`: invalid length 2, expected an object with a "
                  "single "
                  "key naming the button form"},
        ErrorCase{"message", "buttons", R"({"buttons": {"OkCustom": 5}})",
                  "invalid args `buttons` for command `message`: invalid type: integer 5, expected a string"},
        ErrorCase{
            "message", "buttons", R"({"buttons": {"OkCancelCustom": ["one"]}})",
            "invalid args `buttons` for command `message`: invalid length 1, expected an array of 2 strings"},
        ErrorCase{
            "message", "buttons", R"({"buttons": {"OkCancelCustom": ["a", "b", "c"]}})",
            "invalid args `buttons` for command `message`: invalid length 3, expected an array of 2 strings"},
        ErrorCase{
            "message", "buttons", R"({"buttons": {"YesNoCancelCustom": ["a", "b"]}})",
            "invalid args `buttons` for command `message`: invalid length 2, expected an array of 3 strings"},
        ErrorCase{"message", "buttons", R"({"buttons": {"YesNoCancelCustom": ["a", 2, "c"]}})",
                  "invalid args `buttons` for command `message`: invalid type: integer 2, expected a string"},
        ErrorCase{"open", "options", R"({"options": "x"})",
                  "invalid args `options` for command `open`: invalid type: string \"x\", expected struct "
                  "OpenDialogOptions"},
        ErrorCase{"open", "options", R"({"options": {"multiple": null}})",
                  "invalid args `options` for command `open`: invalid type: null, expected a boolean"},
        ErrorCase{
            "open", "options", R"({"options": {"directory": "yes"}})",
            "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"},
        ErrorCase{"open", "options", R"({"options": {"recursive": null}})",
                  "invalid args `options` for command `open`: invalid type: null, expected a boolean"},
        ErrorCase{"open", "options", R"({"options": {"filters": null}})",
                  "invalid args `options` for command `open`: invalid type: null, expected a sequence"},
        ErrorCase{"open", "options", R"({"options": {"filters": [{"extensions": ["txt"]}]}})",
                  "invalid args `options` for command `open`: missing field `name`"},
        ErrorCase{"open", "options", R"({"options": {"filters": [{"name": "Text"}]}})",
                  "invalid args `options` for command `open`: missing field `extensions`"},
        ErrorCase{"open", "options", R"({"options": {"filters": ["txt"]}})",
                  "invalid args `options` for command `open`: invalid type: string \"txt\", expected struct "
                  "DialogFilter"},
        ErrorCase{
            "open", "options", R"({"options": {"filters": [{"name": "T", "extensions": "txt"}]}})",
            "invalid args `options` for command `open`: invalid type: string \"txt\", expected a sequence of "
            "strings"},
        ErrorCase{"open", "options", R"({"options": {"title": 7}})",
                  "invalid args `options` for command `open`: invalid type: integer 7, expected a string"},
        ErrorCase{
            "open", "options", R"({"options": {"defaultPath": false}})",
            "invalid args `options` for command `open`: invalid type: boolean false, expected a string"},
        ErrorCase{
            "open", "options", R"({"options": {"pickerMode": "audio"}})",
            "invalid args `options` for command `open`: unknown variant `audio`, expected one of `document`, "
            "`media`, `image`, `video`"},
        ErrorCase{
            "open", "options", R"({"options": {"fileAccessMode": "move"}})",
            "invalid args `options` for command `open`: unknown variant `move`, expected one of `copy`, "
            "`scoped`"},
        ErrorCase{"open", "options", R"({"options": {"canCreateDirectories": 1}})",
                  "invalid args `options` for command `open`: invalid type: integer 1, expected a boolean"},
        ErrorCase{"save", "options", R"({"options": {"filters": null}})",
                  "invalid args `options` for command `save`: invalid type: null, expected a sequence"},
        ErrorCase{"save", "options", R"({"options": []})",
                  "invalid args `options` for command `save`: invalid type: array, expected struct "
                  "SaveDialogOptions"}),
    [](const testing::TestParamInfo<ErrorCase>& row) {
        // The operation is part of the name because open and save have rows with identical JSON,
        // such as null filters, which would otherwise clash.
        return zarn::test::row_name(std::string(row.param.operation) + " " + row.param.args);
    });

// A missing key and a null value are separate errors when the argument is required. With
// `optional`, by contrast, the tables above accept both for kind and buttons.
TEST(DialogOptions, RequiredOptionsMissingOrNull) {
    const Body empty = body(R"({})");
    const auto missing = ArgumentReader("open", empty).required<OpenOptions>("options");
    // Must be fatal, since reading error() from a successful result would not be valid.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "invalid args `options` for command `open`: command open missing required key options");
    // A null value is present, so it reaches the decoder, which wants an object.
    const Body null_options = body(R"({"options": null})");
    const auto null_read = ArgumentReader("open", null_options).required<OpenOptions>("options");
    ASSERT_FALSE(null_read.has_value());
    EXPECT_EQ(
        null_read.error().message,
        "invalid args `options` for command `open`: invalid type: null, expected struct OpenDialogOptions");
}

// Members without a default treat null as not given, and an unknown member is ignored instead of
// refused. `multiple` and `directory` are left out of the JSON, so the last two checks cover their
// default of false.
TEST(DialogOptions, AcceptsNullWhereTheKeyHasNoDefault) {
    const Body args = body(R"({"options": {"title": null, "defaultPath": null, "canCreateDirectories": null,
                                           "pickerMode": null, "fileAccessMode": null, "unknown": 1}})");
    const auto options = ArgumentReader("open", args).required<OpenOptions>("options");
    ASSERT_TRUE(options.has_value()) << options.error().message;
    // Tests that no title is held at all. An empty title string would be a different result and
    // would fail here.
    EXPECT_FALSE(options->title);
    EXPECT_FALSE(options->default_path);
    EXPECT_FALSE(options->can_create_directories);
    EXPECT_FALSE(options->multiple);
    EXPECT_FALSE(options->directory);
}

TEST(DialogOptions, ReadsEveryOpenMember) {
    const Body args =
        body(R"({"options": {"title": "Pick", "multiple": true, "directory": true, "recursive": true,
        "defaultPath": "/tmp", "canCreateDirectories": false, "pickerMode": "image", "fileAccessMode": "scoped",
        "filters": [{"name": "Images", "extensions": ["png", "jp\u0000g", "gif"]}, {"name": "All", "extensions": []}]}})");
    const auto options = ArgumentReader("open", args).required<OpenOptions>("options");
    ASSERT_TRUE(options.has_value()) << options.error().message;
    EXPECT_EQ(options->title, "Pick");
    EXPECT_TRUE(options->multiple);
    EXPECT_TRUE(options->directory);
    EXPECT_TRUE(options->recursive);
    EXPECT_EQ(options->default_path, "/tmp");
    EXPECT_EQ(options->can_create_directories, false);
    EXPECT_EQ(options->picker_mode, "image");
    EXPECT_EQ(options->file_access_mode, "scoped");
    // Fatal because the lines below index both filters.
    ASSERT_EQ(options->filters.size(), 2u);
    EXPECT_EQ(options->filters[0].name, "Images");
    // The extension holding a NUL is dropped; the others keep their order.
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"png", "gif"}));
    EXPECT_EQ(options->filters[1].name, "All");
    // A filter with no extensions is kept as an entry, not dropped.
    EXPECT_TRUE(options->filters[1].extensions.empty());
}

// ---- chooser requests and default titles ----

struct TitleCase {
    // A whole argument body with its outer "options" key, since the test reads it through the same
    // ArgumentReader as a real call.
    const char* options;
    zarn::platform::ChooserAction action;
    zarn::platform::Selection selection;
    // The title expected in the request, whether it is the default or the page's own.
    const char* title;
};

class OpenChooserKind : public testing::TestWithParam<TitleCase> {};

// Decodes the options first and builds the request from the result, so a row covers both steps.
// The path state is passed in as a value; none of the rows sets a defaultPath.
TEST_P(OpenChooserKind, PicksKindAndDefaultTitle) {
    const auto& c = GetParam();
    const Body args = body(c.options);
    const auto options = ArgumentReader("open", args).required<OpenOptions>("options");
    ASSERT_TRUE(options.has_value()) << options.error().message;
    const auto request =
        zarn::bridge::services::open_chooser_request(*options, zarn::bridge::services::PathState::other);
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.selection, c.selection);
    EXPECT_EQ(request.title, c.title);
}

using zarn::platform::ChooserAction;
using zarn::platform::Selection;
// `directory` chooses the action and the default title, while `multiple` chooses just the
// selection, so the four combinations are independent. A title from the page replaces the default:
// "Where?" is used in place of "Select Folder".
INSTANTIATE_TEST_SUITE_P(
    Table, OpenChooserKind,
    testing::Values(TitleCase{R"({"options": {}})", ChooserAction::open_file, Selection::single, "Open File"},
                    TitleCase{R"({"options": {"multiple": true}})", ChooserAction::open_file,
                              Selection::multiple, "Open File"},
                    TitleCase{R"({"options": {"directory": true}})", ChooserAction::open_folder,
                              Selection::single, "Select Folder"},
                    TitleCase{R"({"options": {"directory": true, "multiple": true}})",
                              ChooserAction::open_folder, Selection::multiple, "Select Folder"},
                    TitleCase{R"({"options": {"directory": true, "title": "Where?"}})",
                              ChooserAction::open_folder, Selection::single, "Where?"}),
    [](const testing::TestParamInfo<TitleCase>& row) { return zarn::test::row_name(row.param.options); });

// Save has its own options type and default title. Filters must pass through to the request with
// their extensions in order.
TEST(SaveChooser, DefaultTitleAndFilters) {
    const Body args = body(R"({"options": {"filters": [{"name": "Text", "extensions": ["txt", "md"]}]}})");
    const auto options = ArgumentReader("save", args).required<SaveOptions>("options");
    ASSERT_TRUE(options.has_value()) << options.error().message;
    const auto request =
        zarn::bridge::services::save_chooser_request(*options, zarn::bridge::services::PathState::other);
    EXPECT_EQ(request.action, ChooserAction::save);
    EXPECT_EQ(request.title, "Save File");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
    // Without a defaultPath the request carries neither a folder nor a suggested name, instead of
    // empty strings.
    EXPECT_FALSE(request.folder);
    EXPECT_FALSE(request.name);
}

// ---- defaultPath ----

struct NormaliseCase {
    const char* name;
    const char* path;
    const char* normalised;
};

// Works on text alone: the rows need no such files to exist.
class NormalisePath : public testing::TestWithParam<NormaliseCase> {};

// The path is split at slashes and joined again with single ones. "/home//me///file.txt" has the
// parts home, me and file.txt, which gives "/home/me/file.txt".
TEST_P(NormalisePath, JoinsComponentsAgain) {
    EXPECT_EQ(zarn::bridge::services::normalise_path(GetParam().path), GetParam().normalised);
}

// A "." is dropped except at the very start, so "./a/./b" becomes "./a/b" and "a/." becomes "a". A
// ".." stays, because after a symbolic link "a/../b" need not be the same place as "b". The empty
// path stays empty and does not turn into ".", a difference the start rule below depends on.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalisePath,
    testing::Values(NormaliseCase{"repeated_slashes", "/home//me///file.txt", "/home/me/file.txt"},
                    NormaliseCase{"trailing_slash", "/home/me/", "/home/me"},
                    NormaliseCase{"dot_components", "/home/./me/./x", "/home/me/x"},
                    NormaliseCase{"leading_dot_kept", "./a/./b", "./a/b"},
                    NormaliseCase{"dot_alone", ".", "."}, NormaliseCase{"trailing_dot", "a/.", "a"},
                    NormaliseCase{"dot_dot_kept", "a/../b", "a/../b"},
                    NormaliseCase{"double_slash_is_root", "//", "/"}, NormaliseCase{"root", "/", "/"},
                    NormaliseCase{"empty", "", ""}, NormaliseCase{"bare_name", "report.pdf", "report.pdf"}),
    zarn::test::NameField{});

struct StartCase {
    const char* row;
    // Must already be in normalised form, because chooser_start is called here directly, without
    // the normalising step.
    const char* normalised;
    // Says whether the path is an existing folder. `other` covers both a file and a path where
    // nothing exists, since the two are treated alike.
    zarn::bridge::services::PathState state;
    // Empty means no folder is requested, which is not the same as ".", the current folder.
    std::optional<std::string> folder;
    std::optional<std::string> name;
};

class DefaultPathRule : public testing::TestWithParam<StartCase> {};

// Folder and name are checked together because they come from one split: "/home/me/report.pdf"
// gives "/home/me" and "report.pdf". For "/report.pdf" the parent is "/", not an empty string.
TEST_P(DefaultPathRule, OpensAndPrefills) {
    const auto& c = GetParam();
    const auto start = zarn::bridge::services::chooser_start(c.normalised, c.state);
    EXPECT_EQ(start.folder, c.folder);
    EXPECT_EQ(start.name, c.name);
}

using zarn::bridge::services::PathState;
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultPathRule,
    testing::Values(
        // An existing folder: open in it, nothing pre-filled.
        StartCase{"existing_folder", "/home/me", PathState::folder, "/home/me", std::nullopt},
        StartCase{"root_folder", "/", PathState::folder, "/", std::nullopt},
        // A file or nothing: open in the parent with the name pre-filled.
        StartCase{"file_in_a_folder", "/home/me/report.pdf", PathState::other, "/home/me", "report.pdf"},
        StartCase{"file_in_the_root", "/report.pdf", PathState::other, "/", "report.pdf"},
        StartCase{"file_in_the_current_folder", "./report.pdf", PathState::other, ".", "report.pdf"},
        // A bare name: the parent has no component, so the chooser keeps its own folder.
        StartCase{"bare_name", "report.pdf", PathState::other, std::nullopt, "report.pdf"},
        // No final name: open in the path itself.
        StartCase{"ends_in_dot_dot", "a/..", PathState::other, "a/..", std::nullopt},
        StartCase{"dot_dot_alone", "..", PathState::other, "..", std::nullopt},
        StartCase{"empty", "", PathState::other, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<StartCase>& start) { return std::string(start.param.row); });

// Joins the two rules through the public request builder. "/srv//data/./out.csv" is first
// normalised to "/srv/data/out.csv" and then split into "/srv/data" and "out.csv". The test hands
// over the raw text, so the builder has to do the normalising itself.
TEST(DefaultPath, ReachesTheChooserRequestNormalised) {
    const Body args = body(R"({"options": {"defaultPath": "/srv//data/./out.csv"}})");
    const auto options = ArgumentReader("save", args).required<SaveOptions>("options");
    ASSERT_TRUE(options.has_value()) << options.error().message;
    const auto request = zarn::bridge::services::save_chooser_request(*options, PathState::other);
    EXPECT_EQ(request.folder, "/srv/data");
    EXPECT_EQ(request.name, "out.csv");
}

// ---- answers of "open" ----

TEST(OpenAnswer, PathArrayOrNull) {
    using zarn::bridge::services::open_answer;
    // No chosen path gives null in both modes. With multiple selection the page therefore gets
    // null, not an empty array, and can tell a list from no answer.
    EXPECT_EQ(zarn::to_json(open_answer({}, Selection::single)), "null");
    EXPECT_EQ(zarn::to_json(open_answer({}, Selection::multiple)), "null");
    // Single selection answers with a bare string, not an array of one.
    EXPECT_EQ(zarn::to_json(open_answer({"/a"}, Selection::single)), R"("/a")");
    // The order of the chosen paths is kept: "/b" stays ahead of "/a" and nothing is sorted.
    EXPECT_EQ(zarn::to_json(open_answer({"/b", "/a"}, Selection::multiple)), R"(["/b","/a"])");
    // The shape follows the selection mode and not the number of paths, so one path chosen in
    // multiple mode is still an array.
    EXPECT_EQ(zarn::to_json(open_answer({"/a"}, Selection::multiple)), R"(["/a"])");
}

}  // namespace
