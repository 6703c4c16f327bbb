#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/user_environment.hpp"

extern char** environ;

namespace zarn::platform {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves `program` the way execvp would, but here in the parent: between fork and exec
// only async-signal-safe calls are allowed, and a PATH search allocates.
Result<std::string> resolve_program(const std::string& program) {
    if (program.empty()) {
        return fail_errno(ENOENT);
    }
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    while (true) {
        const auto colon = path.find(':');
        const std::string_view piece = path.substr(0, colon);
        const std::string_view dir = piece.empty() ? std::string_view(".") : piece;
        std::string candidate;
        candidate.reserve(dir.size() + 1 + program.size());
        candidate.append(dir).append("/").append(program);
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (::access(candidate.c_str(), F_OK) == 0) {
            error = EACCES;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        path.remove_prefix(colon + 1);
    }
    return fail_errno(error);
}

// The highest descriptor the fallback below closes: the soft limit, read in the parent
// (nothing between fork and exec may allocate or take locks).
int highest_descriptor() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1048576) {
        return 1048575;
    }
    return static_cast<int>(limit.rlim_cur) - 1;
}

// In the child, before execve: every descriptor above the standard streams is closed at exec,
// so the launched program (the user's browser) inherits none of the shell's, close-on-exec or
// not. `report` stays usable until the exec: it says whether the exec failed.
void close_inherited_descriptors(int report, int highest) noexcept {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // Kernels before 5.11 lack the flag, and those before 5.9 the call: close them now,
    // around the report pipe.
    const auto fd = static_cast<unsigned>(report);
    if ((fd == 3 || ::close_range(3, fd - 1, 0) == 0) && ::close_range(fd + 1, ~0U, 0) == 0) {
        return;
    }
    for (int other = 3; other <= highest; ++other) {
        if (other != report) {
            ::close(other);
        }
    }
}

[[noreturn]] void child_fail(int fd, int error) {
    (void)!::write(fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            StdStreams streams, ChildEnvironment environment) {
    auto resolved = ZARN_TRY(resolve_program(program));
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const char* path = resolved.c_str();
    char* const* user = environment == ChildEnvironment::user ? captured_user_environment() : nullptr;
    char* const* envp = user != nullptr ? user : environ;
    const int highest = highest_descriptor();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return fail_errno(errno);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail_errno(error);
    }
    if (child == 0) {
        // First child: fork again and exit, so that the program is re-parented to init
        // and the shell never has to reap it. The grandchild then starts a new session, as
        // setsid(1) does: it leads its own session and process group and has no
        // controlling terminal.
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            child_fail(report[1], errno);
        }
        if (grandchild > 0) {
            ::_exit(0);
        }
        if (::setsid() < 0) {
            child_fail(report[1], errno);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        if (streams == StdStreams::null) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd < 0) {
                child_fail(report[1], errno);
            }
            for (int fd = 0; fd <= 2; ++fd) {
                if (::dup2(null_fd, fd) < 0) {
                    child_fail(report[1], errno);
                }
            }
            if (null_fd > 2) {
                ::close(null_fd);
            }
        }
        close_inherited_descriptors(report[1], highest);
        ::execve(path, argv.data(), envp);
        child_fail(report[1], errno);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return fail_errno(error);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail("the launcher process could not be started");
    }
    return {};
}

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        if (end == std::string::npos) {
            out.push_back(all.substr(start));
            break;
        }
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace zarn::platform
