#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn::platform {

class Window;

/// The message type of a message dialog.
enum class MessageKind { info, warning, error };

/// The button forms of a message dialog.
enum class ButtonForm {
    ok,                    ///< the toolkit's OK button
    ok_cancel,             ///< the toolkit's OK and Cancel buttons
    yes_no,                ///< the toolkit's Yes and No buttons
    yes_no_cancel,         ///< buttons labelled "Yes", "No", "Cancel"
    ok_custom,             ///< one button, labels[0]
    ok_cancel_custom,      ///< labels[0] (OK), labels[1] (Cancel)
    yes_no_cancel_custom,  ///< labels[0] (Yes), labels[1] (No), labels[2] (Cancel)
};

/// A button form with the labels its custom variants carry (1, 2 or 3 of them).
struct MessageButtons {
    ButtonForm form = ButtonForm::ok;
    std::vector<std::string> labels;
};

/// What a message dialog shows.
struct MessageDialogRequest {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons;
    Window* parent = nullptr;  ///< the window the dialog belongs to (transient for it), or none
    /// The button, by its index in the form's order, that has the focus and that Enter
    /// presses: the first unless a question makes its safe answer the default.
    std::size_t default_button = 0;
};

/// How a message dialog ended: the index of the pressed button in the form's order, or
/// nothing when it was closed without a button (window frame, Escape).
using MessageOutcome = std::optional<std::size_t>;

/// The answer text for an outcome: the pressed button's name ("Ok", "Cancel", "Yes", "No") or
/// custom label; when closed without a button, the form's Cancel result ("Cancel", or the
/// custom Cancel label of the two forms that have one).
[[nodiscard]] std::string message_answer(const MessageButtons& buttons, MessageOutcome outcome);

/// The yes-or-no reading of an outcome: true only when the form's first, affirmative button
/// (OK, Yes, or the first custom label) was pressed; every other button and every way of
/// closing the dialog is false.
[[nodiscard]] bool message_affirmative(MessageOutcome outcome) noexcept;

/// Main thread: shows a modal message dialog, transient for `request.parent` when given. The
/// title is the window title and the bold primary text, the message the secondary text, both
/// selectable. `done` runs once on the main thread with the outcome when the dialog has closed.
void show_message_dialog(const MessageDialogRequest& request,
                         std::move_only_function<void(MessageOutcome)> done);

/// Any thread but the main thread: shows the dialog and blocks until it closes.
[[nodiscard]] MessageOutcome run_message_dialog_blocking(const MessageDialogRequest& request);

/// Any thread but the main thread: the yes-or-no form for the shell's own questions.
[[nodiscard]] bool ask_yes_no(const MessageDialogRequest& request);

/// A file-type filter: a name for the chooser's list and the extensions (without dot) it admits.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

enum class ChooserAction { open_file, open_folder, save };
enum class Selection { single, multiple };

/// What a native file chooser shows.
struct ChooserRequest {
    ChooserAction action = ChooserAction::open_file;
    Selection selection = Selection::single;
    std::string title;
    std::vector<FileFilter> filters;    ///< in order; ignored by the folder chooser
    std::optional<std::string> folder;  ///< where the chooser opens
    std::optional<std::string> name;    ///< save: pre-filled name; open: preselected entry in `folder`
    Window* parent = nullptr;           ///< the window the chooser belongs to (transient for it), or none
};

/// The text a save chooser's name field is pre-filled with for `name`: its last path component
/// only, because the chooser reads a path typed there (absolute, "../", "~user") as a place of
/// its own, and a Return would then save outside the folder it shows. Nothing when no name is
/// left ("", "dir/", ".", ".."). A component starting with "~", which the chooser would expand
/// as a home folder, is written "./~..." so that it stays in the shown folder.
[[nodiscard]] std::optional<std::string> save_name_field(std::string_view name);

/// The chosen paths in the chooser's order, as the file system names them (not necessarily
/// UTF-8); empty when cancelled or closed.
using ChooserResult = std::vector<std::string>;

/// True when every path is valid UTF-8.
[[nodiscard]] bool all_utf8(const ChooserResult& paths) noexcept;

/// Main thread: shows a native file chooser (GtkFileChooserNative), transient for
/// `request.parent` when given, and not modal; the save chooser confirms before it lets the user
/// pick an existing file and is pre-filled with `save_name_field(name)`. No catch-all filter is
/// added. `done` runs once on the main thread when the chooser has closed.
void show_file_chooser(const ChooserRequest& request, std::move_only_function<void(ChooserResult)> done);

/// Any thread but the main thread: shows the chooser and blocks until it closes.
[[nodiscard]] ChooserResult run_file_chooser_blocking(const ChooserRequest& request);

/// The chooser for saving a file the page made: titled "Save File", `name` pre-filled (its last
/// path component, as `show_file_chooser` does),
/// one filter named g_utf8_strup(extension) with the pattern "*." + extension, or no filter when
/// `extension` is empty.
[[nodiscard]] ChooserRequest save_file_chooser(const std::string& name, const std::string& extension);

}  // namespace zarn::platform
