/*
 * Adds a find bar to a web view. Keys pressed in the page or in the bar's entry, and clicks on its
 * buttons, open it, step through matches or close it, while a change of text starts a new search.
 * The engine's find controller does the searching and answers later through signals: one reports
 * that a match was found, another how many there are. The number of the current match is kept here
 * and moved with each step request, so stepping waits until both answers are in.
 */
#include "desktop/find_bar.hpp"

#include <fmt/format.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace zarn::desktop {

using platform::GObjectPtr;

// Alt or Super rules a key out first. Both letter cases are listed because Shift and Caps Lock
// change the keyval; whether Shift is held is read from the modifiers alone. So Ctrl+F with Caps
// Lock on arrives as GDK_KEY_F without Shift and still opens the bar, while Ctrl+Shift+F gives
// nothing.
std::optional<FindKey> find_key_for(unsigned keyval, KeyModifiers modifiers) noexcept {
    if (modifiers.alt || modifiers.super) {
        return std::nullopt;
    }
    switch (keyval) {
        case GDK_KEY_f:
        case GDK_KEY_F:
            return modifiers.ctrl && !modifiers.shift ? std::optional(FindKey::open) : std::nullopt;
        case GDK_KEY_g:
        case GDK_KEY_G:
            if (!modifiers.ctrl) {
                return std::nullopt;
            }
            return modifiers.shift ? FindKey::previous : FindKey::next;
        case GDK_KEY_F3:
            if (modifiers.ctrl) {
                return std::nullopt;
            }
            return modifiers.shift ? FindKey::previous : FindKey::next;
        default:
            return std::nullopt;
    }
}

// Moves the number by one and wraps at both ends: {3, 3} forward gives {1, 3}, and {1, 3} backward
// gives {3, 3}. A current of 0 or beyond the total has no neighbour to move to, so it enters at
// the near end: {0, 5} gives {1, 5} forward and {5, 5} backward.
FindPosition step_match(FindPosition position, bool forward) noexcept {
    if (position.total == 0) {
        return {0, 0};
    }
    if (position.current == 0 || position.current > position.total) {
        return {forward ? 1U : position.total, position.total};
    }
    if (forward) {
        return {position.current == position.total ? 1U : position.current + 1, position.total};
    }
    return {position.current == 1 ? position.total : position.current - 1, position.total};
}

// Blank until a search has been answered, so that "No matches" is not claimed too early. With
// position {3, 12} the text is "3 of 12", or "3 of 12+" when `more` says the total was cut off.
std::string find_status_text(FindPosition position, bool searched, bool more) {
    if (!searched) {
        return {};
    }
    if (position.total == 0) {
        return "No matches";
    }
    return fmt::format("{} of {}{}", position.current, position.total, more ? "+" : "");
}

namespace {

// Counting and searching must use the same options, or the total would describe other matches than
// the ones stepped through. Wrap-around takes the engine from the last match back to the first, as
// step_match does with the number.
constexpr unsigned k_find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// One window's find bar. It goes with the engine view; the widgets sit in the window's
// overlay and are held here so the signals can be taken back from them.
class FindBar {
public:
    FindBar(platform::WebView& view) : m_view(view.get()) {
        m_controller = webkit_web_view_get_find_controller(m_view);
        // The widgets are built before the controller's signals are connected, because those
        // callbacks write to the status label.
        build(view.window());
        connect(G_OBJECT(m_controller), "found-text", G_CALLBACK(&FindBar::on_found));
        connect(G_OBJECT(m_controller), "failed-to-find-text", G_CALLBACK(&FindBar::on_failed));
        connect(G_OBJECT(m_controller), "counted-matches", G_CALLBACK(&FindBar::on_counted));
        // Before the engine's own handler: the page never receives the find keys, so it can
        // neither see them nor cancel them.
        connect(G_OBJECT(m_view), "key-press-event", G_CALLBACK(&FindBar::on_view_key));
    }
    // The signal handlers carry this object's address, so a copy would receive no signals and
    // would disconnect the handlers of the original.
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;
    // The handlers would otherwise be called with a dangling pointer. A destroyed widget has
    // already dropped its handlers, hence the check before each disconnect.
    ~FindBar() {
        for (auto& [object, id] : m_signals) {
            if (g_signal_handler_is_connected(object.get(), id)) {
                g_signal_handler_disconnect(object.get(), id);
            }
        }
    }

private:
    // Passes `this` as the callback data and keeps a reference to the object beside the handler
    // id, so the destructor can still ask about the handler after the widget has left the window.
    void connect(GObject* object, const char* signal, GCallback callback) {
        const unsigned long id = g_signal_connect(object, signal, callback, this);
        m_signals.emplace_back(GObjectPtr<GObject>::ref(object), id);
    }

