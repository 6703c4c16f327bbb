// Whole-engine benchmark of the page bridge against a bare custom scheme in the same process,
// the same web view and the same run:
//   - round trip of plugin:app|version (invoke, awaited, sequential) against a bare POST to
//     a scheme that reads the body and answers a small JSON text at once;
//   - a 64 MiB JSON string argument reaching a handler (page-side encoding, transfer, parse)
//     against the bare scheme receiving the same body.
// Run under a display: xvfb-run -a build/bench/bridge/bridge_bench [calls] [mebibytes]
// Prints one JSON line with the figures and the ratios.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/builtin_services.hpp"
#include "bridge/engine.hpp"
#include "bridge/invoke_key.hpp"
#include "config/build_settings.hpp"
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "src/service_registry.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/scheme_request.hpp"

namespace {

// A handler that reads a large string argument in place and answers its length.
class BenchService final : public zarn::bridge::Service {
public:
    [[nodiscard]] std::string_view name() const override { return "bench"; }
    [[nodiscard]] std::vector<zarn::bridge::Operation> operations() override {
        return {zarn::bridge::on_main("length", zarn::config::Callers::none,
                                      [](zarn::bridge::Invocation& invocation) {
                                          auto text = invocation.args().required_string_view("text");
                                          if (!text) {
                                              invocation.reply.error(text.error().message);
                                          } else {
                                              invocation.reply.ok(boost::json::value(text->size()));
                                          }
                                      })};
    }
};

const char* const k_page = R"(<!doctype html><meta charset=utf-8><title>bench</title><body><script>
async function bare(body) {
  const r = await fetch('bare://localhost/ping', {method: 'POST', body,
    headers: {'Content-Type': 'application/json'}});
  return r.json();
}
// The bridge's own request without the page-side API: splits the overhead into the shell's
// part and the page's part. The benchmark hands the key in; pages never see it.
async function direct(key) {
  const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}',
    headers: {'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2',
              'Bridge-Invoke-Key': key}});
  return r.json();
}
async function run(calls, mib, key) {
  const i = window.__BRIDGE_INTERNALS__;
  const small = JSON.stringify({});
  for (let k = 0; k < 100; k++) { await bare(small); await i.invoke('plugin:app|version'); }
  // Short blocks in turn, each round starting with another kind, so drift and bursts of load
  // from other processes during the run touch all three alike. (Blocks are not timed one by
  // one: the page clock ticks in whole milliseconds, a block takes only a few.)
  const kinds = [
    {call: () => bare(small), total: 0},
    {call: () => i.invoke('plugin:app|version'), total: 0},
    {call: () => direct(key), total: 0},
  ];
  const block = 50;
  const rounds = Math.ceil(calls / block);
  for (let round = 0; round < rounds; round++) {
    for (let j = 0; j < kinds.length; j++) {
      const kind = kinds[(round + j) % kinds.length];
      const t = performance.now();
      for (let k = 0; k < block; k++) { await kind.call(); }
      kind.total += performance.now() - t;
    }
  }
  const n = rounds * block;
  const [bareTotal, bridgeTotal, directTotal] = kinds.map((kind) => kind.total);
  const text = 'A'.repeat(mib * 1024 * 1024);
  const bareBig = [], bridgeBig = [];
  for (let k = 0; k < 3; k++) {
    let t = performance.now();
    const got = await bare(JSON.stringify(text));
    bareBig.push(performance.now() - t);
    t = performance.now();
    const length = await i.invoke('plugin:bench|length', {text});
    bridgeBig.push(performance.now() - t);
    if (length !== text.length || got !== text.length) { throw new Error('lengths differ'); }
  }
  const median = (a) => a.slice().sort((x, y) => x - y)[1];
  return {calls: n, bare_rt_ms: bareTotal / n, version_rt_ms: bridgeTotal / n,
          rt_ratio: (bridgeTotal / n) / (bareTotal / n), direct_rt_ms: directTotal / n, mib,
          bare_big_ms: median(bareBig), bridge_big_ms: median(bridgeBig),
          big_ratio: median(bridgeBig) / median(bareBig)};
}
</script></body>)";

void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, k_page, std::strlen(k_page));
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 64;
    char dir[] = "/tmp/zarn-bridge-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    setenv("XDG_DATA_HOME", dir, 1);
    auto app = zarn::platform::Application::create({"bridge-bench", "0.2.6", "example.zarn.bridgebench"});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }

    SoupServer* server = soup_server_new(nullptr, nullptr);
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
        return 1;
    }
    soup_server_add_handler(server, nullptr, serve, nullptr, nullptr);
    GSList* uris = soup_server_get_uris(server);
    const std::string origin =
        "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    auto table = zarn::shell::shell_access_table(origin + "/*");
    table.allowed["plugin:bench|length"] = table.allowed.at("plugin:app|version");
    auto dispatcher = std::make_shared<zarn::bridge::Dispatcher>(
        *zarn::bridge::make_invoke_key(),
        std::make_shared<const zarn::bridge::AccessAuthority>(std::move(table)));
    zarn::bridge::AppService version("0.2.6");
    BenchService bench;
    dispatcher->add_service(version);
    dispatcher->add_service(bench);
    zarn::bridge::connect_engine(**app, dispatcher, zarn::config::build_settings().bridge_max_body_bytes);

    // The baseline: what any shell must do at the least. Reads the whole body; answers the
    // body's length for large bodies, a small JSON text otherwise.
    (*app)->register_uri_scheme(
        "bare",
        [](zarn::platform::UriSchemeRequest request) {
            zarn::platform::UriSchemeResponse response;
            response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}};
            response.content_type = "application/json";
            auto body = zarn::test::read_request_body(request.get());
            const std::size_t size = body ? body->size() : 0;
            response.body = size > 1024 ? std::to_string(size - 2) : "\"0.2.6\"";
            request.finish(std::move(response));
        },
        zarn::platform::SchemeSecurity::secure, zarn::platform::SchemeCors::enabled);

    zarn::platform::WindowOptions options;
    options.label = "main";
    options.title = "bridge bench";
    options.url = origin + "/";
    options.inner_size = {1280, 860};
    auto window = (*app)->create_window(std::move(options));
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().message.c_str());
        return 1;
    }
    WebKitWebView* view = (*window)->web_view().get();

    struct State {
        bool loaded = false;
        bool done = false;
        std::string result;
    } state;
    zarn::test::mark_load_finished(view, &state.loaded);
    while (!state.loaded) {
        g_main_context_iteration(nullptr, TRUE);
    }
    const std::string body = "return JSON.stringify(await run(" + std::to_string(calls) + ", " +
                             std::to_string(mib) + ", '" + dispatcher->invoke_key() + "'));";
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
                char* text = jsc_value_to_string(value);
                out->result = text;
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &state);
    while (!state.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    std::printf("%s\n", state.result.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
