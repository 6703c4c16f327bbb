// Whole-engine benchmark of save_file against the bare engine's transfer of the same body, in
// the same process, web view and run:
//   - the page calls save_file with a file of N MiB (random bytes, so 4/3 N MiB of Base64);
//     the chooser is answered at once from an emission hook on the dialog's "map", and the
//     time from "dialog shown" to "response" is subtracted; the call ends when the page has
//     the answer, which comes after the file is written;
//   - the baseline posts the same JSON body to a bare custom scheme that reads it whole;
//   - the growth of the UI process's peak RSS (VmHWM, reset through clear_refs) for each;
//   - a breakdown: strict Base64 decoding and the atomic write of the same bytes, alone.
// Run under a display: xvfb-run -a build/bench/shell_commands/save_bench [mebibytes] [rounds]
// Prints one JSON line with the figures and the ratios.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "bridge/engine.hpp"
#include "bridge/invoke_key.hpp"
#include "config/build_settings.hpp"
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "src/service_registry.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/scheme_request.hpp"

namespace {

const char* const k_page = R"(<!doctype html><meta charset=utf-8><title>bench</title><body><script>
function makeBody(mib) {
  const bytes = new Uint8Array(mib * 1024 * 1024);
  for (let at = 0; at < bytes.length; at += 65536) {
    crypto.getRandomValues(bytes.subarray(at, Math.min(at + 65536, bytes.length)));
  }
  let text = '';
  const chunk = 3 * 32768;
  const parts = [];
  for (let at = 0; at < bytes.length; at += chunk) {
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(at, Math.min(at + chunk, bytes.length)))));
  }
  text = parts.join('');
  return text;
}
async function bare(body) {
  const r = await fetch('bare://localhost/save', {method: 'POST', body,
    headers: {'Content-Type': 'application/json'}});
  return r.json();
}
window.prepare = (mib) => { window.base64 = makeBody(mib); return window.base64.length; };
// The baseline makes the same JSON text inside its timing, as the bridge's invoke has to.
window.runBare = async (name) => {
  const t = performance.now();
  await bare(JSON.stringify({defaultName: name, extension: 'bin', dataBase64: window.base64}));
  return performance.now() - t;
};
window.runSave = async (name) => {
  const t = performance.now();
  const written = await window.__BRIDGE_INTERNALS__.invoke('save_file',
      {defaultName: name, extension: 'bin', dataBase64: window.base64});
  if (written !== true) { throw new Error('save_file answered ' + JSON.stringify(written)); }
  return performance.now() - t;
};
</script></body>)";

void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, k_page, std::strlen(k_page));
}

// Dialog timing: the hook sees the chooser appear and answers it from an idle callback.
struct DialogClock {
    std::string folder;
    gint64 shown = 0;
    gint64 answered = 0;
    gint64 waited_total = 0;
    gint64 native_response = 0;  // the native chooser reports the answer to its owner
};
DialogClock g_dialog;
// When the save_file handler was reached (main thread, after transfer, parsing and the access check).
gint64 g_handler_reached = 0;
long g_peak_at_handler_kib = 0;
long status_kib(const char* field);

gboolean answer_dialog(gpointer data) {
    auto* dialog = GTK_WIDGET(data);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_dialog.folder.c_str());
    g_dialog.answered = g_get_monotonic_time();
    g_dialog.waited_total += g_dialog.answered - g_dialog.shown;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_object_unref(dialog);
    return G_SOURCE_REMOVE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
        g_dialog.shown = g_get_monotonic_time();
        g_idle_add(answer_dialog, g_object_ref(widget));
    }
    return TRUE;
}

