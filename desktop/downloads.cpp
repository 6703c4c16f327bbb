#include "desktop/downloads.hpp"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/download_bar.hpp"
#include "desktop/download_report.hpp"
#include "desktop/download_save.hpp"
#include "platform/application.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/dialogs.hpp"
#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/task_pool.hpp"
#include "platform/web_view.hpp"

namespace zarn::desktop {

using platform::Application;
using platform::WebView;
using platform::Window;

using platform::ChooserResult;
using platform::CloseVerdict;
using platform::error_message;
using platform::GCharPtr;
using platform::GObjectPtr;
using platform::message_affirmative;
using platform::MessageOutcome;
using platform::open_with_desktop;
using platform::post_to_main;
using platform::save_file_chooser;
using platform::show_file_chooser;
using platform::show_message_dialog;
using platform::TaskPool;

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

std::string display_name(const std::string& path) {
    const GCharPtr base(g_path_get_basename(path.c_str()));
    const GCharPtr shown(g_filename_display_name(base.get()));
    return shown.get();
}

// Removes a directory of ours and what the engine put into it. Once it is gone, nothing the
// engine still writes can land beside the user's files.
void remove_directory(const std::string& dir) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (GDir* entries = g_dir_open(dir.c_str(), 0, nullptr); entries != nullptr) {
            while (const char* entry = g_dir_read_name(entries)) {
                const GCharPtr path(g_build_filename(dir.c_str(), entry, nullptr));
                ::unlink(path.get());
            }
            g_dir_close(entries);
        }
        if (::rmdir(dir.c_str()) == 0 || errno == ENOENT) {
            return;
        }
    }
}

// `saving`: the transfer is complete and its bytes are being copied into place on the pool.
enum class Stage { choosing, running, saving, ended };

// One download we look after, from the chooser to the final move.
struct Job {
    Application* app = nullptr;
    std::string window_label;
    WebKitDownload* download = nullptr;  // null once the engine's object is gone
    Stage stage = Stage::choosing;
    std::string target;         // the path the user chose
    std::string temporary_dir;  // ours, beside the target; the engine writes into it
    std::string temporary;      // the file the engine writes
    std::optional<std::string> failed_while_choosing;
    DownloadState state;

    ~Job() { remove_temporary(); }

    void remove_temporary() {
        if (!temporary_dir.empty()) {
            remove_directory(temporary_dir);
            temporary_dir.clear();
            temporary.clear();
        }
    }

    // Makes the temporary directory beside the target (or in the temporary directory when
    // the target's directory refuses it), private to the user while it fills.
    [[nodiscard]] Result<void> make_temporary() {
        std::string pattern = download_temp_template(target);
        char* made = g_mkdtemp_full(pattern.data(), 0700);
        if (made == nullptr) {
            pattern = std::string(g_get_tmp_dir()) + "/zarn-download-XXXXXX.part";
            made = g_mkdtemp_full(pattern.data(), 0700);
        }
        if (made == nullptr) {
            return fail_errno(errno);
        }
        temporary_dir = std::move(pattern);
        const GCharPtr base(g_path_get_basename(target.c_str()));
        const GCharPtr inside(g_build_filename(temporary_dir.c_str(), base.get(), nullptr));
        temporary = inside.get();
        return {};
    }
};

// Every job not yet freed, so that an exit while downloads run leaves no partial file.
std::vector<std::weak_ptr<Job>>& live_jobs() {
    static std::vector<std::weak_ptr<Job>> jobs;
    return jobs;
}

Window* window_of(const Job& job) {
    return job.app != nullptr ? job.app->window(job.window_label) : nullptr;
}

std::optional<std::uint64_t> announced_of(WebKitDownload* download) {
    WebKitURIResponse* response = download != nullptr ? webkit_download_get_response(download) : nullptr;
    if (response == nullptr) {
        return std::nullopt;
    }
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    return announced_length(webkit_uri_response_get_content_length(response),
                            encoding != nullptr ? encoding : "");
}

