#include "bridge/engine.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "bridge/call_message.hpp"
#include "bridge/encoding.hpp"
#include "bridge/names.hpp"
#include "bridge/parked.hpp"
#include "bridge/parse.hpp"
#include "platform/application.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/uri_scheme.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace zarn::bridge {
namespace {

// Script evaluation in one web view from any thread, in the bridge's own script world, where
// the transport receives the replies and passes them on to the page in order. Holds only a
// weak reference: a reply for a view that is gone is dropped.
class ScriptTarget {
public:
    explicit ScriptTarget(WebKitWebView* view) { g_weak_ref_init(&m_view, view); }
    ~ScriptTarget() { g_weak_ref_clear(&m_view); }
    ScriptTarget(const ScriptTarget&) = delete;
    ScriptTarget& operator=(const ScriptTarget&) = delete;

    void evaluate_now(const std::string& script) {
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view));
        if (view == nullptr) {
            return;
        }
        static const std::string world(names::k_bridge_world);
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                            world.c_str(), nullptr, nullptr, nullptr, nullptr);
        g_object_unref(view);
    }

private:
    GWeakRef m_view{};
};

ScriptSink make_script_sink(WebKitWebView* view) {
    auto target = std::make_shared<ScriptTarget>(view);
    return [target](std::string script) {
        if (platform::on_main_thread()) {
            target->evaluate_now(script);
        } else {
            platform::post_to_main([target, script = std::move(script)] { target->evaluate_now(script); });
        }
    };
}

Parked<platform::UriSchemeRequest>& parked_requests() {
    static Parked<platform::UriSchemeRequest> parked;
    return parked;
}

platform::UriSchemeResponse to_engine(SchemeResponse&& reply) {
    platform::UriSchemeResponse response;
    response.status = reply.status;
    // The engine drops the content type once explicit headers are set, so it goes in both.
    if (!reply.content_type.empty()) {
        response.headers.emplace_back("Content-Type", reply.content_type);
    }
    response.content_type = std::move(reply.content_type);
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers", std::string(names::k_header_response));
    if (reply.allow_any_header) {
        response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    }
    if (!reply.bridge_response.empty()) {
        response.headers.emplace_back(std::string(names::k_header_response),
                                      std::move(reply.bridge_response));
    }
    if (reply.is_bytes) {
        response.body.assign(reply.body_bytes.begin(), reply.body_bytes.end());
    } else {
        response.body = std::move(reply.body_text);
    }
    return response;
}

// Reads the body stream piece by piece; a request without a body reads as empty.
BodyReader stream_reader(GInputStream* stream) {
    return [stream](std::span<char> buffer) -> Result<std::size_t> {
        if (stream == nullptr) {
            return std::size_t{0};
        }
        GError* error = nullptr;
        const gssize got = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
        if (got < 0) {
            std::string message = error != nullptr ? error->message : "could not read the request body";
            g_clear_error(&error);
            return fail(std::move(message));
        }
        return static_cast<std::size_t>(got);
    };
}

Caller caller_for(platform::WebView& view) {
    return Caller{view.window().label(), view.label(), view.get(), make_script_sink(view.get())};
}

void handle_scheme_request(const std::shared_ptr<Dispatcher>& dispatcher,
                           const platform::UriSchemeRequest& request) {
    const std::string method = request.method();
    if (method == "OPTIONS") {
        request.finish(to_engine(scheme_options_reply()));
        return;
    }
    if (method != "POST") {
        request.finish(to_engine(scheme_text_reply(405, "only POST and OPTIONS are allowed")));
        return;
    }
    platform::WebView* view = request.web_view();
    if (view == nullptr) {
        request.finish(to_engine(scheme_text_reply(500, "failed to acquire webview reference")));
        return;
    }
    auto stream =
        platform::GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request.get()));
    const std::string path = request.path();
    auto parsed = parse_scheme_request(SchemeInput{path, request.headers(), stream_reader(stream.get())});
    stream.reset();
    if (!parsed) {
        request.finish(to_engine(scheme_text_reply(500, parsed.error().message)));
        return;
    }
    const auto outcome = dispatcher->dispatch(
        std::move(*parsed), caller_for(*view),
        [request](Response response) { request.finish(to_engine(scheme_reply(std::move(response)))); });
    if (outcome == DispatchOutcome::dropped) {
        parked_requests().park(request);
    }
}

// Which handler a posted message reached. Only the bridge's own script world, which exists
// with code in it only in the top frame's document, can reach the bridge's handler; the `ipc`
// handler is reachable from page code and from every frame.
enum class MessageSource { bridge_world, page_world };

void handle_message(const std::shared_ptr<Dispatcher>& dispatcher, platform::WebView& view,
                    const std::string& text, MessageSource source) {
    auto parsed = parse_message_request(text, view.uri());
    if (!parsed) {
        view.evaluate_javascript(console_error_script(parsed.error().message));
        return;
    }
    // The origin of a posted message is the top document's URL, which says nothing about the
    // frame or world that posted it: anything but the bridge's own world is dropped like a
    // request with a wrong key.
    if (source != MessageSource::bridge_world) {
        std::fputs("bridge message from outside the bridge's own script world; dropped without reply\n",
                   stderr);
        return;
    }
    // What the reply needs of the request; the request itself moves into dispatch.
    Request shape;
    shape.command = parsed->command;
    shape.success_id = parsed->success_id;
    shape.error_id = parsed->error_id;
    shape.custom_protocol_blocked = parsed->custom_protocol_blocked;
    Caller caller = caller_for(view);
    ScriptSink scripts = caller.scripts;
    (void)dispatcher->dispatch(
        std::move(*parsed), std::move(caller),
        [shape = std::move(shape), scripts = std::move(scripts)](Response response) {
            scripts(message_reply_script(shape, std::move(response), ChannelDataQueue::shared()));
        });
}

}  // namespace

void attach_web_view(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher) {
    for (const auto& script : dispatcher->page_scripts(view.window().label(), view.label())) {
        view.add_user_script(script.source, script.world == ScriptWorld::bridge ? names::k_bridge_world : "");
    }
    platform::WebView* raw = &view;
    // The handlers are owned by the web view, so the view outlives every call of them.
    (void)view.on_script_message(
        std::string(names::k_bridge_message_handler),
        [dispatcher, raw](const std::string& text) {
            handle_message(dispatcher, *raw, text, MessageSource::bridge_world);
        },
        names::k_bridge_world);
    attach_call_handler(view, dispatcher, caller_for(view));
    (void)view.on_script_message(std::string(names::k_message_handler),
                                 [dispatcher, raw](const std::string& text) {
                                     handle_message(dispatcher, *raw, text, MessageSource::page_world);
                                 });
}

void use_one_hop_calls(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher,
                       OneHopCalls state) {
    detach_call_handler(view);
    if (state == OneHopCalls::on) {
        attach_call_handler(view, dispatcher, caller_for(view));
    }
}

void connect_engine(platform::Application& app, const std::shared_ptr<Dispatcher>& dispatcher) {
    app.register_uri_scheme(
        std::string(names::k_ipc_scheme),
        [dispatcher](const platform::UriSchemeRequest& request) {
            handle_scheme_request(dispatcher, request);
        },
        platform::SchemeSecurity::secure, platform::SchemeCors::enabled);
    app.on_web_view_created([dispatcher](platform::WebView& view) { attach_web_view(view, dispatcher); });
}

}  // namespace zarn::bridge
