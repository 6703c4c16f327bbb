#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gobject_ptr.hpp"
#include "platform/script_reply.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zarn::platform {

class Window;

/// What the navigation policy decided.
enum class NavigationDecision { allow, deny };

/// Asked on the main thread before every navigation of the main frame and of embedded
/// frames, whatever the target's text; gets the target URL as text (empty when the engine
/// gives none).
using NavigationPolicy = std::function<NavigationDecision(std::string_view url)>;

/// The web view of one window. Main thread only.
/// Whether a script-message handler receives the posted value as text.
enum class MessageText { read, unread };

class WebView {
public:
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    ~WebView();

    /// The label of the window that holds the web view.
    [[nodiscard]] const std::string& label() const noexcept { return m_label; }
    /// The window that holds the web view.
    [[nodiscard]] Window& window() const noexcept { return m_window; }
    /// The engine object.
    [[nodiscard]] WebKitWebView* get() const noexcept { return m_view.get(); }
    /// The engine's user content manager of this view (scripts, message handlers).
    [[nodiscard]] WebKitUserContentManager* content_manager() const noexcept { return m_content.get(); }

    /// Runs `script` in the top frame's page. The result and any failure are ignored.
    void evaluate_javascript(std::string_view script) const;

    /// Adds a script that runs at document start in the top frame only, after every script
    /// added before it in the same script world. Affects documents loaded from now on. With a
    /// `world` name the script runs in that named script world, which page code cannot enter;
    /// empty is the page's own world.
    void add_user_script(std::string_view source, std::string_view world = {}) const;

    /// Registers the message handler `window.webkit.messageHandlers.<name>`, reachable only
    /// from script in `world` (empty: the page's own world, in every frame); `handler` gets
    /// each posted message as text (non-strings are converted by the engine). Returns false
    /// when the name is already registered. With `MessageText::unread` the handler gets an
    /// empty text and the message's value is never converted: a handler that drops every
    /// message then costs no copy of what was posted.
    bool on_script_message(const std::string& name, std::function<void(std::string)> handler,
                           std::string_view world = {}, MessageText text = MessageText::read);

    /// Registers the reply-capable message handler `window.webkit.messageHandlers.<name>` in
    /// the script world `world` only (not empty): its postMessage returns a promise that
    /// `handler` settles through the ScriptReply. `handler` gets each message as text (which
    /// may hold NULs), valid only during the call. Returns
    /// false when the name is already registered there.
    bool on_script_message_with_reply(const std::string& name,
                                      std::function<void(std::string_view, ScriptReply)> handler,
                                      std::string_view world);

    /// Unregisters a handler of `on_script_message_with_reply`: documents loaded from now on no
    /// longer have it. Returns false when there was none of that name.
    bool remove_script_message_with_reply(const std::string& name, std::string_view world);

    /// The URI of the current page (empty before the first load).
    [[nodiscard]] std::string uri() const;

    /// Starts loading `uri` in the top frame.
    void load_uri(const std::string& uri) const;

    /// Replaces the navigation policy. Without one every navigation is allowed.
    void set_navigation_policy(NavigationPolicy policy);

    /// The WebView that owns `view`, or nullptr when `view` is not one of ours.
    [[nodiscard]] static WebView* from_engine(WebKitWebView* view) noexcept;

private:
    friend class Application;
    struct MessageHandler;
    struct ReplyHandler;
    WebView(Window& window, std::string label, GObjectPtr<WebKitWebView> view,
            GObjectPtr<WebKitUserContentManager> content);

    Window& m_window;
    std::string m_label;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitUserContentManager> m_content;
    NavigationPolicy m_policy;
    std::vector<unsigned long> m_view_signals;
    std::vector<std::unique_ptr<MessageHandler>> m_message_handlers;
    std::vector<std::unique_ptr<ReplyHandler>> m_reply_handlers;  // by name, in registration order
};

}  // namespace zarn::platform
