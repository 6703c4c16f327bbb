/*
 * Turns the JSON arguments of dialog commands into typed options, those options into chooser
 * requests, and the chosen paths back into JSON. Decoding stops at the first bad member and
 * returns its message. A default path is first normalised as text, then split into a start folder
 * and a suggested name, depending on a `PathState` the caller supplies. `path_state` is the one
 * function here that looks at the file system; the rest work on their arguments alone.
 */
#include "bridge/services/dialog_args.hpp"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <system_error>

#include "base/json_util.hpp"
#include "base/url.hpp"
#include "bridge/args.hpp"

namespace zarn::bridge::services {
namespace {

constexpr const char* k_button_forms =
    "`Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`";

// The count must match exactly: two labels for a form that needs three fail with "invalid length
// 2, expected an array of 3 strings".
Result<std::vector<std::string>> label_list(const boost::json::value& value, std::size_t count) {
    auto labels = bridge::decode_json(value, static_cast<std::vector<std::string>*>(nullptr));
    if (!labels) {
        return labels;
    }
    if (labels->size() != count) {
        return fail(fmt::format("invalid length {}, expected an array of {} strings", labels->size(), count));
    }
    return labels;
}

// A member of an options object that may be absent. `null_ok` says whether null counts as
// absent; where it does not, a null value is refused with the decoder's message.
template <class T>
Result<std::optional<T>> member(const boost::json::object& object, std::string_view key, bool null_ok) {
    const auto* value = object.if_contains(boost::json::string_view(key.data(), key.size()));
    if (value == nullptr || (null_ok && value->is_null())) {
        return std::optional<T>();
    }
    // The null pointer only selects the overload by its type. A decoding failure leaves the
    // function here with the decoder's message.
    auto decoded = ZARN_TRY(bridge::decode_json(*value, static_cast<T*>(nullptr)));
    return std::optional<T>(std::move(decoded));
}

constexpr bool k_null_ok = true;
constexpr bool k_null_refused = false;

// Accepts an absent or null member as no value; a string must equal a variant exactly, including
// case. For `pickerMode`, "audio" fails with "unknown variant `audio`, expected one of `document`,
// `media`, `image`, `video`".
Result<std::optional<std::string>> one_of(const boost::json::object& object, std::string_view key,
                                          std::initializer_list<std::string_view> variants) {
    auto text = member<std::string>(object, key, k_null_ok);
    if (!text || !text->has_value()) {
        return text;
    }
    for (const auto variant : variants) {
        if (**text == variant) {
            return text;
        }
    }
    std::string expected;
    for (const auto variant : variants) {
        expected += (expected.empty() ? "`" : ", `") + std::string(variant) + "`";
    }
    return fail(fmt::format("unknown variant `{}`, expected one of {}", **text, expected));
}

// Both members are checked for presence before either is decoded, so a missing `extensions` is
// reported ahead of a `name` of the wrong type.
Result<platform::FileFilter> decode_filter(const boost::json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json_type_mismatch(value, "struct DialogFilter"));
    }
    const auto* name = object->if_contains("name");
    if (name == nullptr) {
        return fail("missing field `name`");
    }
    const auto* extensions = object->if_contains("extensions");
    if (extensions == nullptr) {
        return fail("missing field `extensions`");
    }
    auto name_text = ZARN_TRY(bridge::decode_json(*name, static_cast<std::string*>(nullptr)));
    auto list = ZARN_TRY(bridge::decode_json(*extensions, static_cast<std::vector<std::string>*>(nullptr)));
    platform::FileFilter filter{std::move(name_text), {}};
    for (auto& extension : list) {
        // A NUL cannot be part of a pattern the chooser understands; such an extension is dropped.
        if (extension.find('\0') == std::string::npos) {
            filter.extensions.push_back(std::move(extension));
        }
    }
    return filter;
}

// An absent `filters` gives an empty list, while null is an error. One bad element fails the whole
// list.
Result<std::vector<platform::FileFilter>> decode_filters(const boost::json::object& object) {
    auto list = ZARN_TRY(member<boost::json::array>(object, "filters", k_null_refused));
    std::vector<platform::FileFilter> filters;
    if (list.has_value()) {
        for (const auto& element : *list) {
            auto filter = ZARN_TRY(decode_filter(element));
            filters.push_back(std::move(filter));
        }
    }
    return filters;
}

struct CommonOptions {
    std::optional<std::string> title;
    std::vector<platform::FileFilter> filters;
    std::optional<std::string> default_path;
    std::optional<bool> can_create_directories;
};

// The returned pointer refers into `value`, which must outlive its use.
Result<const boost::json::object*> options_object(const boost::json::value& value, const char* type_name) {
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json_type_mismatch(value, type_name));
    }
    return object;
}

