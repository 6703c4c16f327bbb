// What a stranger's requests cost the window, in the real engine. The window's page, on one
// loopback origin, calls plugin:app|version in a loop; a frame of another origin (the same
// server's second port), without the key, sends in one burst:
//   - 30 octet-stream bodies of 20 MiB to the bridge scheme with a made-up key;
//   - one 60 MB JSON body with a made-up key;
//   - the same 60 MB text posted to the page-world "ipc" message handler.
// Figures: the round trip of the window's own call (blocks of 10 calls, milliseconds per call)
// quiet and under attack, and this (UI) process's RSS, quiet and at its peak under attack.
// Goal: attack median and p95 within 2x of the quiet median, peak RSS within +50 MB.
//
// A second mode measures where a request's memory lives: a scheme that keeps 10 requests of
// 20 MiB unread and unanswered, then lets them go. If the RSS grows while they are held, the
// engine holds the body inside the request object and parking cannot release it.
//
// Run under a display: xvfb-run -a build/bench/bridge/attack_bench [attack|bytes|json|message|hold]
// (bytes, json and message send one part of the attack alone).
// Prints one JSON line.
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_util.hpp"
#include "bridge/builtin_services.hpp"
#include "bridge/engine.hpp"
#include "bridge/invoke_key.hpp"
#include "config/build_settings.hpp"
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "src/service_registry.hpp"
#include "tests/support/engine_loop.hpp"

