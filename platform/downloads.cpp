#include "platform/downloads.hpp"

#include <glib/gstdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/atomic_file.hpp"
#include "platform/application.hpp"
#include "platform/dialogs.hpp"
#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace zarn::platform {

std::string download_temp_template(std::string_view target) {
    const auto slash = target.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view(".") : target.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    std::string out(dir.empty() ? std::string_view("/") : dir);
    if (out.back() != '/') {
        out += '/';
    }
    out += '.';
    out += name;
    out += ".XXXXXX.part";
    return out;
}

std::string suggested_extension(std::string_view suggested_name) {
    const auto slash = suggested_name.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? suggested_name : suggested_name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return std::string(name.substr(dot + 1));
}

namespace {

void report(const std::string& message) {
    std::fprintf(stderr, "failed to save download: %s\n", message.c_str());
    std::fflush(stderr);
}

// One download we look after, from the chooser to the final move.
struct SaveJob {
    std::string target;     // the path the user chose
    std::string temporary;  // where the engine writes; empty until chosen
    bool failed = false;

    ~SaveJob() { remove_temporary(); }

    void remove_temporary() {
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
            temporary.clear();
        }
    }

    // Creates the temporary file beside the target (or in the temporary directory when
    // the target's directory refuses it); the engine is allowed to write over it.
    [[nodiscard]] Result<void> make_temporary() {
        std::string pattern = download_temp_template(target);
        int fd = g_mkstemp(pattern.data());
        if (fd < 0) {
            pattern = std::string(g_get_tmp_dir()) + "/zarn-download-XXXXXX.part";
            fd = g_mkstemp(pattern.data());
        }
        if (fd < 0) {
            return fail_errno(errno);
        }
        ::close(fd);
        temporary = std::move(pattern);
        return {};
    }

    // Moves the finished bytes into place with the same atomic replacement as the page's
    // own saves.
    void finish() {
        if (failed || temporary.empty()) {
            return;
        }
        GError* raw = nullptr;
        GMappedFile* mapped = g_mapped_file_new(temporary.c_str(), FALSE, &raw);
        if (mapped == nullptr) {
            GErrorPtr error(raw);
            report(error_message(error.get()));
            return;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(mapped));
        const std::span<const std::uint8_t> bytes(data,
                                                  data == nullptr ? 0 : g_mapped_file_get_length(mapped));
        auto written = write_file_atomic(target, bytes);
        g_mapped_file_unref(mapped);
        if (!written) {
            report(written.error().message);
        }
    }
};

struct DownloadHandler {
    DownloadGate accept;
};

void destroy_job(gpointer data) {
    delete static_cast<SaveJob*>(data);
}

SaveJob* job_of(WebKitDownload* download) {
    return static_cast<SaveJob*>(g_object_get_data(G_OBJECT(download), "zarn-save-job"));
}

void on_failed(WebKitDownload* download, GError* error, gpointer /*data*/) {
    if (SaveJob* job = job_of(download); job != nullptr) {
        job->failed = true;
        if (error != nullptr &&
            !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
            report(error_message(error));
        }
    }
}

void on_finished(WebKitDownload* download, gpointer /*data*/) {
    if (SaveJob* job = job_of(download); job != nullptr) {
        job->finish();
        job->remove_temporary();
    }
}

void chosen(GObjectPtr<WebKitDownload> download, ChooserResult paths) {
    if (paths.empty()) {
        webkit_download_cancel(download.get());
        return;
    }
    auto* job = new SaveJob{};
    job->target = paths.front();
    g_object_set_data_full(G_OBJECT(download.get()), "zarn-save-job", job, &destroy_job);
    if (auto made = job->make_temporary(); !made) {
        report(made.error().message);
        job->failed = true;
        webkit_download_cancel(download.get());
        return;
    }
    GCharPtr uri(g_filename_to_uri(job->temporary.c_str(), nullptr, nullptr));
    if (!uri) {
        report("cannot name the temporary file " + job->temporary);
        job->failed = true;
        webkit_download_cancel(download.get());
        return;
    }
    // The temporary file exists already (made exclusively above), so the engine may write
    // over it; the chooser itself confirmed replacing the chosen file.
    webkit_download_set_allow_overwrite(download.get(), TRUE);
    webkit_download_set_destination(download.get(), uri.get());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer /*data*/) {
    const std::string name =
        suggested_filename != nullptr && *suggested_filename != '\0' ? suggested_filename : "download";
    auto request = save_file_chooser(name, suggested_extension(name));
    // Where people look for what they downloaded: the Downloads folder, else home.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    request.folder =
        downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
    show_file_chooser(request,
                      [download = GObjectPtr<WebKitDownload>::ref(download)](ChooserResult paths) mutable {
                          chosen(std::move(download), std::move(paths));
                      });
    // Answered later, from the chooser: the engine waits for the destination.
    return TRUE;
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer data) {
    const auto& handler = *static_cast<DownloadHandler*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (WebView::from_engine(webkit_download_get_web_view(download)) == nullptr || uri == nullptr ||
        !handler.accept(uri)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", reinterpret_cast<GCallback>(&on_decide_destination),
                     nullptr);
    g_signal_connect(download, "failed", reinterpret_cast<GCallback>(&on_failed), nullptr);
    g_signal_connect(download, "finished", reinterpret_cast<GCallback>(&on_finished), nullptr);
}

void destroy_handler(gpointer data, GClosure* /*closure*/) {
    delete static_cast<DownloadHandler*>(data);
}

// A response the engine cannot show becomes a download instead of being dropped without a
// word; attachments the engine downloads by itself.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
        webkit_response_policy_decision_is_mime_type_supported(response)) {
        return FALSE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
}

}  // namespace

void attach_downloads(Application& app, DownloadGate accept) {
    // Connected once the first web view has brought the engine's context into being, so that
    // attaching early never creates the context (and its data directory) ahead of the window.
    auto gate = std::make_shared<DownloadGate>(std::move(accept));
    app.on_web_view_created([gate](WebView& view) {
        WebKitWebContext* context = webkit_web_view_get_context(view.get());
        if (g_object_get_data(G_OBJECT(context), "zarn-downloads") == nullptr) {
            g_object_set_data(G_OBJECT(context), "zarn-downloads", gate.get());
            g_signal_connect_data(context, "download-started",
                                  reinterpret_cast<GCallback>(&on_download_started),
                                  new DownloadHandler{*gate}, &destroy_handler, GConnectFlags{});
        }
        g_signal_connect(view.get(), "decide-policy", reinterpret_cast<GCallback>(&on_decide_policy),
                         nullptr);
    });
}

}  // namespace zarn::platform
