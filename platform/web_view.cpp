/*
 * Ties an engine web view to its C++ owner. The constructor stores the owner's address on the
 * engine object, where from_engine finds it again, and connects the navigation policy. Script
 * messages arrive as signals of the content manager; each callback gets a heap entry that holds
 * the handler and is kept in a vector until it is removed or the WebView ends. Handlers and the
 * policy run through contained, since an exception must not unwind into the engine's C code. The
 * destructor disconnects the signals before the entries and the policy they point to are
 * destroyed.
 */
#include "platform/web_view.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/contained.hpp"
#include "platform/glib_util.hpp"

namespace zarn::platform {
namespace {

constexpr const char* k_owner_key = "zarn-platform-web-view";

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    // The data is the address of m_policy, not a copy, so a policy set later is seen here without
    // connecting again.
    auto& policy = *static_cast<NavigationPolicy*>(data);
    // Navigation actions cover the main frame and embedded frames; new-window requests
    // and responses are left to the engine.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !policy) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    // Each step down to the text may yield null; the policy is then still asked, with an empty
    // string.
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    // Every navigation action is put to the policy, whatever its text: a target that some
    // parser refuses is still one the engine would load, and only the policy may let it go.
    // A policy that throws decides nothing: the navigation is refused.
    if (contained(
            "the navigation policy", [&] { return policy(uri != nullptr ? uri : ""); },
            NavigationDecision::deny) == NavigationDecision::deny) {
        // Ignoring cancels the navigation, and TRUE tells the engine that the decision is made.
        // The FALSE below leaves an allowed navigation to the default handling.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// A handler without a reply. The signal holds the entry's raw address, so entries are allocated
// one by one and stay put when the vector grows.
struct WebView::MessageHandler {
    std::function<void(std::string)> handler;
    MessageText text = MessageText::read;
    unsigned long signal = 0;

    static void on_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                           gpointer data) {
        auto* self = static_cast<MessageHandler*>(data);
        if (self->text == MessageText::unread) {
            contained("a script message", [&] { self->handler(std::string()); });
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // The engine returns a newly allocated C string, which GCharPtr owns. The copy made from
        // it ends at the first NUL, unlike the byte form used for messages with a reply.
        GCharPtr text(jsc_value_to_string(value));
        contained("a script message", [&] { self->handler(text ? std::string(text.get()) : std::string()); });
    }
};

// Keeps its name and world because remove_script_message_with_reply looks an entry up by both.
struct WebView::ReplyHandler {
    std::string name;
    std::string world;
    std::function<void(std::string_view, ScriptReply)> handler;
    unsigned long signal = 0;

    static gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer user_data) {
        auto* self = static_cast<ReplyHandler*>(user_data);
        // The engine's one conversion of the message; the handler reads it in place.
        GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
        // Stays 0 when the conversion gives nothing, and the handler then gets an empty text.
        gsize size = 0;
        const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        // The reply is moved into the handler, while the text is only lent: its bytes belong to
        // this call.
        ScriptReply answer(reply, jsc_value_get_context(value));
        contained("a script message with reply", [&] {
            self->handler(std::string_view(data != nullptr ? data : "", size), std::move(answer));
        });
        // TRUE claims the message, which also stops further handlers of the signal.
        return TRUE;
    }
};

WebView::WebView(Window& window, std::string label, GObjectPtr<WebKitWebView> view,
                 GObjectPtr<WebKitUserContentManager> content)
    : m_window(window), m_label(std::move(label)), m_view(std::move(view)), m_content(std::move(content)) {
    // A plain pointer with no destroy callback, so the destructor has to clear it.
    g_object_set_data(G_OBJECT(m_view.get()), k_owner_key, this);
    // The policy is still empty here; only its address is needed, and that holds because a WebView
    // can be neither copied nor moved.
    m_view_signals.push_back(g_signal_connect(m_view.get(), "decide-policy",
                                              reinterpret_cast<GCallback>(on_decide_policy), &m_policy));
}

WebView::~WebView() {
    // The view is disposed together with its window, which drops its handlers already.
    for (auto id : m_view_signals) {
        // GLib logs a warning when asked to disconnect an id that is no longer connected, hence
        // the check.
        if (g_signal_handler_is_connected(m_view.get(), id)) {
            g_signal_handler_disconnect(m_view.get(), id);
        }
    }
    for (auto& handler : m_message_handlers) {
        if (g_signal_handler_is_connected(m_content.get(), handler->signal)) {
            g_signal_handler_disconnect(m_content.get(), handler->signal);
        }
    }
    for (auto& handler : m_reply_handlers) {
        if (g_signal_handler_is_connected(m_content.get(), handler->signal)) {
            g_signal_handler_disconnect(m_content.get(), handler->signal);
        }
    }
    // From here on from_engine gives nullptr for this view, even if someone else still holds a
    // reference to the engine object.
    g_object_set_data(G_OBJECT(m_view.get()), k_owner_key, nullptr);
}

WebView* WebView::from_engine(WebKitWebView* view) noexcept {
    if (view == nullptr) {
        return nullptr;
    }
    return static_cast<WebView*>(g_object_get_data(G_OBJECT(view), k_owner_key));
}

void WebView::evaluate_javascript(std::string_view script) const {
    // The length is passed along because a string_view need not end in a NUL.
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebView::add_user_script(std::string_view source, std::string_view world) const {
    // Copied because the engine takes NUL-terminated strings here, with no length.
    const std::string text(source);
    const std::string world_name(world);
    WebKitUserScript* script =
        world.empty() ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                      : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                         world_name.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    // The manager keeps its own reference, so the one from creation is given up.
    webkit_user_script_unref(script);
}

bool WebView::on_script_message(const std::string& name, std::function<void(std::string)> handler,
                                std::string_view world, MessageText text) {
    auto entry = std::make_unique<MessageHandler>();
    entry->handler = std::move(handler);
    entry->text = text;
    // The part after "::" is the signal's detail and limits the callback to one name: for "log" it
    // becomes "script-message-received::log".
    const std::string detailed = "script-message-received::" + name;
    // Connect before registering, as the engine recommends, so no message is missed.
    entry->signal = g_signal_connect(m_content.get(), detailed.c_str(),
                                     reinterpret_cast<GCallback>(&MessageHandler::on_message), entry.get());
    const std::string world_name(world);
    const gboolean registered =
        world.empty()
            ? webkit_user_content_manager_register_script_message_handler(m_content.get(), name.c_str())
            : webkit_user_content_manager_register_script_message_handler_in_world(
                  m_content.get(), name.c_str(), world_name.c_str());
    if (!registered) {
        // The entry is freed on return, so the signal that points to it has to go first.
        g_signal_handler_disconnect(m_content.get(), entry->signal);
        return false;
    }
    m_message_handlers.push_back(std::move(entry));
    return true;
}

bool WebView::on_script_message_with_reply(const std::string& name,
                                           std::function<void(std::string_view, ScriptReply)> handler,
                                           std::string_view world) {
    auto entry = std::make_unique<ReplyHandler>();
    entry->name = name;
    entry->world = std::string(world);
    entry->handler = std::move(handler);
    const std::string detailed = "script-message-with-reply-received::" + name;
    entry->signal = g_signal_connect(m_content.get(), detailed.c_str(),
                                     reinterpret_cast<GCallback>(&ReplyHandler::on_message), entry.get());
    // The world is passed on as given, with no separate call for an empty name as in
    // on_script_message.
    if (webkit_user_content_manager_register_script_message_handler_with_reply(
            m_content.get(), name.c_str(), entry->world.c_str()) == FALSE) {
        g_signal_handler_disconnect(m_content.get(), entry->signal);
        return false;
    }
    // Only the owning pointer moves; the entry keeps the address that the signal was given.
    m_reply_handlers.push_back(std::move(entry));
    return true;
}

bool WebView::remove_script_message_with_reply(const std::string& name, std::string_view world) {
    // Both must match: the same name in another world is a different handler.
    const auto found = std::find_if(m_reply_handlers.begin(), m_reply_handlers.end(), [&](const auto& entry) {
        return entry->name == name && entry->world == world;
    });
    if (found == m_reply_handlers.end()) {
        return false;
    }
    webkit_user_content_manager_unregister_script_message_handler_in_world(m_content.get(), name.c_str(),
                                                                           (*found)->world.c_str());
    // Comes before the erase, which frees the entry that the signal still points to.
    g_signal_handler_disconnect(m_content.get(), (*found)->signal);
    m_reply_handlers.erase(found);
    return true;
}

std::string WebView::uri() const {
    const char* uri = webkit_web_view_get_uri(m_view.get());
    return uri != nullptr ? uri : "";
}

void WebView::load_uri(const std::string& uri) const {
    webkit_web_view_load_uri(m_view.get(), uri.c_str());
}

void WebView::set_navigation_policy(NavigationPolicy policy) {
    // Counts from the next decision on, as the callback reads this member in place. An empty
    // function turns the policy off.
    m_policy = std::move(policy);
}

}  // namespace zarn::platform
