// Verifying a 256 MiB package signed in the prehashed ("ED") form: this verifier, from memory,
// against `minisign -Vm` on the same file and key, in the same run. Also reports the peak
// memory of a process that holds the package and verifies it (goal: package size + 16 MiB).
//
// Run: build-*/bench/update/verify_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/base64.hpp"
#include "tests/update/files_support.hpp"
#include "update/minisign.hpp"

namespace {

constexpr std::size_t k_size = std::size_t{256} << 20;

struct Fixture {
    zarn::test::ScratchDir dir;
    zarn::test::MinisignKey key = zarn::test::make_minisign_key(dir.path(), "bench");
    std::filesystem::path file = dir.path() / "package.AppImage";
    std::string signature;
    std::vector<std::uint8_t> package;

    Fixture() {
        package = zarn::test::pattern_bytes(k_size, 17);
        zarn::test::write_bytes(file, package);
        signature = zarn::test::sign_file(key, file, zarn::test::SignatureForm::prehashed);
    }
};

Fixture& fixture() {
    static auto* f = new Fixture;
    return *f;
}

void zarn_verify_ed(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const auto result = zarn::update::verify_package(f.package, f.signature, f.key.public_key_base64);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void minisign_cli_verify(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string command = "minisign -Vm " + zarn::test::shell_quote(f.file.string()) + " -p " +
                                zarn::test::shell_quote(f.key.public_key_file.string()) + " -q >/dev/null";
    for (auto _ : state) {
        if (zarn::test::run_shell(command) != 0) {
            state.SkipWithError("minisign -Vm failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// A fresh process (this program, run again) reads the package into memory and verifies it;
// its peak RSS is the figure. A fresh process, because a forked one would count the pages
// this one already holds.
void peak_memory(benchmark::State& state) {
    Fixture& f = fixture();
    long peak_kib = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string key_file = f.key.public_key_file.string();
            ::execl("/proc/self/exe", "verify_bench", "--verify-child", f.file.c_str(), f.signature.c_str(),
                    key_file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("verification in the child failed");
            break;
        }
        peak_kib = usage.ru_maxrss;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["package_MiB"] = static_cast<double>(k_size >> 20);
}

int verify_child(const char* file, const char* signature, const char* key_file) {
    const auto bytes = zarn::test::read_bytes(file);
    const auto key = zarn::encode_base64(zarn::test::read_bytes(key_file));
    return zarn::update::verify_package(bytes, signature, key) ? 0 : 1;
}

BENCHMARK(minisign_cli_verify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(zarn_verify_ed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(peak_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--verify-child") {
        return verify_child(argv[2], argv[3], argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