// The downloads of one window and its bar. Lives as long as the window's widgets.
class WindowDownloads : public std::enable_shared_from_this<WindowDownloads> {
public:
    static WindowDownloads* find(Window& window) {
        auto* held = static_cast<std::shared_ptr<WindowDownloads>*>(
            g_object_get_data(G_OBJECT(window.gtk_window()), k_key));
        return held != nullptr ? held->get() : nullptr;
    }

    static WindowDownloads& of(Window& window) {
        if (WindowDownloads* found = find(window); found != nullptr) {
            return *found;
        }
        auto made = std::shared_ptr<WindowDownloads>(new WindowDownloads(window));
        GtkWindow* gtk = window.gtk_window();
        g_object_set_data_full(
            G_OBJECT(gtk), k_key, new std::shared_ptr<WindowDownloads>(made),
            [](gpointer data) { delete static_cast<std::shared_ptr<WindowDownloads>*>(data); });
        // Gone with the widgets, before the window object itself.
        g_signal_connect(gtk, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget* widget, gpointer) {
                             g_object_set_data(G_OBJECT(widget), k_key, nullptr);
                         }),
                         nullptr);
        window.add_close_guard([weak = std::weak_ptr<WindowDownloads>(made)] {
            auto self = weak.lock();
            return self ? self->on_close_request() : CloseVerdict::close;
        });
        return *made;
    }

    void add(std::shared_ptr<Job> job) {
        m_jobs.push_back(std::move(job));
        refresh();
    }

    void remove(const Job& job) {
        std::erase_if(m_jobs, [&job](const auto& held) { return held.get() == &job; });
        refresh();
    }

    void refresh() {
        std::vector<DownloadPhase> phases;
        for (const auto& job : m_jobs) {
            phases.push_back(job->state.phase);
        }
        const auto shown = shown_download(phases);
        if (!shown) {
            m_shown.reset();
            m_bar.hide();
            return;
        }
        m_shown = m_jobs[*shown];
        m_bar.show(download_bar_view(m_shown->state));
    }

private:
    static constexpr const char* k_key = "zarn-window-downloads";

    explicit WindowDownloads(Window& window)
        : m_window(window),
          m_bar(window, DownloadBar::Actions{
                            .cancel = [this] { cancel_shown(); },
                            .open_folder = [this] { open_folder(); },
                            .dismissed = [this] { dismiss(); },
                        }) {}

    std::vector<std::shared_ptr<Job>> running() const {
        std::vector<std::shared_ptr<Job>> out;
        for (const auto& job : m_jobs) {
            if (job->stage == Stage::running) {
                out.push_back(job);
            }
        }
        return out;
    }

    void cancel(Job& job) {
        job.stage = Stage::ended;
        job.remove_temporary();
        if (job.download != nullptr) {
            webkit_download_cancel(job.download);
        }
        remove(job);
    }

    void cancel_shown() {
        if (auto job = m_shown; job && job->stage == Stage::running) {
            cancel(*job);
        }
    }

    void open_folder() {
        if (auto job = m_shown; job && job->state.phase == DownloadPhase::saved) {
            const GCharPtr folder(g_path_get_dirname(job->target.c_str()));
            const GCharPtr uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
            if (uri) {
                if (auto opened = open_with_desktop(uri.get()); !opened) {
                    std::fprintf(stderr, "failed to open external URL in system browser: %s\n",
                                 opened.error().message.c_str());
                    std::fflush(stderr);
                }
            }
        }
        dismiss();
    }

    // The bar was closed: what ended is done with; what still runs shows again.
    void dismiss() {
        std::erase_if(m_jobs, [](const auto& job) { return job->stage == Stage::ended; });
        refresh();
    }

    CloseVerdict on_close_request() {
        auto jobs = running();
        if (jobs.empty()) {
            return CloseVerdict::close;
        }
        if (!m_asking) {
            m_asking = true;
            std::vector<std::string> names;
            for (const auto& job : jobs) {
                names.push_back(job->state.name);
            }
            auto question = quit_during_download_question(names);
            question.parent = &m_window;
            show_message_dialog(question, [weak = weak_from_this()](MessageOutcome outcome) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->m_asking = false;
                if (!message_affirmative(outcome)) {
                    return;
                }
                for (const auto& job : self->running()) {
                    self->cancel(*job);
                }
                self->m_window.close();
            });
        }
        return CloseVerdict::keep_open;
    }

    Window& m_window;
    DownloadBar m_bar;
    std::vector<std::shared_ptr<Job>> m_jobs;  // in the order they started
    std::shared_ptr<Job> m_shown;
    bool m_asking = false;
};

