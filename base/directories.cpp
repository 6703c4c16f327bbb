/*
 * Creates directory chains and, independently, composes the path of a per-user configuration file
 * from environment variables; composing it touches no disk, so the directories may not exist yet.
 */
#include "base/directories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace zarn {
namespace {

bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

}  // namespace

Result<void> make_directories(const std::string& path) {
    // Every prefix that ends before a "/", then the path itself.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        // For "/a/b" this yields "/a", then "/a/b": on the last pass slash is npos and substr
        // takes everything.
        const std::string prefix = path.substr(0, slash);
        // EEXIST also comes back for a plain file, so the type is left to the stat below.
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail_errno(errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    // Follows links, so a link to a directory passes; an empty path fails here.
    if (::stat(path.c_str(), &info) != 0) {
        return fail_errno(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail_errno(ENOTDIR);
    }
    return {};
}

std::optional<std::string> config_home_from(const char* xdg_config_home, const char* home) {
    if (absolute(xdg_config_home)) {
        return std::string(xdg_config_home);
    }
    if (absolute(home)) {
        std::string path(home);
        // HOME "/" gives "/.config", not "//.config".
        if (path.back() != '/') {
            path += '/';
        }
        return path + ".config";
    }
    return std::nullopt;
}

std::optional<std::string> config_file_path(std::string_view identifier, std::string_view file_name) {
    auto base = config_home_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!base || identifier.empty()) {
        return std::nullopt;
    }
    std::string path = std::move(*base);
    // XDG_CONFIG_HOME arrives verbatim and may already end in a slash.
    if (path.back() != '/') {
        path += '/';
    }
    path += identifier;
    path += '/';
    path += file_name;
    return path;
}

}  // namespace zarn
