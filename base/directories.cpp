/*
 * Creates a directory path prefix by prefix, parents first, then confirms the result is a
 * directory.
 */
#include "base/directories.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace zarn {

Result<void> make_directories(const std::string& path) {
    // Every prefix that ends before a "/", then the path itself.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        // "/a/b" gives "/a", then "/a/b"; searching from 1 skips the root slash.
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail_errno(errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // mkdir reports EEXIST for a plain file too, so the type is checked here.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail_errno(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail_errno(ENOTDIR);
    }
    return {};
}

}  // namespace zarn
