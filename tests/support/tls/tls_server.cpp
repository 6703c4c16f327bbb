/*
 * Starts real helper processes so that tests can talk HTTP or HTTPS over loopback. A shell script
 * fills a scratch directory with certificates, and the server constructor hands the chosen pair to
 * a Python child. That child reports its port through a pipe, and the URLs are built from it.
 * Requests come back through a log file under the served root. The certificates pointer is used
 * only during construction and only with a non-empty certificate name, so plain HTTP may pass
 * null.
 */
#include "tests/support/tls/tls_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zarn::test {
namespace {

const std::filesystem::path k_support_dir = ZARN_TLS_SUPPORT_DIR;

}  // namespace

TestCertificates::TestCertificates() {
    const std::string command =
        "sh '" + (k_support_dir / "make_certs.sh").string() + "' '" + m_dir.string() + "'";
    // A throw here still destroys the already built m_dir, so a failed script leaves no scratch
    // directory behind.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("make_certs.sh failed");
    }
}

std::filesystem::path TestCertificates::cert(std::string_view name) const {
    return m_dir / (std::string(name) + ".pem");
}

std::filesystem::path TestCertificates::key(std::string_view name) const {
    return m_dir / (std::string(name) + ".key");
}

TestHttpsServer::TestHttpsServer(const TestCertificates* certificates, std::string_view cert_name,
                                 const std::filesystem::path& root)
    : m_tls(!cert_name.empty()), m_log(root / ".requests.log") {
    std::vector<std::string> args = {"python3", (k_support_dir / "https_server.py").string(),
                                     "--root",  root.string(),
                                     "--log",   m_log.string()};
    if (m_tls) {
        args.insert(args.end(), {"--cert", certificates->cert(cert_name).string(), "--key",
                                 certificates->key(cert_name).string()});
    }
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn
    // has returned.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; holding the write end of its
    // own input, it would never see end of file there. The dup2 copies on 0 and 1 lack the flag
    // and survive the exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const int spawned = ::posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    // The child has its own copies now. Closing the parent's write end of out_pipe lets the read
    // below return 0 if the child exits early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    m_stdin = in_pipe[1];
    // posix_spawnp returns the error number itself instead of setting errno.
    if (spawned != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start python3");
    }
    // Wait (bounded) for "PORT <n>".
    std::string line;
    pollfd ready{out_pipe[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        // The 15 seconds apply to each wait, not to the whole loop.
        if (::poll(&ready, 1, 15000) <= 0) {
            break;
        }
        char buffer[64];
        const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out_pipe[0]);
    if (!line.starts_with("PORT ")) {
        throw std::runtime_error("the test HTTPS server did not start");
    }
    // Skips the five characters of "PORT ", so "PORT 43210" gives 43210.
    m_port = std::atoi(line.c_str() + 5);
}

TestHttpsServer::~TestHttpsServer() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
    }
    // The guard matters: kill with pid -1 would signal every process the user may signal. Waiting
    // afterwards reaps the child.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string TestHttpsServer::url(std::string_view path) const {
    // The path is appended unchanged, so it needs its leading slash.
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(path);
}

std::vector<std::string> TestHttpsServer::logged_requests() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the choice back. If either call fails,
    // the result stays -1.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace zarn::test
