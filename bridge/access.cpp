/*
 * Decides whether a command may run for a given window, webview and page origin, and collects the
 * grants that permit it. The decision reads the denied grants first and the allowed ones second,
 * and a remote grant is tested by parsing its URL pattern and comparing it with the page's URL.
 * AccessAuthority puts one mutex around that pure function and around a per-service cache of
 * parsed global scopes.
 */
#include "bridge/access.hpp"

#include "base/glob.hpp"
#include "bridge/names.hpp"

namespace zarn::bridge {
namespace {

// Local grants cover only local origins. Every other grant needs a remote origin before its
// pattern is parsed and compared.
bool origin_matches(const config::Grant& grant, const OriginClass& origin) {
    if (grant.origin == config::OriginCondition::local) {
        return origin.kind == OriginKind::local;
    }
    if (origin.kind != OriginKind::remote) {
        return false;
    }
    return url_pattern_matches(parse_url_pattern(grant.url_pattern), origin.url);
}

// One match in either list is enough, so a window pattern covers all webviews in that window. A
// grant with both lists empty covers nothing.
bool labels_covered(const config::Grant& grant, std::string_view window_label,
                    std::string_view webview_label) {
    for (const auto& pattern : grant.webviews) {
        if (label_matches(pattern, webview_label)) {
            return true;
        }
    }
    for (const auto& pattern : grant.windows) {
        if (label_matches(pattern, window_label)) {
            return true;
        }
    }
    return false;
}

int effective_port(int port, std::string_view scheme) {
    return port >= 0 ? port : default_port(scheme);
}

}  // namespace

UrlPattern parse_url_pattern(std::string_view text) {
    UrlPattern pattern;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return pattern;
    }
    pattern.scheme = ascii_lower(text.substr(0, scheme_end));
    std::string_view rest = text.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (path.find_first_of("?#") != std::string_view::npos) {
        return pattern;  // this shell's patterns never constrain query or fragment
    }
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const auto port = parse_decimal_u32(authority.substr(colon + 1));
        // The separate test refuses a leading plus sign, as in ":+80", whatever the number parser
        // makes of it.
        if (!port || *port > 65535 || authority.substr(colon + 1).starts_with('+')) {
            return pattern;
        }
        pattern.port = static_cast<int>(*port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty() || authority.find_first_of("*@") != std::string_view::npos) {
        return pattern;
    }
    pattern.host = ascii_lower(authority);
    // A stated default port is folded into -1, so both spellings give the same pattern.
    if (pattern.port == default_port(pattern.scheme)) {
        pattern.port = -1;
    }
    if (path.empty() || path == "/" || path == "*" || path == "/*") {
        pattern.path.clear();
    } else if (path.ends_with('*')) {
        pattern.path = std::string(path.substr(0, path.size() - 1));
        pattern.path_prefix = true;
    } else {
        pattern.path = std::string(path);
    }
    pattern.valid = true;
    return pattern;
}

bool url_pattern_matches(const UrlPattern& pattern, const ParsedUrl& url) {
    if (!pattern.valid || url.scheme != pattern.scheme || url.host != pattern.host) {
        return false;
    }
    if (effective_port(url.port, url.scheme) != effective_port(pattern.port, pattern.scheme)) {
        return false;
    }
    if (pattern.path.empty() && !pattern.path_prefix) {
        return true;
    }
    const std::string_view path = url.path.empty() ? std::string_view("/") : std::string_view(url.path);
    return pattern.path_prefix ? path.starts_with(pattern.path) : path == pattern.path;
}

bool label_matches(std::string_view pattern, std::string_view label) {
    return glob_match(pattern, label);
}

AccessDecision decide_access(const config::AccessTable& table, std::string_view command,
                             std::string_view window_label, std::string_view webview_label,
                             const OriginClass& origin) {
    AccessDecision decision;
    // With shell checks off, a command without the service prefix is allowed with no grants, so an
    // empty grant list does not by itself mean refusal.
    if (!table.check_shell_commands && !command.starts_with(names::k_service_prefix)) {
        decision.allowed = true;
        return decision;
    }
    // Denial wins over any allowed grant and ignores labels: a matching origin is refused in every
    // window.
    if (const auto denied = table.denied.find(command); denied != table.denied.end()) {
        for (const auto& grant : denied->second) {
            if (origin_matches(grant, origin)) {
                return decision;
            }
        }
    }
    const auto allowed = table.allowed.find(command);
    if (allowed == table.allowed.end()) {
        return decision;
    }
    // No early stop, because the caller receives every matching grant, not just the first.
    for (const auto& grant : allowed->second) {
        if (origin_matches(grant, origin) && labels_covered(grant, window_label, webview_label)) {
            decision.grants.push_back(grant);
        }
    }
    decision.allowed = !decision.grants.empty();
    return decision;
}

AccessAuthority::AccessAuthority(config::AccessTable table) : m_table(std::move(table)) {}

// The returned grants are copies, so they stay usable after the lock is released.
AccessDecision AccessAuthority::decide(std::string_view command, std::string_view window_label,
                                       std::string_view webview_label, const OriginClass& origin) const {
    const std::lock_guard lock(m_lock);
    return decide_access(m_table, command, window_label, webview_label, origin);
}

// The cache is keyed by service name alone and the caller casts the result back, so a service must
// use the same type on every call. `parse` must not call back into `decide` or this method, since
// the mutex is not recursive.
std::shared_ptr<const void> AccessAuthority::parsed_scope_erased(
    std::string_view service,
    const std::function<std::shared_ptr<const void>(const config::Scope&)>& parse) const {
    const std::lock_guard lock(m_lock);
    if (const auto it = m_parsed.find(service); it != m_parsed.end()) {
        return it->second;
    }
    static const config::Scope empty;
    const auto scope = m_table.global_scopes.find(service);
    // A service without a global scope gets an empty one parsed. If `parse` throws, nothing is
    // cached and the next call tries again.
    auto made = parse(scope != m_table.global_scopes.end() ? scope->second : empty);
    m_parsed.emplace(std::string(service), made);
    return made;
}

}  // namespace zarn::bridge
