#include "base/glob.hpp"

#include <fnmatch.h>

#include <string>

namespace zarn {

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
    // fnmatch reads C strings: an embedded NUL would cut either side short and let a
    // prefix decide the match, so such texts match nothing.
    if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
        return false;
    }
    // No flags: without FNM_PATHNAME a "*" also crosses "/", and without FNM_CASEFOLD the
    // comparison keeps case. Any other return value, FNM_NOMATCH or an error, is "no match".
    return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace zarn
