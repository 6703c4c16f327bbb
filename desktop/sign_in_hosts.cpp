/*
 * Checks a host against a comma-separated glob list, peeling one pattern off the front per pass
 * until one matches or none remain.
 */
#include "desktop/sign_in_hosts.hpp"

#include <fnmatch.h>

#include <string>

namespace zarn::desktop {

bool is_sign_in_host(std::string_view host, std::string_view patterns) {
    if (host.empty()) {
        return false;
    }
    const std::string subject(host);
    while (!patterns.empty()) {
        // For the last pattern `comma` is npos, so substr takes the rest.
        const auto comma = patterns.find(',');
        const std::string pattern(patterns.substr(0, comma));
        patterns = comma == std::string_view::npos ? std::string_view() : patterns.substr(comma + 1);
        if (!pattern.empty() && fnmatch(pattern.c_str(), subject.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::desktop
