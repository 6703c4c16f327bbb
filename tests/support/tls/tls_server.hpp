#pragma once

// Test support: a throw-away test CA and an HTTPS server on 127.0.0.1, both real (openssl
// makes the certificates, Python's ssl module serves them).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace zarn::test {

/// Certificates made by make_certs.sh in a fresh directory, removed on destruction.
class TestCertificates {
public:
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir.path(); }
    /// The CA certificate, to trust through SSL_CERT_FILE.
    [[nodiscard]] std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }
    /// "valid", "wrong-host", "expired" or "self-signed".
    [[nodiscard]] std::filesystem::path cert(std::string_view name) const;
    [[nodiscard]] std::filesystem::path key(std::string_view name) const;

private:
    ScratchDir m_dir{"zarn-test-ca"};
};

/// https_server.py serving `root` on a free port of 127.0.0.1; stopped on destruction.
class TestHttpsServer {
public:
    /// `cert_name` empty: plain HTTP.
    TestHttpsServer(const TestCertificates* certificates, std::string_view cert_name,
                    const std::filesystem::path& root);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    /// "https://127.0.0.1:<port>" (or "http://...") followed by `path`.
    [[nodiscard]] std::string url(std::string_view path) const;
    /// The requests seen so far, one JSON text per request.
    [[nodiscard]] std::vector<std::string> logged_requests() const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = -1;
    bool m_tls = false;
    std::filesystem::path m_log;
};

/// A loopback port on which nothing listens (bound, then released).
int unused_loopback_port();

}  // namespace zarn::test
