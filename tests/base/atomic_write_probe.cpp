// Writes argv[2] to argv[1] with write_file_atomic and prints how: "replaced", "in place" or
// "error: <text>". The permission tests run it as another user, the call-order test under a
// preloaded shim.
#include <cstdio>
#include <string_view>

#include "base/atomic_file.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: atomic_write_probe PATH CONTENT\n", stderr);
        return 2;
    }
    const std::string_view content(argv[2]);
    const auto result = zarn::write_file_atomic(
        argv[1], {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    if (!result) {
        std::printf("error: %s\n", result.error().message.c_str());
        return 1;
    }
    std::puts(*result == zarn::WriteMethod::Replaced ? "replaced" : "in place");
    return 0;
}
