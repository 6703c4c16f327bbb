#include "bridge/engine.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "bridge/call_message.hpp"
#include "bridge/encoding.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/names.hpp"
#include "bridge/parked.hpp"
#include "bridge/parse.hpp"
#include "platform/application.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/related_views.hpp"
#include "platform/task_pool.hpp"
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

// A request without the right key is finished at once with the engine's bare network
// failure. Keeping it unanswered would keep its body too: the engine holds the whole body
// inside the request object, so a parked request costs what its sender chose to send. The
// failure carries nothing that tells this refusal from any other failed load.
void refuse(const platform::UriSchemeRequest& request) {
    std::fputs("bridge request carried a wrong invoke key; dropped without reply\n", stderr);
    request.fail();
}

void dispatch_scheme(const std::shared_ptr<Dispatcher>& dispatcher, const platform::UriSchemeRequest& request,
                     Request&& parsed) {
    platform::WebView* view = request.web_view();
    if (view == nullptr) {
        request.finish(scheme_text_reply(500, "failed to acquire webview reference"));
        return;
    }
    const auto outcome = dispatcher->dispatch(
        std::move(parsed), caller_for(*view),
        [request](Response response) { request.finish(scheme_reply(std::move(response))); });
    if (outcome == DispatchOutcome::dropped) {
        request.fail();
    }
}

// JSON bodies above this size are parsed on the task pool, so the window's other calls do
// not wait for them on the main thread. Measured (dispatch_bench): a 60 MB array of small
// numbers takes 1.2 s, about 20 ms per MiB, while a string argument parses at 2 GB/s. At
// 64 KiB the dearest shape holds the main thread about 1.3 ms, and smaller bodies, the
// window's everyday calls, skip the two thread hops.
constexpr std::size_t k_pool_parse_above = std::size_t{64} << 10;

void parse_json_then_dispatch(const std::shared_ptr<Dispatcher>& dispatcher,
                              const platform::UriSchemeRequest& request, Request&& parsed, Bytes&& data) {
    auto finish = [dispatcher, request](Request&& ready, Result<boost::json::value>&& body) {
        if (!body) {
            request.finish(scheme_text_reply(500, body.error().message));
            return;
        }
        ready.body = std::move(*body);
        dispatch_scheme(dispatcher, request, std::move(ready));
    };
    const auto text = [](const Bytes& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    if (data.size() <= k_pool_parse_above) {
        finish(std::move(parsed), parse_scheme_json(text(data)));
        return;
    }
    platform::TaskPool::shared().post(
        [finish = std::move(finish), parsed = std::move(parsed), data = std::move(data), text]() mutable {
            auto body = parse_scheme_json(text(data));
            Bytes().swap(data);
            platform::post_to_main(
                [finish = std::move(finish), parsed = std::move(parsed), body = std::move(body)]() mutable {
                    finish(std::move(parsed), std::move(body));
                });
        });
}

void handle_scheme_post(const std::shared_ptr<Dispatcher>& dispatcher,
                        const platform::UriSchemeRequest& request, std::uint64_t max_body_bytes) {
    // The headers are judged first; the key decides before a single body byte is read.
    auto head = parse_scheme_head(request.path(), request.headers());
    if (!head) {
        request.finish(scheme_text_reply(500, head.error().message));
        return;
    }
    if (!invoke_key_matches(dispatcher->invoke_key(), head->request.invoke_key)) {
        refuse(request);
        return;
    }
    auto stream =
        platform::GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request.get()));
    auto data = read_scheme_body(*head, stream_reader(stream.get()), max_body_bytes);
    stream.reset();
    if (!data) {
        request.finish(scheme_text_reply(500, data.error().message));
        return;
    }
    if (head->body_kind == SchemeHead::BodyKind::bytes) {
        head->request.body = std::move(*data);
        dispatch_scheme(dispatcher, request, std::move(head->request));
        return;
    }
    parse_json_then_dispatch(dispatcher, request, std::move(head->request), std::move(*data));
}

void handle_scheme_request(const std::shared_ptr<Dispatcher>& dispatcher,
                           const platform::UriSchemeRequest& request, std::uint64_t max_body_bytes) {
    const std::string method = request.method();
    if (method == "OPTIONS") {
        request.finish(scheme_options_reply());
        return;
    }
    if (method != "POST") {
        request.finish(scheme_text_reply(405, "only POST and OPTIONS are allowed"));
        return;
    }
    if (request.web_view() == nullptr) {
        request.finish(scheme_text_reply(500, "failed to acquire webview reference"));
        return;
    }
    handle_scheme_post(dispatcher, request, max_body_bytes);
}

// Which handler a posted message reached. Only the bridge's own script world, which exists
// with code in it only in the top frame's document, can reach the bridge's handler; the `ipc`
// handler is reachable from page code and from every frame.
enum class MessageSource { bridge_world, page_world };

void handle_message(const std::shared_ptr<Dispatcher>& dispatcher, platform::WebView& view,
                    const std::string& text, MessageSource source) {
    // The origin of a posted message is the top document's URL, which says nothing about the
    // frame or world that posted it: anything but the bridge's own world is dropped like a
    // request with a wrong key, before its text is parsed, so a stranger's message costs no
    // parsing and learns nothing from a parser's complaint.
    if (source != MessageSource::bridge_world) {
        std::fputs("bridge message from outside the bridge's own script world; dropped without reply\n",
                   stderr);
        return;
    }
    // A related view (a popup the page opened) shares this view's scripts and handlers, so a
    // message says nothing about which of them sent it: while one exists, the bridge answers
    // only the custom scheme, which names the view that asked.
    if (platform::has_related_views(view.get())) {
        std::fputs("bridge message while a popup shares the page's handlers; dropped without reply\n",
                   stderr);
        return;
    }
    auto parsed = parse_message_request(text, view.uri());
    if (!parsed) {
        view.evaluate_javascript(console_error_script(parsed.error().message));
        return;
    }
    // What the reply needs of the request; the request itself moves into dispatch.
    Request shape;
    shape.command = parsed->command;
    shape.success_id = parsed->success_id;
    shape.error_id = parsed->error_id;
    shape.custom_protocol_blocked = parsed->custom_protocol_blocked;
    shape.answer_never_parked = dispatcher->answer_never_parked(parsed->command);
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
    // Every message to the page-world handler is dropped, so its value is never read.
    (void)view.on_script_message(
        std::string(names::k_message_handler),
        [dispatcher, raw](const std::string& text) {
            handle_message(dispatcher, *raw, text, MessageSource::page_world);
        },
        {}, platform::MessageText::unread);
}

void use_one_hop_calls(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher,
                       OneHopCalls state) {
    detach_call_handler(view);
    if (state == OneHopCalls::on) {
        attach_call_handler(view, dispatcher, caller_for(view));
    }
}

void connect_engine(platform::Application& app, const std::shared_ptr<Dispatcher>& dispatcher,
                    std::uint64_t max_body_bytes) {
    app.register_uri_scheme(
        std::string(names::k_ipc_scheme),
        [dispatcher, max_body_bytes](const platform::UriSchemeRequest& request) {
            handle_scheme_request(dispatcher, request, max_body_bytes);
        },
        platform::SchemeSecurity::secure, platform::SchemeCors::enabled);
    app.on_web_view_created([dispatcher](platform::WebView& view) { attach_web_view(view, dispatcher); });
}

}  // namespace zarn::bridge
