#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <utility>

#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/window.hpp"

namespace zarn::platform {
namespace {

// The answer of each button of a form, in the order the buttons are added.
std::vector<std::string> answer_names(const MessageButtons& buttons) {
    // The position in each list is the outcome's number, so the affirmative answer has to stay
    // first for `message_affirmative`.
    switch (buttons.form) {
        case ButtonForm::ok:
            return {"Ok"};
        case ButtonForm::ok_cancel:
            return {"Ok", "Cancel"};
        case ButtonForm::yes_no:
            return {"Yes", "No"};
        case ButtonForm::yes_no_cancel:
            return {"Yes", "No", "Cancel"};
        case ButtonForm::ok_custom:
        case ButtonForm::ok_cancel_custom:
        case ButtonForm::yes_no_cancel_custom:
            // The caller's labels serve as both button texts and answers, one button per label.
            return buttons.labels;
    }
    return {};
}

// The label count is checked so that the last label is taken for Cancel only when the list is
// complete. For `yes_no_cancel_custom`, the labels Save, Discard, Back answer "Back", while two
// labels answer "Cancel".
std::string closed_answer(const MessageButtons& buttons) {
    // The forms with a custom Cancel label answer it also when closed; the rest say "Cancel".
    if ((buttons.form == ButtonForm::ok_cancel_custom && buttons.labels.size() == 2) ||
        (buttons.form == ButtonForm::yes_no_cancel_custom && buttons.labels.size() == 3)) {
        return buttons.labels.back();
    }
    return "Cancel";
}

// The response ids GTK reports for the form's buttons, in the same order as answer_names.
// The toolkit's standard buttons answer with their stock ids; buttons we add ourselves
// answer with their index.
std::vector<int> response_ids(const MessageButtons& buttons) {
    // The stock cases must match those of `standard_buttons`: a form that gets GTK's own buttons
    // there needs GTK's ids here, or its responses match nothing.
    switch (buttons.form) {
        case ButtonForm::ok:
            return {GTK_RESPONSE_OK};
        case ButtonForm::ok_cancel:
            return {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL};
        case ButtonForm::yes_no:
            return {GTK_RESPONSE_YES, GTK_RESPONSE_NO};
        // Covers `yes_no_cancel` and the custom forms, numbered from 0. GTK's predefined ids are
        // negative, so closing the window cannot be mistaken for one of these buttons.
        default: {
            std::vector<int> ids;
            for (std::size_t i = 0; i < answer_names(buttons).size(); ++i) {
                ids.push_back(static_cast<int>(i));
            }
            return ids;
        }
    }
}

// `GTK_BUTTONS_NONE` also tells `show_message_dialog` to add the buttons itself. `yes_no_cancel`
// ends up there because GTK has no stock set for it.
GtkButtonsType standard_buttons(ButtonForm form) {
    switch (form) {
        case ButtonForm::ok:
            return GTK_BUTTONS_OK;
        case ButtonForm::ok_cancel:
            return GTK_BUTTONS_OK_CANCEL;
        case ButtonForm::yes_no:
            return GTK_BUTTONS_YES_NO;
        default:
            return GTK_BUTTONS_NONE;
    }
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// Without a parent the dialog is shown with no window to stay above.
GtkWindow* parent_window(const Window* parent) {
    return parent != nullptr ? parent->gtk_window() : nullptr;
}

// `ids` translates a GTK response into an outcome index. An empty `done` means the answer was
// already given.
struct MessageState {
    std::vector<int> ids;
    std::move_only_function<void(MessageOutcome)> done;
};

// The callback is taken out before it is called, so a second call finds nothing to do.
void finish_message(MessageState& state, MessageOutcome outcome) {
    if (state.done) {
        auto done = std::exchange(state.done, nullptr);
        done(outcome);
    }
}

// Looks the response up in `ids`. For `yes_no`, the No button sends `GTK_RESPONSE_NO`, found at
// index 1, so the outcome is 1. Closing the window sends an id that is not in the list, and the
// outcome stays empty.
void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    auto* state = static_cast<MessageState*>(data);
    MessageOutcome outcome;
    for (std::size_t i = 0; i < state->ids.size(); ++i) {
        if (state->ids[i] == response) {
            outcome = i;
        }
    }
    // Must happen before the dialog is destroyed: the cleanup would otherwise find `done` still
    // set and answer with an empty outcome. After the destroy `state` may no longer be used, so
    // the outcome is a local too.
    auto done = std::exchange(state->done, nullptr);
    // Destroying the dialog disconnects this handler and frees `state`.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) {
        done(outcome);
    }
}

void free_message_state(gpointer data, GClosure* /*closure*/) {
    auto* state = static_cast<MessageState*>(data);
    // A dialog destroyed without a response (the application is shutting down) still
    // answers, so no waiter is left hanging.
    finish_message(*state, std::nullopt);
    delete state;
}

// Called for each child of the message area; children that are not labels are passed over.
void make_labels_selectable(GtkWidget* widget, gpointer /*data*/) {
    if (GTK_IS_LABEL(widget)) {
        gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
    }
}

struct ChooserState {
    std::move_only_function<void(ChooserResult)> done;
};

// GTK hands over both the list and its strings, so the names are copied and then freed together.
// They are file system bytes and need not be UTF-8, which `all_utf8` can check.
ChooserResult chosen_paths(GtkFileChooser* chooser) {
    ChooserResult paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
    return paths;
}

void on_chooser_response(GtkNativeDialog* native, int response, gpointer data) {
    auto* state = static_cast<ChooserState*>(data);
    ChooserResult result;
    // Other responses, such as cancelling or closing, leave the result empty.
    if (response == GTK_RESPONSE_ACCEPT) {
        result = chosen_paths(GTK_FILE_CHOOSER(native));
    }
    // The same order as in `on_message_response`: paths and callback are taken out first, since
    // dropping the reference ends both the chooser and `state`.
    auto done = std::exchange(state->done, nullptr);
    // Dropping our reference finalizes the chooser, which disconnects this handler and
    // frees `state`.
    g_object_unref(native);
    if (done) {
        done(std::move(result));
    }
}

// Answers with an empty result if the chooser went away without a response, as
// `free_message_state` does for messages.
void free_chooser_state(gpointer data, GClosure* /*closure*/) {
    auto* state = static_cast<ChooserState*>(data);
    if (state->done) {
        auto done = std::exchange(state->done, nullptr);
        done(ChooserResult{});
    }
    delete state;
}

// Extensions come without a dot: "png" becomes the pattern "*.png".
void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    // The chooser sinks the filter's floating reference.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
}

