#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/dialogs.hpp"

// Argument forms of the dialog service's operations. Each type has a `decode_json` overload
// beside it, found by the bridge's ArgumentReader, so errors carry the reader's wording:
// "invalid args `<key>` for command `<operation>`: <reason>".

namespace zarn::bridge::services {

/// `kind` of "message": compared lower-cased; "error" and "warning" select those kinds, any
/// other string the information kind. A non-string is refused.
struct KindArg {
    platform::MessageKind kind = platform::MessageKind::info;
};
[[nodiscard]] Result<KindArg> decode_json(const boost::json::value& value, KindArg* /*tag*/);

/// `buttons` of "message": "Ok", "OkCancel", "YesNo", "YesNoCancel", {"OkCustom": label},
/// {"OkCancelCustom": [ok, cancel]}, {"YesNoCancelCustom": [yes, no, cancel]}.
struct ButtonsArg {
    platform::MessageButtons buttons;
};
[[nodiscard]] Result<ButtonsArg> decode_json(const boost::json::value& value, ButtonsArg* /*tag*/);

/// `options` of "open". Null is accepted for `title` and the keys without a default; a null
/// boolean or filter list is refused.
struct OpenOptions {
    std::optional<std::string> title;
    std::vector<platform::FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    bool recursive = false;
    std::optional<bool> can_create_directories;
    std::optional<std::string> picker_mode;
    std::optional<std::string> file_access_mode;
};
[[nodiscard]] Result<OpenOptions> decode_json(const boost::json::value& value, OpenOptions* /*tag*/);

/// `options` of "save".
struct SaveOptions {
    std::optional<std::string> title;
    std::vector<platform::FileFilter> filters;
    std::optional<std::string> default_path;
    std::optional<bool> can_create_directories;
};
[[nodiscard]] Result<SaveOptions> decode_json(const boost::json::value& value, SaveOptions* /*tag*/);

/// Splits `path` into components and joins them again: repeated separators, a trailing
/// separator and "." components after the first disappear; ".." stays.
[[nodiscard]] std::string normalise_path(std::string_view path);

/// Whether a normalised `defaultPath` names an existing folder.
enum class PathState { folder, other };

/// Where a chooser opens and what it pre-fills or preselects.
struct ChooserStart {
    std::optional<std::string> folder;
    std::optional<std::string> name;
};

/// The `defaultPath` rule: an existing folder opens the chooser in it; otherwise a path with
/// both a parent and a final name opens in the parent (when the parent has at least one
/// component) with the name pre-filled; a path lacking either opens in the path itself.
[[nodiscard]] ChooserStart chooser_start(const std::string& normalised, PathState state);

/// The chooser requests of "open" and "save"; `state` describes the normalised `defaultPath`.
[[nodiscard]] platform::ChooserRequest open_chooser_request(const OpenOptions& options, PathState state);
[[nodiscard]] platform::ChooserRequest save_chooser_request(const SaveOptions& options, PathState state);

/// Looks at the file system: whether `path` is an existing folder.
[[nodiscard]] PathState path_state(const std::string& path);

/// The answer of "open": null when nothing was chosen, an array for a multiple selection,
/// otherwise the single path.
[[nodiscard]] boost::json::value open_answer(const std::vector<std::string>& paths,
                                             platform::Selection selection);

}  // namespace zarn::bridge::services
