/*
 * Rebuilds WebKit's context menu whenever the view asks for one, so that it holds only the entries
 * the rules keep, plus at most one that passes a link to a callback. The signal reaches
 * on_context_menu and then adjust_menu, which turns the hit and the engine's items into plain
 * values. adjust_context_menu decides on those values alone and returns steps that name items by
 * index. adjust_menu then empties the menu and refills it from the steps. What the signal handlers
 * need later lives in heap objects that GLib deletes along with the closure.
 */
#include "desktop/context_menu.hpp"

#include <memory>

#include "platform/contained.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace zarn::desktop {

using platform::WebView;

using platform::contained;
using platform::GObjectPtr;

namespace {

// What becomes of one engine item. Two rules also depend on the hit, which adjust_context_menu
// checks, so rule_for needs nothing but the action.
enum class ItemRule { keep, keep_with_extras, link_slot, drop, separator };

// Works as an allow list: the switch has no default, so an action it does not name, such as one
// from a newer WebKit, reaches the final return and is dropped.
ItemRule rule_for(WebKitContextMenuAction action) {
    switch (action) {
        // adjust_menu reports separators under this action.
        case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
            return ItemRule::separator;
        // Editing.
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
        // Spelling.
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        // Copying addresses and images stays inside the clipboard.
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
        // In-window navigation, under the link policy like any other navigation.
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        // Media playback in the page.
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
            return ItemRule::keep;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return ItemRule::keep_with_extras;
        // The engine's ways of following a link: the first one becomes our single entry.
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return ItemRule::link_slot;
        // New windows and silent downloads of images, frames and media; custom actions.
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM:
            return ItemRule::drop;
    }
    return ItemRule::drop;
}

}  // namespace

// One pass in menu order, holding each separator back until an entry follows it. Take separator,
// Copy, separator, custom, separator, Paste at indexes 0 to 5. At Copy the first separator is
// discarded, since nothing stands above it. The one at 2 waits, custom is dropped and the one at 4
// is ignored. Paste then brings out 2 ahead of itself, so the result keeps 1, 2 and 5.
std::vector<MenuStep> adjust_context_menu(const std::vector<WebKitContextMenuAction>& actions,
                                          const MenuHit& hit) {
    // When this is false, the link_slot items vanish without a replacement.
    const bool offer_link = hit.link_uri.has_value() && hit.link_may_open;
    std::vector<MenuStep> out;
    bool link_placed = false;
    // The engine's separator that waits for the next kept entry, if any. A flag and an index
    // rather than std::optional: GCC 12 at -O3 reports a false -Wmaybe-uninitialized for the
    // optional's value here.
    bool separator_waiting = false;
    std::size_t separator = 0;
    // Entries added by the loop go through here. The flag is cleared even when the separator is
    // not written, so a leading one is lost for good. One still waiting after the loop is never
    // written, which keeps separators off the end of the menu.
    auto emit = [&](MenuStep step) {
        if (separator_waiting && !out.empty()) {
            out.push_back(MenuStep{MenuStep::Kind::keep, separator});
        }
        separator_waiting = false;
        out.push_back(step);
    };
    for (std::size_t i = 0; i < actions.size(); ++i) {
        switch (rule_for(actions[i])) {
            case ItemRule::separator:
                // The first separator of a run wins, also when dropped items lay between it and
                // the next one.
                if (!separator_waiting) {
                    separator_waiting = true;
                    separator = i;
                }
                break;
            case ItemRule::keep_with_extras:
                if (hit.developer_extras) {
                    emit(MenuStep{MenuStep::Kind::keep, i});
                }
                break;
            case ItemRule::keep:
                emit(MenuStep{MenuStep::Kind::keep, i});
                break;
            case ItemRule::link_slot:
                // Open Link, Open Link in New Window and Download Link in a row give one entry:
                // the first sets link_placed and the others add nothing, leaving a waiting
                // separator as it was.
                if (offer_link && !link_placed) {
                    // The index has no meaning for this kind; adjust_menu reads it only for keep.
                    emit(MenuStep{MenuStep::Kind::open_in_browser, 0});
                    link_placed = true;
                }
                break;
            case ItemRule::drop:
                break;
        }
    }
    // The loop met no link_slot item. Inserting directly rather than through emit puts the entry
    // first with no separator after it, and also works when out is empty, giving a menu of one
    // entry.
    if (offer_link && !link_placed) {
        out.insert(out.begin(), MenuStep{MenuStep::Kind::open_in_browser, 0});
    }
    return out;
}