// From a pool thread: shows a dialog on the main thread and waits for its answer. When the
// main loop goes away before the dialog is shown, the caller gets `fallback`.
template <class Answer, class Request, class Show>
Answer show_and_wait(const Request& request, Show show, Answer fallback) {
    // The future must be obtained before the promise is moved away. The promise then travels into
    // the dialog's callback, so its fate decides when the waiting ends.
    std::promise<Answer> answered;
    auto future = answered.get_future();
    // `request` and `show` are captured by reference, which holds because this function stays
    // blocked until the promise is answered or destroyed. On the main thread the wait would block
    // the very loop that has to deliver the response.
    post_to_main([&request, &show, answered = std::move(answered)]() mutable {
        show(request, [answered = std::move(answered)](Answer answer) mutable {
            answered.set_value(std::move(answer));
        });
    });
    try {
        // A promise destroyed without a value makes `get` throw `std::future_error`; this is how a
        // task that was discarded unrun reaches the fallback.
        return future.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

}  // namespace

// An empty or out-of-range outcome counts as closing the dialog. For `ok_custom` with the label
// "Got it", outcome 0 gives "Got it" and an empty one gives "Cancel".
std::string message_answer(const MessageButtons& buttons, MessageOutcome outcome) {
    const auto names = answer_names(buttons);
    if (outcome && *outcome < names.size()) {
        return names[*outcome];
    }
    return closed_answer(buttons);
}

// Reduces a suggested name to its last path component, because the save field takes a name and not
// a path. "/tmp/a/report.pdf" gives "report.pdf"; "docs/" and ".." leave no usable name and give
// nothing.
std::optional<std::string> save_name_field(std::string_view name) {
    const auto slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        return std::nullopt;
    }
    // A leading tilde can be taken for a home directory; with the prefix, "~notes" becomes
    // "./~notes" and stays a plain file name.
    if (last.front() == '~') {
        return "./" + std::string(last);
    }
    return std::string(last);
}

// A single invalid path fails the whole list, and an empty list passes. The length is passed
// explicitly, so a null byte inside a path is also rejected.
bool all_utf8(const ChooserResult& paths) noexcept {
    for (const auto& path : paths) {
        if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
            return false;
        }
    }
    return true;
}

// Index 0 is the first button, such as Ok or Yes. A closed dialog has no index and counts as a
// refusal.
bool message_affirmative(MessageOutcome outcome) noexcept {
    return outcome.has_value() && *outcome == 0;
}

