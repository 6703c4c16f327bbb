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

std::filesystem::path fresh_dir(std::string_view stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// Starts python3 with `args`, its standard input on a pipe kept open in `stdin_fd` (closing it
// stops the script), and waits (bounded) for the "PORT <n>" line; returns n.
int spawn_listening_script(std::vector<std::string> args, pid_t& pid, int& stdin_fd) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const int spawned = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd = in_pipe[1];
    if (spawned != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start python3");
    }
    // Wait (bounded) for "PORT <n>".
    std::string line;
    pollfd ready{out_pipe[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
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
        throw std::runtime_error("the test script " + args.at(1) + " did not start");
    }
    return std::atoi(line.c_str() + 5);
}

void stop_script(pid_t pid, int stdin_fd) {
    if (stdin_fd >= 0) {
        ::close(stdin_fd);
    }
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TestCertificates::TestCertificates() : m_dir(fresh_dir("zarn-test-ca")) {
    const std::string command =
        "sh '" + (k_support_dir / "make_certs.sh").string() + "' '" + m_dir.string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("make_certs.sh failed");
    }
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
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
    m_port = spawn_listening_script(std::move(args), m_pid, m_stdin);
}

TestHttpsServer::~TestHttpsServer() {
    stop_script(m_pid, m_stdin);
}

std::string TestHttpsServer::url(std::string_view path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(path);
}

std::vector<std::string> TestHttpsServer::logged_requests() const {
    return read_lines(m_log);
}

TestProxy::TestProxy(std::string_view mode, const std::filesystem::path& log) : m_log(log) {
    m_port = spawn_listening_script({"python3", (k_support_dir / "test_proxy.py").string(), "--mode",
                                     std::string(mode), "--log", m_log.string()},
                                    m_pid, m_stdin);
}

TestProxy::~TestProxy() {
    stop_script(m_pid, m_stdin);
}

std::string TestProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> TestProxy::carried() const {
    return read_lines(m_log);
}

int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
