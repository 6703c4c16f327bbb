#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/access_rules.hpp"

namespace zarn::bridge::services {

/// Which program an opener scope entry lets the page name with `with`.
struct AppRule {
    enum class Kind {
        default_only,  ///< only an absent `with`
        any,           ///< any program
        named,         ///< exactly `program`
    };
    Kind kind = Kind::default_only;
    std::string program;
};

/// One entry of the opener scope: a glob over the whole URL text and its application rule.
struct OpenerEntry {
    std::string url_pattern;
    AppRule app;
};

/// The opener service's reading of its scope values.
struct OpenerScope {
    std::vector<OpenerEntry> allow;
    std::vector<OpenerEntry> deny;
};

/// The scope the shell gives its opener: mail, phone and web URLs (`mailto:*`, `tel:*`,
/// `http://*`, `https://*`), each for the desktop's default handler only.
[[nodiscard]] config::Scope shell_opener_scope();

/// Reads the scope values: each is a map with a `url` glob and optionally `app` (true: any
/// program; a string: that program; absent or false: the default rule). Values of another
/// shape are skipped.
[[nodiscard]] OpenerScope read_opener_scope(const config::Scope& scope);

/// The opener scope check: fails with "Not allowed to open url <url>" (followed by
/// " with <with>" when `with` is given) when a deny entry matches or no allow entry does.
/// Globs are case-sensitive and "*" crosses "/".
[[nodiscard]] Result<void> check_open_url(const OpenerScope& scope, const std::string& url,
                                          const std::optional<std::string>& with);

}  // namespace zarn::bridge::services