void show_message_dialog(const MessageDialogRequest& request,
                         std::move_only_function<void(MessageOutcome)> done) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent_window(request.parent), GTK_DIALOG_MODAL, message_type(request.kind),
                               standard_buttons(request.buttons.form), nullptr);
    GtkMessageDialog* message_dialog = GTK_MESSAGE_DIALOG(dialog);
    const GCharPtr escaped(g_markup_escape_text(request.title.c_str(), -1));
    const std::string markup = std::string("<b>") + escaped.get() + "</b>";
    gtk_message_dialog_set_markup(message_dialog, markup.c_str());
    g_object_set(dialog, "secondary-text", request.message.c_str(), "secondary-use-markup", FALSE, nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(message_dialog)),
                          make_labels_selectable, nullptr);

    auto* state = new MessageState{response_ids(request.buttons), std::move(done)};
    if (standard_buttons(request.buttons.form) == GTK_BUTTONS_NONE) {
        const auto names = answer_names(request.buttons);
        for (std::size_t i = 0; i < names.size(); ++i) {
            GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), names[i].c_str(), state->ids[i]);
            // A page's label is shown as written: an underscore is not a mnemonic marker.
            gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        }
    }
    const std::size_t default_index = request.default_button < state->ids.size() ? request.default_button : 0;
    if (!state->ids.empty()) {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), state->ids[default_index]);
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), state, free_message_state,
                          GConnectFlags{});
    gtk_widget_show_all(dialog);
    // Selectable labels take the initial focus and select their whole text; hand the focus
    // to the default button so the keyboard answers the dialog as usual.
    if (!state->ids.empty()) {
        if (GtkWidget* button =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), state->ids[default_index])) {
            gtk_widget_grab_focus(button);
        }
    }
    gtk_window_present(GTK_WINDOW(dialog));
}

// An empty outcome means either that the dialog was closed or that it could not be shown.
MessageOutcome run_message_dialog_blocking(const MessageDialogRequest& request) {
    return show_and_wait<MessageOutcome>(request, show_message_dialog, std::nullopt);
}

bool ask_yes_no(const MessageDialogRequest& request) {
    return message_affirmative(run_message_dialog_blocking(request));
}

// GTK's own file chooser adds every file it answers with to the desktop's list of recent
// files (recently-used.xbel) unless the toolkit setting says not to. The shell keeps no
// record of what the user saved or opened, so the setting is turned off for the whole
// process, with the application's priority, before the first chooser exists. (A chooser
// that goes through the desktop portal is another process's; what it records is its own.)
void keep_no_recent_files() {
    static const bool done = [] {
        if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
            g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
        }
        return true;
    }();
    (void)done;
}

void show_file_chooser(const ChooserRequest& request, std::move_only_function<void(ChooserResult)> done) {
    keep_no_recent_files();
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.action == ChooserAction::open_folder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    } else if (request.action == ChooserAction::save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), parent_window(request.parent), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);

    if (request.action == ChooserAction::save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    } else {
        gtk_file_chooser_set_select_multiple(chooser,
                                             request.selection == Selection::multiple ? TRUE : FALSE);
    }
    if (request.action != ChooserAction::open_folder) {
        for (const auto& filter : request.filters) {
            add_filter(chooser, filter);
        }
    }
    if (request.folder) {
        gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
    }
    if (request.name) {
        if (request.action == ChooserAction::save) {
            if (const auto field = save_name_field(*request.name)) {
                gtk_file_chooser_set_current_name(chooser, field->c_str());
            }
        } else {
            const std::string folder = request.folder.value_or(".");
            const GCharPtr full(g_build_filename(folder.c_str(), request.name->c_str(), nullptr));
            gtk_file_chooser_select_filename(chooser, full.get());
        }
    }

    auto* state = new ChooserState{std::move(done)};
    g_signal_connect_data(native, "response", G_CALLBACK(on_chooser_response), state, free_chooser_state,
                          GConnectFlags{});
    // Our reference from gtk_file_chooser_native_new keeps the chooser alive until the
    // response handler drops it.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// An empty result stands for a cancelled chooser as well as one that was never shown.
ChooserResult run_file_chooser_blocking(const ChooserRequest& request) {
    return show_and_wait<ChooserResult>(request, show_file_chooser, ChooserResult{});
}

// Only fills in a request; the caller still has to show it. Name "photo.png" with extension "png"
// gives one filter named "PNG" with the pattern "*.png", and an empty extension gives no filter.
ChooserRequest save_file_chooser(const std::string& name, const std::string& extension) {
    ChooserRequest request;
    request.action = ChooserAction::save;
    request.title = "Save File";
    request.name = name;
    if (!extension.empty()) {
        const GCharPtr upper(g_utf8_strup(extension.c_str(), static_cast<gssize>(extension.size())));
        request.filters.push_back(FileFilter{upper.get(), {extension}});
    }
    return request;
}

}  // namespace zarn::platform
