#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/encoding.hpp"
#include "bridge/request.hpp"

namespace zarn::platform {
class WebView;
}  // namespace zarn::platform

// The call in one hop: the bridge's own script world posts a small command request to a
// reply-capable message handler registered in that world only, and the shell answers the
// message's promise. It stands for exactly the custom-scheme POST the world would otherwise
// send (same path, same headers, same body, parsed by the same parser and answered with the
// same response), so nothing the page sees differs; only the carrier does. Page code can
// neither enter the world nor reach the handler, and the world's scripts run in the top frame
// only, so no frame reaches it either.

namespace zarn::bridge {

/// A posted call taken apart: the request URL's path (percent-encoded), the request's headers
/// and its body, a view into the message text.
struct CallMessage {
    std::string_view path;
    Headers headers;
    std::string_view body;
};

/// Splits the text the bridge's world posts, fields separated by NUL:
/// "<path>\0<name>\0<value>...\0<body>" (any number of name/value pairs; the body is the last
/// field and may be empty). Fails when the text does not have that shape.
[[nodiscard]] Result<CallMessage> split_call_message(std::string_view text);

/// The text that answers a posted call for a scheme response: "o" when the response says the
/// command succeeded (its `Bridge-Response` is "ok"), otherwise "e"; then "j" and the body for
/// JSON, "t" and the body for plain text, or "b" and the body in Base64 for bytes.
[[nodiscard]] std::string call_reply_text(platform::UriSchemeResponse&& response);

/// Registers the reply-capable call handler in the bridge's world of `view`. Main thread.
void attach_call_handler(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher,
                         Caller caller);

/// Takes the call handler away from `view`: documents loaded from now on send every call over
/// the scheme. Main thread.
void detach_call_handler(platform::WebView& view);

}  // namespace zarn::bridge
