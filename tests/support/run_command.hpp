#pragma once

// Runs a shell command line and collects what it writes to standard output, for tests that
// drive a probe program.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zarn::test {

struct CommandOutput {
    int status = -1;  ///< as waitpid reports it; -1 when the command could not be started
    std::string out;
};

inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.out += buffer;
    }
    result.status = ::pclose(pipe);
    return result;
}

}  // namespace zarn::test
