/*
 * Lets any thread answer a page's custom-scheme request while the engine object is touched on the
 * main thread alone. Copies of a handle share one state with the engine reference and an atomic
 * flag. The first finish or fail to flip that flag gives the answer, directly or through a task
 * posted to the main thread. When the last copy goes, the state's destructor fails a request that
 * got no answer and then drops the reference.
 */
#include "platform/uri_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <type_traits>
#include <variant>

#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/web_view.hpp"

namespace zarn::platform {

namespace {
void finish_error_now(WebKitURISchemeRequest* request, const std::string& message);
}  // namespace

struct UriSchemeRequest::State {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::atomic<bool> answered{false};

    // The engine object must be released on the main thread, and a request nobody answered
    // would leave the page waiting forever: fail it instead.
    ~State() {
        // Taking the raw pointer out keeps the member's own destructor from dropping the reference
        // on whatever thread this runs.
        WebKitURISchemeRequest* raw = request.release();
        if (raw == nullptr) {
            return;
        }
        // Read now because the lambda may run after this State is gone; it captures plain values
        // and not `this`.
        const bool unanswered = !answered.load();
        auto release = [raw, unanswered] {
            if (unanswered) {
                finish_error_now(raw, "the request was dropped without an answer");
            }
            g_object_unref(raw);
        };
        if (on_main_thread()) {
            release();
        } else {
            post_to_main(release);
        }
    }
};

namespace {

// The pointer arrives untyped, so Held must be the very type that take_body allocated.
template <class Held>
void free_body(gpointer data) {
    delete static_cast<Held*>(data);
}

// The body, text or bytes, moved to the heap and lent to the engine until it lets go.
GBytesPtr take_body(ResponseBody& body) {
    return std::visit(
        [](auto& held) {
            using Held = std::decay_t<decltype(held)>;
            // The pointer and size are read from the heap object after the move: a short string
            // keeps its characters inside itself, so an address taken earlier would not follow
            // them.
            auto* owned = new Held(std::move(held));
            return GBytesPtr(
                g_bytes_new_with_free_func(owned->data(), owned->size(), free_body<Held>, owned));
        },
        body);
}

void finish_now(WebKitURISchemeRequest* request, UriSchemeResponse& response) {
    GBytesPtr bytes = take_body(response.body);
    // Taken from the GBytes, as the body itself has been moved from by now.
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          response.reason.empty() ? nullptr : response.reason.c_str());
    if (!response.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    }
    // The response takes ownership of the header object.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending keeps repeated names, so two Set-Cookie entries stay two header lines.
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void finish_error_now(WebKitURISchemeRequest* request, const std::string& message) {
    GErrorPtr error(g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

UriSchemeRequest::UriSchemeRequest(WebKitURISchemeRequest* request) : m_state(std::make_shared<State>()) {
    m_state->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
}

WebKitURISchemeRequest* UriSchemeRequest::get() const noexcept {
    return m_state->request.get();
}

std::string UriSchemeRequest::method() const {
    const char* method = webkit_uri_scheme_request_get_http_method(get());
    return method != nullptr ? method : "GET";
}

std::string UriSchemeRequest::uri() const {
    const char* uri = webkit_uri_scheme_request_get_uri(get());
    return uri != nullptr ? uri : "";
}

std::string UriSchemeRequest::path() const {
    const char* path = webkit_uri_scheme_request_get_path(get());
    return path != nullptr ? path : "";
}

HeaderList UriSchemeRequest::headers() const {
    HeaderList out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(get());
    if (headers == nullptr) {
        return out;
    }
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    // The iterator only lends its pointers; the strings made here outlive the engine's header
    // object.
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        out.emplace_back(name, value);
    }
    return out;
}

WebView* UriSchemeRequest::web_view() const {
    return WebView::from_engine(webkit_uri_scheme_request_get_web_view(get()));
}

void UriSchemeRequest::finish(UriSchemeResponse response) const {
    // The exchange sets the flag and returns its old value in one step, so of two threads
    // answering at once only one goes on. The flag is up before a posted answer runs, so a second
    // call in between is already ignored.
    if (m_state->answered.exchange(true)) {
        return;
    }
    if (on_main_thread()) {
        finish_now(get(), response);
        return;
    }
    // The captured state keeps the engine request referenced until the task has run, even when no
    // handle is left. The lambda is mutable because finish_now moves the body out of the response.
    post_to_main([state = m_state, response = std::move(response)]() mutable {
        finish_now(state->request.get(), response);
    });
}

void UriSchemeRequest::fail() const {
    if (m_state->answered.exchange(true)) {
        return;
    }
    // Static, so the posted lambda can use it after this call has returned without capturing it.
    static const std::string k_text = "load failed";
    if (on_main_thread()) {
        finish_error_now(get(), k_text);
        return;
    }
    post_to_main([state = m_state] { finish_error_now(state->request.get(), k_text); });
}

}  // namespace zarn::platform