namespace {

// User data of the "context-menu" signal, owned by its closure: adjust_menu only borrows it, and
// destroy_menu_handler deletes it.
struct MenuHandler {
    std::function<bool(std::string_view)> may_open;
    std::function<void(std::string_view)> open;
};

// Holds its own copies of the URI and the callback, because the entry is chosen after adjust_menu
// has returned and its MenuHit is gone.
struct OpenLinkAction {
    std::string uri;
    std::function<void(std::string_view)> open;

    static void on_activate(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
        auto* self = static_cast<OpenLinkAction*>(data);
        contained("opening a link from the context menu", [self] { self->open(self->uri); });
    }
    // Runs when the action's closure is finalized, so the data is freed whether or not the entry
    // was ever chosen.
    static void destroy(gpointer data, GClosure* /*closure*/) { delete static_cast<OpenLinkAction*>(data); }
};

WebKitContextMenuItem* open_link_item(const std::string& uri,
                                      const std::function<void(std::string_view)>& open) {
    // This local reference ends with the function. From then on the item keeps the action alive,
    // and the action's closure keeps the OpenLinkAction.
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("open-link-in-browser", nullptr));
    g_signal_connect_data(action.get(), "activate", reinterpret_cast<GCallback>(&OpenLinkAction::on_activate),
                          new OpenLinkAction{uri, open}, &OpenLinkAction::destroy, GConnectFlags{});
    // A string_view need not end in a null byte, while the WebKit call takes a C string.
    const std::string label(k_open_link_in_browser);
    // The item holds its own reference to the action.
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr);
}

// The items must be read and referenced before the menu is cleared. The result is the signal's
// own: TRUE keeps WebKit from showing the menu, FALSE lets the rebuilt one appear.
gboolean adjust_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit_test,
                     gpointer data) {
    const auto& handler = *static_cast<MenuHandler*>(data);
    MenuHit hit;
    // Without a hit result, a link or a URI, link_uri stays unset, may_open is not asked and no
    // link entry is offered.
    if (hit_test != nullptr && webkit_hit_test_result_context_is_link(hit_test)) {
        if (const char* uri = webkit_hit_test_result_get_link_uri(hit_test); uri != nullptr) {
            hit.link_uri = uri;
            hit.link_may_open = handler.may_open(uri);
        }
    }
    hit.developer_extras =
        webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE;

    // Both vectors grow together, so an index into actions, and with it MenuStep::source, names
    // the same item in items. The references held here keep the items alive once
    // webkit_context_menu_remove_all drops the menu's own.
    std::vector<GObjectPtr<WebKitContextMenuItem>> items;
    std::vector<WebKitContextMenuAction> actions;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        items.push_back(GObjectPtr<WebKitContextMenuItem>::ref(item));
        actions.push_back(webkit_context_menu_item_is_separator(item)
                              ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                              : webkit_context_menu_item_get_stock_action(item));
    }
    const auto steps = adjust_context_menu(actions, hit);
    webkit_context_menu_remove_all(menu);
    for (const auto& step : steps) {
        if (step.kind == MenuStep::Kind::open_in_browser) {
            // The URI is present here, since adjust_context_menu yields this kind only when
            // link_uri has a value.
            webkit_context_menu_append(menu, open_link_item(*hit.link_uri, handler.open));
        } else {
            webkit_context_menu_append(menu, items[step.source].get());
        }
    }
    // An empty menu is not shown at all.
    return steps.empty() ? TRUE : FALSE;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* /*event*/,
                         WebKitHitTestResult* hit_test, gpointer data) {
    // A menu that could not be put together is not shown.
    return contained(
        "the context menu", [&] { return adjust_menu(view, menu, hit_test, data); }, gboolean{TRUE});
}

void destroy_menu_handler(gpointer data, GClosure* /*closure*/) {
    delete static_cast<MenuHandler*>(data);
}

}  // namespace

void attach_context_menu(WebView& view, std::function<bool(std::string_view uri)> may_open,
                         std::function<void(std::string_view uri)> open) {
    // The closure owns the MenuHandler and frees it when the handler goes away, at the latest with
    // the view, so whatever the two callbacks capture must stay valid until then.
    g_signal_connect_data(view.get(), "context-menu", reinterpret_cast<GCallback>(&on_context_menu),
                          new MenuHandler{std::move(may_open), std::move(open)}, &destroy_menu_handler,
                          GConnectFlags{});
}

}  // namespace zarn::desktop
