// Installs the package file argv[2] over argv[1], staging in argv[3]. The kill sweep runs it
// under the syscall shim, which ends it at a chosen step.
#include <cstdio>

#include "tests/update/files_support.hpp"
#include "update/package_install.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: install_probe TARGET PACKAGE LOCATION\n", stderr);
        return 2;
    }
    const auto result = zarn::update::install_package(argv[1], zarn::test::read_bytes(argv[2]), {argv[3]});
    if (!result) {
        std::printf("error: %s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
