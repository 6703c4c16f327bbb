#include "bridge/call_message.hpp"

#include <utility>

#include "bridge/names.hpp"
#include "bridge/parked.hpp"
#include "bridge/parse.hpp"
#include "platform/glib_util.hpp"
#include "platform/main_thread.hpp"
#include "platform/related_views.hpp"
#include "platform/script_reply.hpp"
#include "platform/web_view.hpp"

namespace zarn::bridge {
namespace {

constexpr char k_separator = '\0';

// A call dropped for a wrong invoke key keeps its reply unanswered, as the scheme keeps its
// request.
Parked<platform::ScriptReply>& parked_replies() {
    static Parked<platform::ScriptReply> parked;
    return parked;
}

void answer(platform::ScriptReply& reply, platform::UriSchemeResponse&& response) {
    reply.text(call_reply_text(std::move(response)));
}

// The reply may come from the task pool; the engine is answered on the main thread.
void answer_on_main(std::shared_ptr<platform::ScriptReply> reply, platform::UriSchemeResponse&& response) {
    if (platform::on_main_thread()) {
        answer(*reply, std::move(response));
        return;
    }
    platform::post_to_main([reply = std::move(reply), response = std::move(response)]() mutable {
        answer(*reply, std::move(response));
    });
}

void handle_call(const std::shared_ptr<Dispatcher>& dispatcher, const Caller& caller, std::string_view text,
                 platform::ScriptReply reply) {
    // A related view (a popup the page opened) shares this view's scripts and handlers, so a
    // call says nothing about which of them sent it. While one exists the call is let go
    // unanswered, which settles it with no value: the bridge's world then sends it over the
    // scheme, whose request names the view that asked.
    if (platform::has_related_views(caller.web_view)) {
        return;
    }
    auto message = split_call_message(text);
    if (!message) {
        answer(reply, scheme_text_reply(500, message.error().message));
        return;
    }
    auto parsed = parse_scheme_request(
        SchemeInput{message->path, std::move(message->headers), body_from(message->body)});
    if (!parsed) {
        answer(reply, scheme_text_reply(500, parsed.error().message));
        return;
    }
    auto shared = std::make_shared<platform::ScriptReply>(std::move(reply));
    const auto outcome = dispatcher->dispatch(std::move(*parsed), caller, [shared](Response response) {
        answer_on_main(shared, scheme_reply(std::move(response)));
    });
    if (outcome == DispatchOutcome::dropped) {
        parked_replies().park(std::move(*shared));
    }
}

}  // namespace

Result<CallMessage> split_call_message(std::string_view text) {
    CallMessage message;
    const auto next = [&]() -> std::optional<std::string_view> {
        const auto end = text.find(k_separator);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const auto field = text.substr(0, end);
        text.remove_prefix(end + 1);
        return field;
    };
    const auto path = next();
    if (!path) {
        return fail("a bridge call without a body");
    }
    message.path = *path;
    // Every field but the last is a header name followed by its value.
    while (text.find(k_separator) != std::string_view::npos) {
        const auto name = next();
        const auto value = next();
        if (!value) {
            return fail("a bridge call with a header name but no value");
        }
        message.headers.emplace_back(std::string(*name), std::string(*value));
    }
    message.body = text;
    return message;
}

std::string call_reply_text(platform::UriSchemeResponse&& response) {
    const char outcome = scheme_outcome(response) == "ok" ? 'o' : 'e';
    if (auto* bytes = std::get_if<Bytes>(&response.body)) {
        // The engine hands an ArrayBuffer from this process to the page as an empty object, so
        // bytes travel as Base64 text, which the bridge's world turns back into an ArrayBuffer.
        // Only handlers of small calls answer bytes this way (the channel-data fetches, which
        // carry the bulk, keep to the scheme).
        platform::GCharPtr encoded(g_base64_encode(bytes->data(), bytes->size()));
        return std::string{outcome, 'b'} + encoded.get();
    }
    std::string text = std::move(std::get<std::string>(response.body));
    const char kind = response.content_type == "application/json" ? 'j' : 't';
    text.insert(0, {outcome, kind});
    return text;
}

void attach_call_handler(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher,
                         Caller caller) {
    (void)view.on_script_message_with_reply(
        std::string(names::k_bridge_call_handler),
        [dispatcher, caller = std::move(caller)](std::string_view text, platform::ScriptReply reply) {
            handle_call(dispatcher, caller, text, std::move(reply));
        },
        names::k_bridge_world);
}

void detach_call_handler(platform::WebView& view) {
    (void)view.remove_script_message_with_reply(std::string(names::k_bridge_call_handler),
                                                names::k_bridge_world);
}

}  // namespace zarn::bridge