gboolean on_native_response(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    g_dialog.native_response = g_get_monotonic_time();
    return TRUE;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

// Resets the peak RSS to the current RSS, so VmHWM afterwards is the peak of what follows.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Page {
    WebKitWebView* view;
    std::string run(const std::string& body) const {
        struct State {
            bool done = false;
            std::string result;
        } state;
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<State*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    out->result = std::string("error: ") + (error != nullptr ? error->message : "?");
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
        return state.result;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 48;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    char dir[] = "/tmp/zarn-save-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    g_dialog.folder = dir;
    setenv("XDG_DATA_HOME", dir, 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    auto app = zarn::platform::Application::create({"save-bench", "0.2.6", "example.zarn.savebench"});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
    // The signal exists once the class does.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_FILE_CHOOSER_NATIVE));
    g_signal_add_emission_hook(g_signal_lookup("response", GTK_TYPE_NATIVE_DIALOG), 0, on_native_response,
                               nullptr, nullptr);

    SoupServer* server = soup_server_new(nullptr, nullptr);
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
        return 1;
    }
    soup_server_add_handler(server, nullptr, serve, nullptr, nullptr);
    GSList* uris = soup_server_get_uris(server);
    const std::string origin =
        "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    auto dispatcher = std::make_shared<zarn::bridge::Dispatcher>(
        *zarn::bridge::make_invoke_key(), std::make_shared<const zarn::bridge::AccessAuthority>(
                                              zarn::shell::shell_access_table(origin + "/*")));
    for (auto& command : zarn::shell::shell_commands()) {
        dispatcher->add_shell_command(std::move(command));
    }
    dispatcher->add_shell_command(zarn::bridge::on_main("save_file", zarn::config::Callers::both,
                                                        [](zarn::bridge::Invocation& invocation) {
                                                            g_handler_reached = g_get_monotonic_time();
                                                            g_peak_at_handler_kib = status_kib("VmHWM:");
                                                            zarn::shell::save_file(invocation);
                                                        }));
    zarn::bridge::connect_engine(**app, dispatcher, zarn::config::build_settings().bridge_max_body_bytes);

    // The baseline: the least any shell does with the body, reading it whole.
    (*app)->register_uri_scheme(
        "bare",
        [](zarn::platform::UriSchemeRequest request) {
            zarn::platform::UriSchemeResponse response;
            response.headers = {{"Access-Control-Allow-Origin", "*"}};
            response.content_type = "application/json";
            auto body = zarn::test::read_request_body(request.get());
            response.body = std::to_string(body ? body->size() : 0);
            request.finish(std::move(response));
        },
        zarn::platform::SchemeSecurity::secure, zarn::platform::SchemeCors::enabled);

    zarn::platform::WindowOptions options;
    options.label = "main";
    options.title = "save bench";
    options.url = origin + "/";
    options.inner_size = {800, 600};
    auto window = (*app)->create_window(std::move(options));
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().message.c_str());
        return 1;
    }
    const Page page{(*window)->web_view().get()};
    bool loaded = false;
    zarn::test::mark_load_finished(page.view, &loaded);
    while (!loaded) {
        g_main_context_iteration(nullptr, TRUE);
    }
    const std::string base64_length = page.run("return String(window.prepare(" + std::to_string(mib) + "));");
    const std::size_t file_bytes = static_cast<std::size_t>(mib) << 20;

    std::vector<double> bare_ms, save_ms, save_net_ms, to_handler_ms, handler_to_dialog_ms, after_dialog_ms,
        response_delay_ms;
    long bare_growth_kib = 0, save_growth_kib = 0, handler_growth_kib = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "file-" + std::to_string(round) + ".bin";
        const long bare_before = status_kib("VmRSS:");
        reset_peak();
        bare_ms.push_back(
            std::atof(page.run("return String(await window.runBare('" + name + "'));").c_str()));
        bare_growth_kib = std::max(bare_growth_kib, status_kib("VmHWM:") - bare_before);

        const long save_before = status_kib("VmRSS:");
        reset_peak();
        const gint64 waited_before = g_dialog.waited_total;
        const gint64 started = g_get_monotonic_time();
        const std::string took = page.run("return String(await window.runSave('" + name + "'));");
        const gint64 ended = g_get_monotonic_time();
        to_handler_ms.push_back(static_cast<double>(g_handler_reached - started) / 1000.0);
        handler_to_dialog_ms.push_back(static_cast<double>(g_dialog.shown - g_handler_reached) / 1000.0);
        after_dialog_ms.push_back(static_cast<double>(ended - g_dialog.native_response) / 1000.0);
        response_delay_ms.push_back(static_cast<double>(g_dialog.native_response - g_dialog.answered) /
                                    1000.0);
        const double total = std::atof(took.c_str());
        if (total <= 0) {
            std::fprintf(stderr, "save failed: %s\n", took.c_str());
            return 1;
        }
        save_growth_kib = std::max(save_growth_kib, status_kib("VmHWM:") - save_before);
        handler_growth_kib = std::max(handler_growth_kib, g_peak_at_handler_kib - save_before);
        save_ms.push_back(total);
        // The dialog's time runs from "shown" to its "response" reaching the handler.
        save_net_ms.push_back(total -
                              static_cast<double>(g_dialog.native_response - g_dialog.shown) / 1000.0);
        (void)waited_before;
        std::remove((std::string(dir) + "/" + name).c_str());
    }

    // The stages alone, on the same sizes: strict decoding and the atomic write.
    std::string text;
    {
        std::vector<std::uint8_t> bytes(file_bytes);
        std::mt19937_64 random(7);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        text = zarn::encode_base64(bytes);
    }
    std::vector<double> decode_ms, write_ms;
    for (int round = 0; round < rounds; ++round) {
        const gint64 t0 = g_get_monotonic_time();
        auto decoded = zarn::decode_base64(text);
        const gint64 t1 = g_get_monotonic_time();
        const std::string path = std::string(dir) + "/stage.bin";
        auto written = zarn::write_file_atomic(path, *decoded);
        const gint64 t2 = g_get_monotonic_time();
        if (!written) {
            return 1;
        }
        std::remove(path.c_str());
        decode_ms.push_back(static_cast<double>(t1 - t0) / 1000.0);
        write_ms.push_back(static_cast<double>(t2 - t1) / 1000.0);
    }

    const double bare = median(bare_ms);
    const double net = median(save_net_ms);
    std::printf(
        "{\"file_mib\": %d, \"base64_chars\": %s, \"rounds\": %d, \"bare_transfer_ms\": %.1f, "
        "\"save_total_ms\": %.1f, \"save_without_dialog_ms\": %.1f, \"time_ratio\": %.3f, "
        "\"call_to_handler_ms\": %.1f, \"handler_to_dialog_shown_ms\": %.1f, "
        "\"chooser_answer_to_response_ms\": %.1f, \"response_to_answer_ms\": %.1f, "
        "\"decode_alone_ms\": %.1f, \"write_alone_ms\": %.1f, "
        "\"bare_peak_growth_mib\": %.1f, \"save_peak_growth_mib\": %.1f, \"peak_growth_before_handler_mib\": "
        "%.1f, \"save_growth_per_file_size\": %.2f}\n",
        mib, base64_length.c_str(), rounds, bare, median(save_ms), net, net / bare, median(to_handler_ms),
        median(handler_to_dialog_ms), median(response_delay_ms), median(after_dialog_ms), median(decode_ms),
        median(write_ms), static_cast<double>(bare_growth_kib) / 1024.0,
        static_cast<double>(save_growth_kib) / 1024.0, static_cast<double>(handler_growth_kib) / 1024.0,
        static_cast<double>(save_growth_kib) * 1024.0 / static_cast<double>(file_bytes));
    std::fflush(stdout);
    std::_Exit(0);
}
