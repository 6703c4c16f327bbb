/*
 * Creates the directory first and inspects the path only if something is already there, so one
 * that another process makes meanwhile is handled like an old one.
 */
#include "platform/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/directories.hpp"

namespace zarn::platform {

Result<void> ensure_private_directory(const std::string& path) {
    std::string dir = path;
    // Otherwise "/a/b/" would give "/a/b" as the parent, made with the parents' mode; a lone "/"
    // stays.
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir.empty()) {
        return fail_errno(ENOENT);
    }
    if (const std::size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0) {
        if (auto parents = make_directories(dir.substr(0, slash)); !parents) {
            return parents;
        }
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // mkdir applies the umask; 0700 less any umask that removes owner bits would lock
        // the owner out, so set the mode exactly.
        if (::chmod(dir.c_str(), 0700) != 0) {
            return fail_errno(errno);
        }
        return {};
    }
    if (errno != EEXIST) {
        return fail_errno(errno);
    }
    struct stat info {};
    // Follows symbolic links, so a link to a directory passes and its target is tightened.
    if (::stat(dir.c_str(), &info) != 0) {
        return fail_errno(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail_errno(ENOTDIR);
    }
    // The mask covers set-id and sticky bits too: 01700 becomes 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        return fail_errno(errno);
    }
    return {};
}

}  // namespace zarn::platform
