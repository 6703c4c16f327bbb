// The AppImage runtime's reading of its own file: the ELF header's end, the SquashFS superblock
// there, and a walk of the whole directory tree (every entry's inode, each directory's listing,
// each file's block list, each link's target). The input is the file: an ELF header, whatever
// follows, then the image. An image that opens lies where the ELF end says and passed the superblock check;
// the walk meets only safe, relative names, parents before children.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "runtime/image_checks.h"
#include "runtime/squashfs_image.h"

namespace {

struct Walk {
    std::set<std::string> directories;
    std::size_t entries = 0;
};

int visit(void* context, const char* path, unsigned mode) {
    auto& walk = *static_cast<Walk*>(context);
    const std::string_view text(path);
    ZARN_FUZZ_CHECK(!text.empty() && text.front() != '/' && text.back() != '/',
                    "a path is relative and named");
    // Each component is a plain name: no empty one (a doubled or leading slash), no "." or "..",
    // so that joining the path to an extraction directory stays inside it. The seed corpus has
    // images whose entry names would escape ("../outside", "sub/planted") and one with a link
    // and a directory of one name: the walk refuses the former, extraction the latter.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view component = text.substr(start, end - start);
        ZARN_FUZZ_CHECK(!component.empty() && component != "." && component != "..",
                        "no path climbs out of the tree or names an empty component");
        start = end + 1;
    }
    const std::size_t slash = text.rfind('/');
    if (slash != std::string_view::npos) {
        ZARN_FUZZ_CHECK(walk.directories.contains(std::string(text.substr(0, slash))),
                        "a parent directory is visited before its entries");
    }
    if (S_ISDIR(mode)) {
        walk.directories.emplace(text);
    }
    ++walk.entries;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("appimage", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<std::size_t>(wrote);
    }
    const char* error = nullptr;
    zarn_image* image = zarn_image_open(nullptr, fd, &error);
    if (image == nullptr) {
        ZARN_FUZZ_CHECK(error != nullptr && *error != '\0', "a refusal says why");
        close(fd);
        return 0;
    }
    std::uint64_t end = 0;
    ZARN_FUZZ_CHECK(zarn_elf_end(data, size, size, &end) == nullptr && end == zarn_image_offset(image),
                    "the image starts at the ELF end");
    ZARN_FUZZ_CHECK(zarn_check_superblock(data + end, size - end, end, size) == nullptr,
                    "an opened image passed the superblock check");
    Walk walk;
    error = nullptr;
    const int result = zarn_image_walk(image, visit, &walk, &error);
    ZARN_FUZZ_CHECK(result == 0 || (result == -1 && error != nullptr), "a failed walk says why");
    zarn_image_close(image);
    close(fd);
    return 0;
}
