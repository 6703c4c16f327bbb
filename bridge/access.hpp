#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/routing.hpp"
#include "config/access_rules.hpp"

namespace zarn::bridge {

/// A remote URL pattern of the shape "<scheme>://<host>[:<port>]<path>", completed the way
/// URL patterns are: an absent, empty or "/" path (and "/*") accepts every path; a pattern
/// path ending in "*" accepts every path with that prefix; any query and fragment pass.
/// Without a port the URL must use its scheme's default port.
struct UrlPattern {
    std::string scheme;
    std::string host;
    int port = -1;     ///< -1: the default port of `scheme`
    std::string path;  ///< "" means any path
    bool path_prefix = false;
    bool valid = false;  ///< false when the text did not have the shape above: matches nothing
};

[[nodiscard]] UrlPattern parse_url_pattern(std::string_view text);
[[nodiscard]] bool url_pattern_matches(const UrlPattern& pattern, const ParsedUrl& url);

/// Whole-label glob match (fnmatch without flags: "*" also crosses "/").
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

/// The outcome of an access decision.
struct AccessDecision {
    bool allowed = false;
    std::vector<config::Grant> grants;  ///< the grants that matched, in table order
};

/// The access decision as a pure function of the table and the request.
[[nodiscard]] AccessDecision decide_access(const config::AccessTable& table, std::string_view command,
                                           std::string_view window_label, std::string_view webview_label,
                                           const OriginClass& origin);

/// The shell's access authority: the immutable table and the lock under which decisions
/// and scope look-ups happen. Services keep their parsed global scope here so it is made
/// once per run.
class AccessAuthority {
public:
    explicit AccessAuthority(config::AccessTable table);

    [[nodiscard]] AccessDecision decide(std::string_view command, std::string_view window_label,
                                        std::string_view webview_label, const OriginClass& origin) const;

    /// The service's parsed form of its global scope, made by `parse` on first use and reused
    /// afterwards. `parse` runs under the authority lock.
    template <class T>
    [[nodiscard]] std::shared_ptr<const T> parsed_scope(
        std::string_view service, const std::function<T(const config::Scope&)>& parse) const {
        auto made =
            parsed_scope_erased(service, [&](const config::Scope& scope) -> std::shared_ptr<const void> {
                return std::make_shared<const T>(parse(scope));
            });
        return std::static_pointer_cast<const T>(made);
    }

    [[nodiscard]] const config::AccessTable& table() const noexcept { return m_table; }

private:
    [[nodiscard]] std::shared_ptr<const void> parsed_scope_erased(
        std::string_view service,
        const std::function<std::shared_ptr<const void>(const config::Scope&)>& parse) const;

    config::AccessTable m_table;
    mutable std::mutex m_lock;
    mutable std::map<std::string, std::shared_ptr<const void>, std::less<>> m_parsed;
};

}  // namespace zarn::bridge