    void build(platform::Window& window) {
        GtkWidget* frame = gtk_frame_new(nullptr);
        // A new widget has a floating reference; sinking it makes the bar a real owner before the
        // overlay takes its own reference.
        m_bar = GObjectPtr<GtkWidget>::sink(frame);
        gtk_widget_set_halign(frame, GTK_ALIGN_END);
        gtk_widget_set_valign(frame, GTK_ALIGN_START);
        gtk_widget_set_margin_end(frame, 16);
        gtk_style_context_add_class(gtk_widget_get_style_context(frame), "background");
        AtkObject* accessible = gtk_widget_get_accessible(frame);
        atk_object_set_role(accessible, ATK_ROLE_TOOL_BAR);
        atk_object_set_name(accessible, "Find in page");

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(box), 6);
        gtk_container_add(GTK_CONTAINER(frame), box);

        GtkWidget* entry = gtk_search_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 24);
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Find in page");
        m_entry = GObjectPtr<GtkWidget>::ref(entry);
        gtk_container_add(GTK_CONTAINER(box), entry);

        GtkWidget* status = gtk_label_new(nullptr);
        // Reserves about ten characters, the length of "No matches", so the buttons do not shift
        // as shorter texts come and go.
        gtk_label_set_width_chars(GTK_LABEL(status), 10);
        m_status = GObjectPtr<GtkWidget>::ref(status);
        gtk_container_add(GTK_CONTAINER(box), status);

        GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
        gtk_widget_set_tooltip_text(previous, "Previous match");
        atk_object_set_name(gtk_widget_get_accessible(previous), "Previous");
        gtk_container_add(GTK_CONTAINER(box), previous);
        GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
        gtk_widget_set_tooltip_text(next, "Next match");
        atk_object_set_name(gtk_widget_get_accessible(next), "Next");
        gtk_container_add(GTK_CONTAINER(box), next);
        GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
        gtk_widget_set_tooltip_text(close, "Close");
        atk_object_set_name(gtk_widget_get_accessible(close), "Close");
        gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
        gtk_container_add(GTK_CONTAINER(box), close);
        // Shows the box and its contents but not the frame, whose own visibility is what open()
        // reads as the bar's state.
        gtk_widget_show_all(box);

