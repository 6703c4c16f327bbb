#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace zarn::platform {

class WebView;

/// One header line: name and value as the engine gave them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// A response body: text, or raw bytes. Either is moved into the engine's stream as it is,
/// without a copy.
using ResponseBody = std::variant<std::string, std::vector<std::uint8_t>>;

/// The answer to a custom-scheme request.
struct UriSchemeResponse {
    int status = 200;
    std::string reason;        ///< status text; empty picks the standard phrase
    std::string content_type;  ///< empty leaves it to the engine
    HeaderList headers;        ///< extra response headers
    ResponseBody body;         ///< response bytes
};

/// A custom-scheme request from a page. A cheap, copyable handle: keep a copy to answer
/// later. Reading is main-thread only; `finish` may be called from any thread (it hops to
/// the main thread) and only the first answer counts.
class UriSchemeRequest {
public:
    /// Wraps an engine request (takes a new reference).
    explicit UriSchemeRequest(WebKitURISchemeRequest* request);

    /// The HTTP method ("GET" when the engine reports none).
    [[nodiscard]] std::string method() const;
    /// The full request URI as the engine gives it.
    [[nodiscard]] std::string uri() const;
    /// The path part of the URI, still percent-encoded.
    [[nodiscard]] std::string path() const;
    /// Every request header, in the engine's order.
    [[nodiscard]] HeaderList headers() const;
    /// The web view that sent the request, or nullptr when it is gone or not ours.
    [[nodiscard]] WebView* web_view() const;

    /// Answers the request. Later answers are ignored.
    void finish(UriSchemeResponse response) const;

    /// Ends the request with the engine's bare network failure: no status, no headers, no
    /// body, and the same fixed text every time, so the page sees what it sees for any load
    /// that failed. Later answers are ignored.
    void fail() const;

    /// The engine object (main thread only).
    [[nodiscard]] WebKitURISchemeRequest* get() const noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// Called on the main thread for every request to a registered scheme.
using UriSchemeHandler = std::function<void(UriSchemeRequest)>;

/// How the engine treats a custom scheme, beyond serving it.
enum class SchemeSecurity { plain, secure };
enum class SchemeCors { disabled, enabled };

}  // namespace zarn::platform
