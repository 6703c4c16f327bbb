// Strict Base64 decoding of a 64 MiB text against GLib's g_base64_decode on the same text,
// in the same run. The ratio of the two is the figure to watch.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace {

constexpr std::size_t k_text_size = std::size_t{64} << 20;

const std::string& encoded_input() {
    // Built on the first call, which both benchmarks make ahead of their timing loop, so
    // generating and encoding stay outside the measured time.
    static const std::string text = [] {
        // Base64 spends four characters on three bytes: 67108864 / 4 * 3 = 50331648 bytes, a
        // multiple of three, so the text comes out at exactly 64 MiB without padding.
        std::vector<std::uint8_t> bytes(k_text_size / 4 * 3);
        std::mt19937_64 random(42);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        return zarn::encode_base64(bytes);
    }();
    return text;
}

void zarn_decode(benchmark::State& state) {
    const std::string& text = encoded_input();
    for (auto _ : state) {
        auto bytes = zarn::decode_base64(text);
        if (!bytes) {
            state.SkipWithError(bytes.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    // Throughput counts characters of input, not decoded bytes; glib_decode counts the same way,
    // which keeps the two rates comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void glib_decode(benchmark::State& state) {
    const std::string& text = encoded_input();
    for (auto _ : state) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(text.c_str(), &length);
        benchmark::DoNotOptimize(bytes);
        // Freeing is timed here, just as the other benchmark's result is destroyed within each
        // pass.
        g_free(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(glib_decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(zarn_decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
