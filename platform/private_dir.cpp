#include "platform/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace zarn::platform {
namespace {

Result<void> make_parents(const std::string& path) {
    // Every proper prefix that ends before a "/" is a parent; each is made when missing.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail_errno(errno);
        }
    }
    return {};
}

}  // namespace

Result<void> ensure_private_directory(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir.empty()) {
        return fail_errno(ENOENT);
    }
    if (auto parents = make_parents(dir); !parents) {
        return parents;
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
    if (::stat(dir.c_str(), &info) != 0) {
        return fail_errno(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail_errno(ENOTDIR);
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        return fail_errno(errno);
    }
    return {};
}

}  // namespace zarn::platform