struct DownloadHandler {
    DownloadGate accept;
};

std::shared_ptr<Job> job_of(WebKitDownload* download) {
    auto* held = static_cast<std::shared_ptr<Job>*>(g_object_get_data(G_OBJECT(download), "zarn-save-job"));
    return held != nullptr ? *held : nullptr;
}

void refresh_bar(const Job& job) {
    if (Window* window = window_of(job); window != nullptr) {
        if (WindowDownloads* downloads = WindowDownloads::find(*window); downloads != nullptr) {
            downloads->refresh();
        }
    }
}

// Ends a job that did not save its file: the partial file goes, and the user is told in the
// bar and in an error dialog that names the file.
void fail_job(Job& job, const std::string& reason) {
    job.stage = Stage::ended;
    job.remove_temporary();
    report(reason);
    job.state.phase = DownloadPhase::failed;
    job.state.reason = reason;
    refresh_bar(job);
    auto dialog = download_failure_dialog(job.state.name, reason);
    dialog.parent = window_of(job);
    show_message_dialog(dialog, [](MessageOutcome) {});
}

void on_failed(WebKitDownload* download, GError* error, gpointer /*data*/) {
    auto job = job_of(download);
    // Once saving, the transfer is complete; the save's own outcome decides.
    if (!job || job->stage == Stage::ended || job->stage == Stage::saving) {
        return;
    }
    const bool by_user = error != nullptr && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                             WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    if (by_user) {
        job->stage = Stage::ended;
        job->remove_temporary();
        if (Window* window = window_of(*job); window != nullptr) {
            if (WindowDownloads* downloads = WindowDownloads::find(*window); downloads != nullptr) {
                downloads->remove(*job);
            }
        }
        return;
    }
    const std::string reason = error_message(error, "the transfer failed");
    if (job->stage == Stage::choosing) {
        // Told once the chooser has named the file; a cancelled chooser needs no word.
        job->failed_while_choosing = reason;
        job->stage = Stage::ended;
        return;
    }
    fail_job(*job, reason);
}

void on_received_data(WebKitDownload* download, guint64 /*length*/, gpointer /*data*/) {
    if (auto job = job_of(download); job && job->stage == Stage::running) {
        job->state.received = webkit_download_get_received_data_length(download);
        job->state.total = announced_of(download);
        refresh_bar(*job);
    }
}

// Main thread: the save on the pool ended with `saved`.
void finish_saving(Job& job, const Result<void>& saved) {
    if (job.stage != Stage::saving) {
        return;
    }
    if (!saved) {
        fail_job(job, saved.error().message);
        return;
    }
    job.stage = Stage::ended;
    job.remove_temporary();
    job.state.phase = DownloadPhase::saved;
    const GCharPtr shown(g_filename_display_name(job.target.c_str()));
    job.state.path = shown.get();
    refresh_bar(job);
}