// The decoding order decides which error the page sees when several members are bad.
Result<CommonOptions> decode_common(const boost::json::object& object) {
    CommonOptions common;
    common.title = ZARN_TRY(member<std::string>(object, "title", k_null_ok));
    common.filters = ZARN_TRY(decode_filters(object));
    common.default_path = ZARN_TRY(member<std::string>(object, "defaultPath", k_null_ok));
    common.can_create_directories = ZARN_TRY(member<bool>(object, "canCreateDirectories", k_null_ok));
    return common;
}

// Absent means false, but an explicit null is an error, unlike the optional members in
// `decode_common`.
Result<bool> flag(const boost::json::object& object, std::string_view key) {
    auto value = ZARN_TRY(member<bool>(object, key, k_null_refused));
    return value.value_or(false);
}

// The leading slash is held in `absolute` because `parts` contains no separators; without it "/a"
// and "a" would look alike.
struct Components {
    bool absolute = false;
    std::vector<std::string> parts;
};

// Splits at slashes, dropping empty pieces and most "." pieces: "/a//b/./" gives absolute with a,
// b, and "././a" gives ".", "a". A ".." is kept, since resolving it as text could go wrong across
// symbolic links.
Components components_of(std::string_view path) {
    Components result;
    result.absolute = path.starts_with('/');
    std::size_t start = 0;
    // The bound is inclusive so the piece after the last slash is visited too. For "a/" the final
    // round starts at 2, equal to the size, finds an empty piece and moves `start` to 3, which
    // ends the loop.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        // "." survives only as the very first component of a relative path.
        const bool leading_dot = piece == "." && !result.absolute && result.parts.empty() && start == 0;
        if (!piece.empty() && (piece != "." || leading_dot)) {
            result.parts.emplace_back(piece);
        }
        start = end + 1;
    }
    return result;
}

// Joins the first `count` parts, which must not exceed the size of `parts`; a smaller count yields
// a parent path. With a count of 0 the result is "/" when absolute and empty otherwise.
std::string join(bool absolute, const std::vector<std::string>& parts, std::size_t count) {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    return out;
}

// Without a default path, the request's folder and name keep their initial values.
void apply_start(platform::ChooserRequest& request, const std::optional<std::string>& default_path,
                 PathState state) {
    if (!default_path) {
        return;
    }
    const ChooserStart start = chooser_start(normalise_path(*default_path), state);
    request.folder = start.folder;
    request.name = start.name;
}

}  // namespace

// Matching ignores case, and an unknown string falls back to info instead of failing. A value that
// is not a string is still an error.
Result<KindArg> decode_json(const boost::json::value& value, KindArg*) {
    auto text = ZARN_TRY(bridge::decode_json(value, static_cast<std::string*>(nullptr)));
    const std::string lower = ascii_lower(text);
    if (lower == "error") {
        return KindArg{platform::MessageKind::error};
    }
    if (lower == "warning") {
        return KindArg{platform::MessageKind::warning};
    }
    return KindArg{platform::MessageKind::info};
}

// Accepts two shapes: a plain string for forms with standard labels, or an object whose single key
// names the form and whose value holds the custom labels. Form names are case-sensitive.
Result<ButtonsArg> decode_json(const boost::json::value& value, ButtonsArg*) {
    using platform::ButtonForm;
    if (const auto* text = value.if_string()) {
        if (*text == "Ok") {
            return ButtonsArg{{ButtonForm::ok, {}}};
        }
        if (*text == "OkCancel") {
            return ButtonsArg{{ButtonForm::ok_cancel, {}}};
        }
        if (*text == "YesNo") {
            return ButtonsArg{{ButtonForm::yes_no, {}}};
        }
        if (*text == "YesNoCancel") {
            return ButtonsArg{{ButtonForm::yes_no_cancel, {}}};
        }
        return fail(
            fmt::format("unknown variant `{}`, expected one of {}", std::string_view(*text), k_button_forms));
    }
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json_type_mismatch(value, "a button form"));
    }
    if (object->size() != 1) {
        return fail(
            fmt::format("invalid length {}, expected an object with a single key naming the button form",
                        object->size()));
    }
    // The size check above guarantees that there is a first element to bind.
    const auto& [key, labels] = *object->begin();
    if (key == "OkCustom") {
        // `OkCustom` takes a bare string, not an array; it is wrapped into a one-element list so
        // that all custom forms carry their labels alike.
        auto label = ZARN_TRY(bridge::decode_json(labels, static_cast<std::string*>(nullptr)));
        return ButtonsArg{{ButtonForm::ok_custom, {std::move(label)}}};
    }
    if (key == "OkCancelCustom" || key == "YesNoCancelCustom") {
        const bool two = key == "OkCancelCustom";
        auto list = ZARN_TRY(label_list(labels, two ? 2 : 3));
        return ButtonsArg{
            {two ? ButtonForm::ok_cancel_custom : ButtonForm::yes_no_cancel_custom, std::move(list)}};
    }
    return fail(
        fmt::format("unknown variant `{}`, expected one of {}", std::string_view(key), k_button_forms));
}

