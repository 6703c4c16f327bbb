// Downloading a 256 MiB package over HTTPS from a loopback server (the tests' Python server
// with a test CA): this updater's download (streaming into memory, hashing as it arrives,
// verifying at the end) against `curl -o /dev/null` of the same URL, in the same run.
//
// Run: build-*/bench/update/download_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tests/support/tls/tls_server.hpp"
#include "tests/update/files_support.hpp"
#include "update/download_buffer.hpp"
#include "update/http.hpp"
#include "update/updater.hpp"

namespace {

// 268435456 bytes. The updater's benchmarks compare what they received with this number, so a
// short transfer fails instead of looking fast.
constexpr std::size_t k_size = std::size_t{256} << 20;

// Members are built in the order they are declared, and later ones use earlier ones: key needs the
// keys folder, and the server gets a pointer to certificates. Keep that order when adding fields.
struct Fixture {
    zarn::test::TestCertificates certificates;
    zarn::test::ScratchDir root;
    zarn::test::ScratchDir keys;
    zarn::test::MinisignKey key = zarn::test::make_minisign_key(keys.path(), "bench");
    std::string signature;
    std::unique_ptr<zarn::test::TestHttpsServer> server;

    // The package must be on disk before it is signed, and both are done before the server starts
    // to offer the folder.
    Fixture() {
        const auto file = root.path() / "package.AppImage";
        zarn::test::write_bytes(file, zarn::test::pattern_bytes(k_size, 3));
        signature = zarn::test::sign_file(key, file, zarn::test::SignatureForm::prehashed);
        server = std::make_unique<zarn::test::TestHttpsServer>(&certificates, "valid", root.path());
        // Makes the updater's client accept the test CA; curl gets the same file through its own
        // option. Without it none of the updater's transfers could succeed, so the program stops
        // here.
        if (!zarn::update::trust_only_authorities(certificates.ca_file().string())) {
            std::abort();
        }
        ::setenv("NO_PROXY", "127.0.0.1", 1);
    }
};

Fixture& fixture() {
    // Built on the first call and never freed, so all benchmarks share one package and one server.
    // Each calls this before its timed loop, which keeps the costly setup out of the figures.
    static auto* f = new Fixture;
    return *f;
}

// Each iteration starts a shell and a curl process and makes a new TLS connection, and all of that
// is part of the measured time.
void curl_cli_download(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string command = "curl -sS -o /dev/null --cacert " +
                                zarn::test::shell_quote(f.certificates.ca_file().string()) + " " +
                                zarn::test::shell_quote(f.server->url("/package.AppImage"));
    for (auto _ : state) {
        if (zarn::test::run_shell(command) != 0) {
            state.SkipWithError("curl failed");
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            break;
        }
    }
    // Turns the time into a transfer rate: five iterations count as 1280 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void zarn_download(benchmark::State& state) {
    Fixture& f = fixture();
    zarn::update::UpdateRecord record;
    record.current_version = "0.2.6";
    record.download_url = f.server->url("/package.AppImage");
    record.signature = f.signature;
    // Must be the public half of the key that signed the package, or the check at the end of the
    // download would refuse it.
    record.request.settings.pubkey = f.key.public_key_base64;
    for (auto _ : state) {
        // Both callbacks are empty, so reporting progress adds next to nothing to the time.
        const auto bytes = zarn::update::download(
            record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
        // The result is tested before its size is read, since a failed download holds an error and
        // no bytes.
        if (!bytes || bytes->size() != k_size) {
            state.SkipWithError(bytes ? "short download" : bytes.error().message.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// The client alone, the body dropped as curl -o /dev/null drops it.
void zarn_transfer_discard(benchmark::State& state) {
    Fixture& f = fixture();
    zarn::update::ClientSettings client;
    client.user_agent = zarn::update::user_agent("0.2.6");
    for (auto _ : state) {
        // Starts at zero in each iteration, because the check below expects the size of one
        // package.
        std::size_t received = 0;
        const auto head = zarn::update::http_get(
            f.server->url("/package.AppImage"), client,
            [](const zarn::update::ResponseHead&) -> zarn::Result<zarn::update::BodyUse> {
                return zarn::update::BodyUse::read;
            },
            [&](std::span<const std::uint8_t> chunk) -> zarn::Result<void> {
                received += chunk.size();
                return {};
            });
        if (!head || received != k_size) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// The transfer alone, as the download makes it: the same client and the same in-memory
// buffer (announced size reserved, huge pages), without hashing or verification.
void zarn_transfer_to_memory(benchmark::State& state) {
    Fixture& f = fixture();
    zarn::update::ClientSettings client;
    client.user_agent = zarn::update::user_agent("0.2.6");
    for (auto _ : state) {
        // Empty until the response head arrives, because the announced size is needed to create
        // it. The head callback fills it before the first chunk is appended.
        std::optional<zarn::update::DownloadBuffer> buffer;
        const auto head = zarn::update::http_get(
            f.server->url("/package.AppImage"), client,
            [&](const zarn::update::ResponseHead& response) -> zarn::Result<zarn::update::BodyUse> {
                buffer.emplace(
                    zarn::update::DownloadBuffer::Hashing::off,
                    zarn::update::parse_content_length(response.header("Content-Length").value_or("")));
                return zarn::update::BodyUse::read;
            },
            [&](std::span<const std::uint8_t> chunk) -> zarn::Result<void> {
                buffer->append(chunk);
                return {};
            });
        // The order of the two tests matters: when the request fails before a head arrives, the
        // buffer is still empty and must not be touched.
        if (!head || buffer->finish().bytes.size() != k_size) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// Wall-clock time is needed because curl works in a child process, whose processor time would not
// show in this one. The fixed count of five gives all four the same amount of work.
BENCHMARK(curl_cli_download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(zarn_transfer_discard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(zarn_transfer_to_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(zarn_download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