void on_finished(WebKitDownload* download, gpointer /*data*/) {
    auto job = job_of(download);
    if (!job || job->stage != Stage::running) {
        return;
    }
    // The engine calls a transfer finished when the connection closed, also when that was
    // before the announced length: hold what arrived against it.
    GStatBuf info{};
    if (g_stat(job->temporary.c_str(), &info) != 0) {
        fail_job(*job, fail_errno(errno).error().message);
        return;
    }
    if (auto short_by = short_transfer(announced_of(download), static_cast<std::uint64_t>(info.st_size))) {
        fail_job(*job, *short_by);
        return;
    }
    job->stage = Stage::saving;
    // The task holds the job, so its temporary file stays until the copy is done with it; the
    // job itself is only touched on the main thread.
    auto save = [job, temporary = job->temporary, temporary_dir = job->temporary_dir, target = job->target,
                 in_flight = std::make_shared<SaveInFlight>()]() mutable {
        // A pipe may wait for its reader as long as it likes; the exit does not wait for that.
        if (is_special_file(target)) {
            in_flight.reset();
        }
        // The partial file goes before the saved one is in place, not a trip to the main
        // thread later (where the job's own removal then finds it gone).
        auto saved = save_download(temporary, target, [&temporary_dir] { remove_directory(temporary_dir); });
        post_to_main([job = std::move(job), saved = std::move(saved)] { finish_saving(*job, saved); });
    };
    TaskPool::shared().post(std::move(save), [weak = std::weak_ptr<Job>(job)](const Error& error) {
        post_to_main([weak, message = error.message] {
            if (auto saving = weak.lock()) {
                finish_saving(*saving, fail(message));
            }
        });
    });
}

void chosen(GObjectPtr<WebKitDownload> download, ChooserResult paths) {
    auto job = job_of(download.get());
    if (!job || paths.empty()) {
        if (job) {
            job->stage = Stage::ended;
        }
        webkit_download_cancel(download.get());
        return;
    }
    job->target = paths.front();
    job->state.name = display_name(job->target);
    if (job->stage == Stage::ended) {
        if (job->failed_while_choosing) {
            fail_job(*job, *job->failed_while_choosing);
        }
        return;
    }
    job->stage = Stage::running;
    job->state.total = announced_of(download.get());
    if (Window* window = window_of(*job); window != nullptr) {
        WindowDownloads::of(*window).add(job);
    }
    if (auto made = job->make_temporary(); !made) {
        fail_job(*job, made.error().message);
        webkit_download_cancel(download.get());
        return;
    }
    GCharPtr uri(g_filename_to_uri(job->temporary.c_str(), nullptr, nullptr));
    if (!uri) {
        fail_job(*job, "cannot name the temporary file " + job->temporary);
        webkit_download_cancel(download.get());
        return;
    }
    // The directory is ours and new, so nothing is overwritten there; the chooser itself
    // confirmed replacing the chosen file.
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
    if (auto job = job_of(download)) {
        request.parent = window_of(*job);
    }
    show_file_chooser(request,
                      [download = GObjectPtr<WebKitDownload>::ref(download)](ChooserResult paths) mutable {
                          chosen(std::move(download), std::move(paths));
                      });
    // Answered later, from the chooser: the engine waits for the destination.
    return TRUE;
}

void forget_download(gpointer data) {
    auto* held = static_cast<std::shared_ptr<Job>*>(data);
    (*held)->download = nullptr;
    delete held;
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer data) {
    const auto& handler = *static_cast<DownloadHandler*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    WebView* view = WebView::from_engine(webkit_download_get_web_view(download));
    if (view == nullptr || uri == nullptr || !handler.accept(uri)) {
        webkit_download_cancel(download);
        return;
    }
    auto job = std::make_shared<Job>();
    job->app = &view->window().application();
    job->window_label = view->window().label();
    job->download = download;
    auto& live = live_jobs();
    std::erase_if(live, [](const auto& weak) { return weak.expired(); });
    live.push_back(job);
    g_object_set_data_full(G_OBJECT(download), "zarn-save-job", new std::shared_ptr<Job>(std::move(job)),
                           &forget_download);
    g_signal_connect(download, "decide-destination", reinterpret_cast<GCallback>(&on_decide_destination),
                     nullptr);
    g_signal_connect(download, "received-data", reinterpret_cast<GCallback>(&on_received_data), nullptr);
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
    // The process may end while downloads run (the question answered, an exit request): their
    // partial files go with it.
    app.on_exit([](int /*code*/) {
        // A closed window must not stay on screen, frozen, while a save finishes.
        if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
            gdk_display_flush(display);
        }
        SavesInFlight::shared().wait_for_all();
        for (const auto& weak : live_jobs()) {
            if (auto job = weak.lock()) {
                job->remove_temporary();
            }
        }
    });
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

}  // namespace zarn::desktop