namespace {

std::uint64_t rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Samples the RSS every 5 ms on its own thread, so a stalled main thread does not hide a peak.
class RssSampler {
public:
    RssSampler()
        : m_thread([this] {
              while (!m_stop) {
                  const std::uint64_t now = rss_bytes();
                  {
                      const std::lock_guard lock(m_lock);
                      m_peak = std::max(m_peak, now);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~RssSampler() {
        m_stop = true;
        m_thread.join();
    }
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;

    // The peak since the last call; starts a new period.
    std::uint64_t take_peak() {
        const std::lock_guard lock(m_lock);
        const std::uint64_t peak = std::max(m_peak, rss_bytes());
        m_peak = 0;
        return peak;
    }

private:
    std::mutex m_lock;
    std::uint64_t m_peak = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

RssSampler* g_sampler = nullptr;
std::vector<std::uint64_t> g_marks;  // peak RSS of each phase, in order

// `plugin:bench|mark`: ends a phase; the native side notes the phase's peak RSS.
class BenchService final : public zarn::bridge::Service {
public:
    [[nodiscard]] std::string_view name() const override { return "bench"; }
    [[nodiscard]] std::vector<zarn::bridge::Operation> operations() override {
        return {zarn::bridge::on_main("mark", zarn::config::Callers::none,
                                      [](zarn::bridge::Invocation& invocation) {
                                          g_marks.push_back(g_sampler->take_peak());
                                          invocation.reply.ok(boost::json::value(nullptr));
                                      })};
    }
};

const char* const k_top = R"(<!doctype html><meta charset=utf-8><title>attack</title><body><script>
const frameDone = new Promise((resolve) => addEventListener('message', (e) => {
  if (e.data === 'done') { resolve(); } }));
async function blocks(until) {
  const i = window.__BRIDGE_INTERNALS__;
  const out = [];
  while (!until()) {
    const t = performance.now();
    for (let k = 0; k < 10; k++) { await i.invoke('plugin:app|version'); }
    out.push((performance.now() - t) / 10);
  }
  return out;
}
const stats = (a) => { const s = a.slice().sort((x, y) => x - y);
  return {n: s.length, median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)],
          max: s[s.length - 1]}; };
async function run(mode) {
  const i = window.__BRIDGE_INTERNALS__;
  // The smoke mode (one small attack, short quiet and late phases) only checks that the bench runs.
  const smoke = mode === 'smoke';
  for (let k = 0; k < (smoke ? 20 : 200); k++) { await i.invoke('plugin:app|version'); }
  let stop = false;
  setTimeout(() => { stop = true; }, smoke ? 200 : 3000);
  const quiet = await blocks(() => stop);
  await i.invoke('plugin:bench|mark');
  let done = false;
  frameDone.then(() => { done = true; });
  document.querySelector('iframe').contentWindow.postMessage(mode, '*');
  const attack = await blocks(() => done);
  // The window keeps calling a little longer: late costs of the burst count too.
  stop = false;
  setTimeout(() => { stop = true; }, smoke ? 100 : 1000);
  attack.push(...await blocks(() => stop));
  await i.invoke('plugin:bench|mark');
  return {quiet: stats(quiet), attack: stats(attack)};
}
</script><iframe src="FRAME"></iframe></body>)";

const char* const k_frame = R"(<!doctype html><meta charset=utf-8><title>frame</title><body><script>
const headers = (type) => ({'Content-Type': type, 'Bridge-Invoke-Key': 'made-up-key-0000000a',
  'Bridge-Callback': '1', 'Bridge-Error': '2'});
addEventListener('message', async (e) => {
  const target = e.data === 'hold' ? 'hold://localhost/x' : 'ipc://localhost/plugin%3Aapp%7Cversion';
  const smoke = e.data === 'smoke';
  const big = new Uint8Array(smoke ? 1024 : 20 << 20);
  const sends = [];
  const count = e.data === 'hold' ? 10 : (smoke ? 1 : 30);
  const all = e.data === 'attack' || e.data === 'hold' || smoke;
  for (let k = 0; all || e.data === 'bytes' ? k < count : false; k++) {
    sends.push(fetch(target, {method: 'POST', body: big, headers: headers('application/octet-stream')})
      .catch(() => 0));
  }
  if (e.data !== 'hold') {
    const json = '[' + '1,'.repeat(smoke ? 1000 : 30000000) + '1]';
    if (all || e.data === 'json') {
      sends.push(fetch(target, {method: 'POST', body: json, headers: headers('application/json')})
        .catch(() => 0));
    }
    if (all || e.data === 'message') {
      window.webkit.messageHandlers.ipc.postMessage(json);
    }
    await Promise.all(sends);
  } else {
    // Held requests never settle: give the engine time to hand them all over.
    await new Promise((r) => setTimeout(r, 3000));
  }
  parent.postMessage('done', '*');
});
</script></body>)";

std::string g_top_page;

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    const bool frame = std::strcmp(path, "/frame") == 0;
    const std::string& body = frame ? std::string(k_frame) : g_top_page;
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
}

std::string run_page(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        std::string result;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (value == nullptr) {
                out->result =
                    std::string("{\"error\": \"") + (error != nullptr ? error->message : "?") + "\"}";
                g_clear_error(&error);
            } else {
                char* text = jsc_value_to_json(value, 0);
                out->result = text != nullptr ? text : "null";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &state);
    while (!state.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return state.result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "attack";
    char dir[] = "/tmp/zarn-attack-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    setenv("XDG_DATA_HOME", dir, 1);
    auto app = zarn::platform::Application::create({"attack-bench", "0.2.6", "example.zarn.attackbench"});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }
    SoupServer* server = soup_server_new(nullptr, nullptr);
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr) ||
        !soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
        return 1;
    }
    soup_server_add_handler(server, nullptr, serve, nullptr, nullptr);
    GSList* uris = soup_server_get_uris(server);
    const auto port = [](GSList* item) {
        return std::to_string(g_uri_get_port(static_cast<GUri*>(item->data)));
    };
    const std::string origin = "http://127.0.0.1:" + port(uris);
    const std::string other = "http://127.0.0.1:" + port(uris->next);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_top_page = k_top;
    g_top_page.replace(g_top_page.find("FRAME"), 5, other + "/frame");

    auto table = zarn::shell::shell_access_table(origin + "/*");
    table.allowed["plugin:bench|mark"] = table.allowed.at("plugin:app|version");
    auto dispatcher = std::make_shared<zarn::bridge::Dispatcher>(
        *zarn::bridge::make_invoke_key(),
        std::make_shared<const zarn::bridge::AccessAuthority>(std::move(table)));
    zarn::bridge::AppService version("0.2.6");
    BenchService bench;
    dispatcher->add_service(version);
    dispatcher->add_service(bench);
    zarn::bridge::connect_engine(**app, dispatcher, zarn::config::build_settings().bridge_max_body_bytes);

    // The parking experiment: requests kept as they arrive, body unread, never answered.
    std::vector<zarn::platform::UriSchemeRequest> held;
    (*app)->register_uri_scheme(
        "hold", [&held](zarn::platform::UriSchemeRequest request) { held.push_back(std::move(request)); },
        zarn::platform::SchemeSecurity::secure, zarn::platform::SchemeCors::enabled);

    zarn::platform::WindowOptions options;
    options.label = "main";
    options.title = "attack bench";
    options.url = origin + "/";
    options.inner_size = {1280, 860};
    auto window = (*app)->create_window(std::move(options));
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().message.c_str());
        return 1;
    }
    WebKitWebView* view = (*window)->web_view().get();
    bool loaded = false;
    zarn::test::mark_load_finished(view, &loaded);
    while (!loaded) {
        g_main_context_iteration(nullptr, TRUE);
    }
    RssSampler sampler;
    g_sampler = &sampler;
    (void)sampler.take_peak();
    const std::string page = run_page(view, "return await run(" + zarn::json_quote(mode) + ");");
    const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    std::string extra;
    if (mode == "hold") {
        const std::size_t count = held.size();
        const std::uint64_t with_held = rss_bytes();
        held.clear();  // each request is failed and released on the main thread
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            g_main_context_iteration(nullptr, FALSE);
        }
        malloc_trim(0);
        extra = ", \"held\": " + std::to_string(count) + ", \"held_mib\": " + std::to_string(mib(with_held)) +
                ", \"released_mib\": " + std::to_string(mib(rss_bytes()));
    }
    const double quiet_peak = g_marks.size() > 0 ? mib(g_marks[0]) : 0;
    const double attack_peak = g_marks.size() > 1 ? mib(g_marks[1]) : 0;
    std::printf(
        "{\"mode\": \"%s\", \"page\": %s, \"rss_quiet_peak_mib\": %.1f, \"rss_attack_peak_mib\": %.1f, "
        "\"rss_growth_mib\": %.1f, \"rss_after_mib\": %.1f%s}\n",
        mode.c_str(), page.c_str(), quiet_peak, attack_peak, attack_peak - quiet_peak, mib(rss_bytes()),
        extra.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