Result<OpenOptions> decode_json(const boost::json::value& value, OpenOptions*) {
    // The reference points into `value`, so the decoded members are copies and the object itself
    // is not.
    const boost::json::object& options = *ZARN_TRY(options_object(value, "struct OpenDialogOptions"));
    // Members are read in the order the page documents them, so the first bad one is reported.
    auto common = ZARN_TRY(decode_common(options));
    OpenOptions out;
    out.title = std::move(common.title);
    out.filters = std::move(common.filters);
    out.default_path = std::move(common.default_path);
    out.can_create_directories = common.can_create_directories;
    // Each pair ties a JSON key to the field it fills; the first bad flag ends the decoding.
    for (auto [key, target] : {std::pair{"multiple", &out.multiple}, std::pair{"directory", &out.directory},
                               std::pair{"recursive", &out.recursive}}) {
        *target = ZARN_TRY(flag(options, key));
    }
    out.picker_mode = ZARN_TRY(one_of(options, "pickerMode", {"document", "media", "image", "video"}));
    out.file_access_mode = ZARN_TRY(one_of(options, "fileAccessMode", {"copy", "scoped"}));
    return out;
}

// Reads just the four common members; other keys in the object are not examined.
Result<SaveOptions> decode_json(const boost::json::value& value, SaveOptions*) {
    auto object = ZARN_TRY(options_object(value, "struct SaveDialogOptions"));
    auto common = ZARN_TRY(decode_common(*object));
    return SaveOptions{std::move(common.title), std::move(common.filters), std::move(common.default_path),
                       common.can_create_directories};
}

// Works on text alone, so the path need not exist: "a//b/" becomes "a/b", "/" stays "/", and an
// empty path stays empty.
std::string normalise_path(std::string_view path) {
    const Components components = components_of(path);
    return join(components.absolute, components.parts, components.parts.size());
}

// An existing folder is opened as it is. Otherwise the last component becomes the suggested name
// and the rest the folder: "/home/u/a.txt" gives "/home/u" and "a.txt". A path ending in "." or
// ".." has no usable name and is taken as a folder whole.
ChooserStart chooser_start(const std::string& normalised, PathState state) {
    if (state == PathState::folder) {
        return {normalised, std::nullopt};
    }
    const Components components = components_of(normalised);
    const bool has_name =
        !components.parts.empty() && components.parts.back() != "." && components.parts.back() != "..";
    if (!has_name) {
        // Nothing to pre-fill: open in the path itself (an empty path leaves the chooser's own default).
        if (normalised.empty()) {
            return {};
        }
        return {normalised, std::nullopt};
    }
    ChooserStart start;
    // Only the name goes through `utf8_lossy`; the folder is joined from the unconverted parts.
    start.name = utf8_lossy(components.parts.back());
    const std::size_t parent_count = components.parts.size() - 1;
    // "/a.txt" has no parent parts but is absolute, so its folder is "/"; a bare "a.txt" leaves
    // the folder unset.
    if (components.absolute || parent_count > 0) {
        start.folder = join(components.absolute, components.parts, parent_count);
    }
    return start;
}

// `directory` picks both the action and the fallback title. A title given as an empty string is
// kept, since only an absent one is replaced. `state` should describe `options.default_path`.
platform::ChooserRequest open_chooser_request(const OpenOptions& options, PathState state) {
    platform::ChooserRequest request;
    request.action =
        options.directory ? platform::ChooserAction::open_folder : platform::ChooserAction::open_file;
    request.selection = options.multiple ? platform::Selection::multiple : platform::Selection::single;
    request.title = options.title.value_or(options.directory ? "Select Folder" : "Open File");
    request.filters = options.filters;
    apply_start(request, options.default_path, state);
    return request;
}

// Leaves `selection` at the request's own default.
platform::ChooserRequest save_chooser_request(const SaveOptions& options, PathState state) {
    platform::ChooserRequest request;
    request.action = platform::ChooserAction::save;
    request.title = options.title.value_or("Save File");
    request.filters = options.filters;
    apply_start(request, options.default_path, state);
    return request;
}

// The overload with an error code does not throw for a file system error: a missing or unreadable
// path returns false and counts as `other`, so its last component is offered as a name.
PathState path_state(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) ? PathState::folder : PathState::other;
}

// No paths give null in either mode. With multiple selection even one path is wrapped in an array;
// otherwise the first path is returned as a plain string. `selection` should be the one used in
// the request, so that the page gets the shape it asked for.
boost::json::value open_answer(const std::vector<std::string>& paths, platform::Selection selection) {
    if (paths.empty()) {
        return nullptr;
    }
    if (selection == platform::Selection::multiple) {
        boost::json::array list;
        for (const auto& path : paths) {
            list.emplace_back(path);
        }
        return list;
    }
    return boost::json::string(paths.front());
}

}  // namespace zarn::bridge::services
