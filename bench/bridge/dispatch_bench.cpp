// The shell-side cost of one small command without the engine: parsing a custom-scheme
// request, the key check, the access decision, routing, the handler and the scheme reply.
// Run: build/bench/bridge/dispatch_bench
#include <benchmark/benchmark.h>

#include "bridge/builtin_services.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/encoding.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/parse.hpp"
#include "platform/main_thread.hpp"
#include "src/service_registry.hpp"
#include "tests/support/body_reader.hpp"

namespace {

void version_round_trip(benchmark::State& state) {
    const std::string key = *zarn::bridge::make_invoke_key();
    auto dispatcher = std::make_shared<zarn::bridge::Dispatcher>(
        key, std::make_shared<const zarn::bridge::AccessAuthority>(
                 zarn::shell::shell_access_table("https://app.zarn.example/*")));
    zarn::bridge::AppService app("0.2.6");
    dispatcher->add_service(app);
    const zarn::bridge::Headers headers = {
        {"Origin", "https://app.zarn.example"},
        {"Content-Type", "application/json"},
        {"Bridge-Callback", "12345"},
        {"Bridge-Error", "67890"},
        {"Bridge-Invoke-Key", key},
        {"Accept", "*/*"},
        {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)"}};
    zarn::platform::mark_main_thread();
    std::size_t answered = 0;
    for (auto _ : state) {
        auto request = zarn::bridge::parse_scheme_request(
            zarn::bridge::SchemeInput{"/plugin%3Aapp%7Cversion", headers, zarn::test::body_from("{}")});
        zarn::bridge::Caller caller{"main", "main", nullptr, [](std::string) {}};
        (void)dispatcher->dispatch(std::move(*request), std::move(caller),
                                   [&](zarn::bridge::Response response) {
                                       auto reply = zarn::bridge::scheme_reply(std::move(response));
                                       answered += std::get<std::string>(reply.body).size();
                                   });
    }
    benchmark::DoNotOptimize(answered);
}
BENCHMARK(version_round_trip);

// How long the main thread would be held by parsing one large JSON body: what decides which
// bodies the engine parses on the task pool. Arg 0: a 64 MiB string argument; 1: a 60 MB
// array of small numbers (the dearest shape per byte); 2: a 1 MiB string argument.
void large_json_parse(benchmark::State& state) {
    std::string text;
    if (state.range(0) == 1) {
        text = "[";
        for (int i = 0; i < 30'000'000; ++i) {
            text += "1,";
        }
        text += "1]";
    } else {
        const std::size_t size = state.range(0) == 0 ? std::size_t{64} << 20 : std::size_t{1} << 20;
        text = "{\"text\":\"" + std::string(size, 'x') + "\"}";
    }
    for (auto _ : state) {
        auto value = zarn::bridge::parse_scheme_json(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(large_json_parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