        connect(G_OBJECT(entry), "search-changed", G_CALLBACK(&FindBar::on_changed));
        connect(G_OBJECT(entry), "activate", G_CALLBACK(&FindBar::on_activate));
        connect(G_OBJECT(entry), "stop-search", G_CALLBACK(&FindBar::on_stop));
        connect(G_OBJECT(entry), "key-press-event", G_CALLBACK(&FindBar::on_entry_key));
        connect(G_OBJECT(previous), "clicked", G_CALLBACK(&FindBar::on_previous_clicked));
        connect(G_OBJECT(next), "clicked", G_CALLBACK(&FindBar::on_next_clicked));
        connect(G_OBJECT(close), "clicked", G_CALLBACK(&FindBar::on_close_clicked));
        // The entry's own next-match and previous-match keys (Ctrl+G, Ctrl+Shift+G) are handled
        // with F3 in on_entry_key, so they are not connected here as well.
        window.add_overlay(frame);
    }

    [[nodiscard]] bool open() const { return gtk_widget_get_visible(m_bar.get()) != FALSE; }
    [[nodiscard]] const char* text() const { return gtk_entry_get_text(GTK_ENTRY(m_entry.get())); }

    void show_and_focus() {
        gtk_widget_show(m_bar.get());
        gtk_widget_grab_focus(m_entry.get());
    }

    void refresh() {
        const std::string status = find_status_text(m_position, m_searched, m_more);
        gtk_label_set_text(GTK_LABEL(m_status.get()), status.c_str());
    }

    void search_anew() {
        m_position = {};
        m_more = false;
        // Stays false until the engine answers, which keeps the status blank and makes step()
        // ignore requests meanwhile.
        m_searched = false;
        if (*text() == '\0') {
            webkit_find_controller_search_finish(m_controller);
            refresh();
            return;
        }
        // Set before the search is requested, so that the first found-text answer puts the
        // position at 1. Later ones, caused by stepping, leave the number alone.
        m_pending_first = true;
        webkit_find_controller_count_matches(m_controller, text(), k_find_options, k_find_max_matches);
        webkit_find_controller_search(m_controller, text(), k_find_options, k_find_max_matches);
        refresh();
    }

    // On a closed bar the first request only reopens it, and repeats the search if there was one;
    // the match then selected is the first, not the next.
    void step(bool forward) {
        if (!open()) {
            show_and_focus();
            if (m_searched) {
                // The bar kept its text and matches while it was closed: search them again.
                search_anew();
                return;
            }
        }
        // The found answer sets m_searched and the count sets the total; with either outstanding,
        // there is no position to move.
        if (*text() == '\0' || !m_searched || m_position.total == 0) {
            return;
        }
        m_position = step_match(m_position, forward);
        if (forward) {
            webkit_find_controller_search_next(m_controller);
        } else {
            webkit_find_controller_search_previous(m_controller);
        }
        refresh();
    }

    // Ends the engine's search but keeps the text, position and m_searched, from which step()
    // knows to search again on reopening.
    void close_bar() {
        webkit_find_controller_search_finish(m_controller);
        gtk_widget_hide(m_bar.get());
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
    }

    bool handle(FindKey key) {
        switch (key) {
            case FindKey::open:
                show_and_focus();
                // Selects the whole text, so that typing replaces the previous search.
                gtk_editable_select_region(GTK_EDITABLE(m_entry.get()), 0, -1);
                return true;
            case FindKey::next:
                step(true);
                return true;
            case FindKey::previous:
                step(false);
                return true;
        }
        return false;
    }

    // TRUE stops the key here; FALSE lets it go on to the engine and the page.
    static gboolean on_view_key(GtkWidget* /*widget*/, GdkEventKey* event, gpointer data) {
        const auto key = find_key_for(event->keyval, key_modifiers_of_state(event->state));
        return key && static_cast<FindBar*>(data)->handle(*key) ? TRUE : FALSE;
    }

    static gboolean on_entry_key(GtkWidget* /*widget*/, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<FindBar*>(data);
        const KeyModifiers modifiers = key_modifiers_of_state(event->state);
        // Shift+Enter steps back. Plain Enter is left to the entry, which turns it into "activate"
        // and so a step forward.
        if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && modifiers.shift &&
            !modifiers.ctrl) {
            self->step(false);
            return TRUE;
        }
        const auto key = find_key_for(event->keyval, modifiers);
        return key && self->handle(*key) ? TRUE : FALSE;
    }

    static void on_changed(GtkSearchEntry* /*entry*/, gpointer data) {
        static_cast<FindBar*>(data)->search_anew();
    }
    static void on_activate(GtkEntry* /*entry*/, gpointer data) { static_cast<FindBar*>(data)->step(true); }
    static void on_stop(GtkSearchEntry* /*entry*/, gpointer data) {
        static_cast<FindBar*>(data)->close_bar();
    }
    static void on_previous_clicked(GtkButton* /*button*/, gpointer data) {
        static_cast<FindBar*>(data)->step(false);
    }
    static void on_next_clicked(GtkButton* /*button*/, gpointer data) {
        static_cast<FindBar*>(data)->step(true);
    }
    static void on_close_clicked(GtkButton* /*button*/, gpointer data) {
        static_cast<FindBar*>(data)->close_bar();
    }

    static void on_found(WebKitFindController* /*controller*/, guint /*count*/, gpointer data) {
        auto* self = static_cast<FindBar*>(data);
        self->m_searched = true;
        if (self->m_pending_first) {
            self->m_pending_first = false;
            self->m_position.current = 1;
        }
        self->refresh();
    }

    // The search wraps, so a failure means the text is nowhere on the page rather than only past
    // the current match.
    static void on_failed(WebKitFindController* /*controller*/, gpointer data) {
        auto* self = static_cast<FindBar*>(data);
        self->m_pending_first = false;
        self->m_searched = true;
        self->m_position = {};
        self->refresh();
    }

    // A count above the limit is shown as the limit with "+". The found answer may come before or
    // after this one, so current is only lowered, never set to 1 here: a count of 0 after a
    // current of 1 brings it back to 0.
    static void on_counted(WebKitFindController* /*controller*/, guint count, gpointer data) {
        auto* self = static_cast<FindBar*>(data);
        self->m_more = count > k_find_max_matches;
        self->m_position.total = self->m_more ? k_find_max_matches : count;
        if (self->m_position.current > self->m_position.total) {
            self->m_position.current = self->m_position.total;
        }
        self->refresh();
    }

    WebKitWebView* m_view;                         // not owned: the bar goes with the view
    WebKitFindController* m_controller = nullptr;  // the view's own
    GObjectPtr<GtkWidget> m_bar;
    GObjectPtr<GtkWidget> m_entry;
    GObjectPtr<GtkWidget> m_status;
    std::vector<std::pair<GObjectPtr<GObject>, unsigned long>> m_signals;
    FindPosition m_position;
    bool m_searched = false;
    bool m_more = false;
    bool m_pending_first = false;
};

}  // namespace

void attach_find_bar(platform::WebView& view) {
    auto* bar = new FindBar(view);
    // The view's object data is the bar's only owner, and this callback the one place that deletes
    // it.
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-find-bar", bar,
                           [](gpointer data) { delete static_cast<FindBar*>(data); });
}

}  // namespace zarn::desktop
