/*
 * Puts the product's own page in place of the engine's error page when a load fails, and brings
 * the wanted page back once its server answers. A failure is classified, turned into a sentence
 * and filled into an embedded HTML template, which is loaded under the failing address. Once that
 * page commits, HEAD requests probe the server at growing intervals, and also when the network
 * returns or the window gets the focus. An answer starts the real load; a failed probe schedules
 * the next. All of this state belongs to one object per view, deleted with the view.
 */
#include "desktop/offline_page.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "base/url.hpp"
#include "embedded/offline_page_html.hpp"
#include "platform/contained.hpp"
#include "platform/glib_util.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace zarn::desktop {

using platform::WebView;

using platform::contained;
using platform::GErrorPtr;
using platform::GObjectPtr;

namespace {

// Failures that a missing network explains better than the error itself.
bool network_related(LoadFailure failure) {
    // `other` counts as well, because classify_error returns it for engine network errors that
    // give no finer cause.
    return failure == LoadFailure::name_not_resolved || failure == LoadFailure::connection_refused ||
           failure == LoadFailure::timed_out || failure == LoadFailure::no_network ||
           failure == LoadFailure::other;
}

// Maps an error's domain and code to a failure. `none` means that nothing was really lost, as with
// a cancelled load, and on_load_failed then leaves the view as it is. A domain without a case here
// ends as `other`.
LoadFailure classify_error(GQuark domain, int code) {
    if (domain == WEBKIT_NETWORK_ERROR) {
        return code == WEBKIT_NETWORK_ERROR_CANCELLED ? LoadFailure::none : LoadFailure::other;
    }
    if (domain == WEBKIT_POLICY_ERROR) {
        // A navigation the link policy ignored, or a response that became a download.
        return code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? LoadFailure::none
                                                                                   : LoadFailure::other;
    }
    // Trouble with a download or a plugin is not the page's own, so no offline page replaces what
    // the view shows.
    if (domain == WEBKIT_DOWNLOAD_ERROR || domain == WEBKIT_PLUGIN_ERROR) {
        return LoadFailure::none;
    }
    // Every TLS error counts as a certificate failure, which retries_by_itself() excludes from
    // background probes.
    if (domain == G_TLS_ERROR) {
        return LoadFailure::certificate;
    }
    if (domain == G_RESOLVER_ERROR) {
        return LoadFailure::name_not_resolved;
    }
    if (domain == G_IO_ERROR) {
        switch (code) {
            case G_IO_ERROR_CANCELLED:
                return LoadFailure::none;
            case G_IO_ERROR_CONNECTION_REFUSED:
                return LoadFailure::connection_refused;
            case G_IO_ERROR_TIMED_OUT:
                return LoadFailure::timed_out;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return LoadFailure::name_not_resolved;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return LoadFailure::no_network;
            default:
                return LoadFailure::other;
        }
    }
    return LoadFailure::other;
}

struct Token {
    std::string_view name;
    std::string value;
};

// One pass over the template: substituted text is never scanned again, so a value that
// happens to contain a token name stays as it is.
std::string fill_template(std::string_view text, std::span<const Token> tokens) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const Token* hit = nullptr;
        // Only '@' can begin a token, so other characters skip the search. For "Hi @ICON@!" with
        // the value "x", three characters are copied, the hit at 3 moves on by 6 to 9, and the
        // result is "Hi x!".
        if (text[at] == '@') {
            for (const auto& token : tokens) {
                if (text.substr(at).starts_with(token.name)) {
                    hit = &token;
                    break;
                }
            }
        }
        if (hit != nullptr) {
            out += hit->value;
            at += hit->name.size();
        } else {
            // An '@' that begins no known token is copied like any other character.
            out += text[at++];
        }
    }
    return out;
}

// Both kinds of quote are escaped too, so the result fits inside a quoted attribute as well as in
// text. Each input character is looked at once, so the ampersand of an entity just written is not
// escaped again.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// Falls back to the whole address when it doesn't parse or has no host, so the sentence still
// names something. The address must not be null; both callers check that.
std::string host_of(const char* uri) {
    auto parsed = parse_absolute_url(uri);
    return parsed && !parsed->host.empty() ? parsed->host : std::string(uri);
}

}  // namespace

// With the network reported as gone, a timeout or an unresolved name becomes no_network, which
// explains more. A certificate failure and `none` are kept whatever the network's state.
LoadFailure classify_load_failure(GQuark domain, int code, NetworkState network) noexcept {
    const LoadFailure failure = classify_error(domain, code);
    if (network == NetworkState::unavailable && network_related(failure)) {
        return LoadFailure::no_network;
    }
    return failure;
}

std::string failure_sentence(LoadFailure failure, std::string_view host) {
    // The host goes in as plain text; offline_page_html() escapes the finished sentence.
    const std::string h(host);
    switch (failure) {
        case LoadFailure::none:
            return {};
        case LoadFailure::no_network:
            return "This computer is not connected to a network, so " + h + " cannot be reached.";
        case LoadFailure::name_not_resolved:
            return "The server name " + h + " could not be found.";
        case LoadFailure::connection_refused:
            return "The server at " + h + " refused the connection.";
        case LoadFailure::timed_out:
            return "The server at " + h + " took too long to respond.";
        case LoadFailure::certificate:
            return "The certificate of " + h + " is not trusted, so the connection was stopped.";
        // Leaves the switch for the general sentence below. With no default case, the compiler can
        // warn when a new failure has no sentence.
        case LoadFailure::other:
            break;
    }
    return "The page at " + h + " could not be loaded.";
}

// The name, sentence and address are escaped before they reach the template. The icon alone goes
// in as markup, put together here from escaped parts.
std::string offline_page_html(std::string_view product_name, std::string_view sentence,
                              std::string_view retry_uri, std::string_view icon_uri,
                              std::string_view icon_srcset) {
    const std::string_view page = embedded::offline_page_html::text();
    // The icon is decoration: the heading beside it says the same, so it has no alternative text.
    std::string icon;
    // Without an icon address the token is replaced by nothing, so the page has no broken image.
    if (!icon_uri.empty()) {
        icon = "<img id=\"icon\" src=\"" + escape_html(icon_uri) + "\"";
        if (!icon_srcset.empty()) {
            icon += " srcset=\"" + escape_html(icon_srcset) + "\"";
        }
        icon += " alt=\"\">";
    }
    const Token tokens[] = {
        {"@PRODUCT@", escape_html(product_name)},
        {"@MESSAGE@", escape_html(sentence)},
        {"@RETRY_URI@", escape_html(retry_uri)},
        {"@ICON@", std::move(icon)},
    };
    return fill_template(page, tokens);
}

// Base64 turns 3 bytes into 4 characters: a PNG of 300 bytes gives 400 characters after the prefix
// of 22. Empty input gives an empty string, which offline_page_html() takes as no icon.
std::string png_file_data_uri(std::span<const std::uint8_t> png) {
    if (png.empty()) {
        return {};
    }
    gchar* encoded = g_base64_encode(png.data(), png.size());
    std::string uri = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    return uri;
}

// Joins the icons as candidates with their density: scales 1 and 2 give one address followed by
// "1x", a comma, and another followed by "2x".
std::string icon_srcset(std::span<const ScaledIcon> icons) {
    std::string out;
    for (const ScaledIcon& icon : icons) {
        if (icon.png.empty()) {
            continue;
        }
        // The separator depends on what has been written, not on the index, so a skipped icon
        // leaves no stray comma.
        if (!out.empty()) {
            out += ", ";
        }
        out += png_file_data_uri(icon.png) + " " + std::to_string(icon.scale) + "x";
    }
    return out;
}

std::string png_data_uri(std::span<const std::uint8_t> rgba, std::uint32_t width) {
    // The pixel data must be a square of four bytes per pixel: a width of 64 needs exactly 64 * 64
    // * 4 = 16384 bytes. The check matters because the pixbuf below reads the buffer by these
    // sizes alone. The cap of 4096 also keeps the row length well within an int.
    if (width == 0 || width > 4096 || rgba.size() != std::size_t{width} * width * 4) {
        return {};
    }
    const int side = static_cast<int>(width);
    // The pixbuf borrows the pixels, as the null destroy function shows, so it must not outlive
    // the caller's buffer; it goes at the end of this call.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4, nullptr, nullptr));
    gchar* png = nullptr;
    gsize size = 0;
    if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &size, "png", nullptr, nullptr)) {
        return {};
    }
    std::string uri = png_file_data_uri({reinterpret_cast<const std::uint8_t*>(png), size});
    g_free(png);
    return uri;
}

// Doubles with each failed probe up to a fixed ceiling: attempts 0 to 4 give 2, 4, 8, 16 and 32
// seconds, and from attempt 5 on it is 60.
std::chrono::seconds offline_retry_delay(unsigned attempt) noexcept {
    constexpr unsigned first = 2;
    constexpr unsigned longest = 60;
    // 2 << 5 is past the longest already; larger shifts would overflow.
    return std::chrono::seconds(attempt >= 5 ? longest : std::min(longest, first << attempt));
}

// Waiting may mend a network failure but rarely a certificate, so that one is left to the user's
// own retry.
bool retries_by_itself(LoadFailure failure) noexcept {
    return failure != LoadFailure::none && failure != LoadFailure::certificate;
}

namespace {

struct OfflinePage {
    std::string product_name;
    SquareIcon icon;
    std::span<const ScaledIcon> scaled;
    std::string srcset;
    // The icon as a data: URI, made when the page is first shown: encoding it takes libpng and
    // a deflate buffer, which a run whose loads succeed never needs.
    std::optional<std::string> icon_uri;
    WebKitWebView* view = nullptr;  // not owned: the page goes with the view
    GObjectPtr<GNetworkMonitor> monitor;
    unsigned long monitor_signal = 0;
    // The failing URI while the offline page is up; empty otherwise.
    std::string showing;
    LoadFailure shown_failure = LoadFailure::none;
    // Set from the moment we ask for the offline page until it commits.
    bool alternate_pending = false;
    // Set by the first start event after show(), which belongs to the offline page itself; a
    // second one means that another load took over.
    bool alternate_started = false;
    // Background retries: the next one's timer, how many failed, the probe under way.
    unsigned retry_timer = 0;
    unsigned failed_probes = 0;
    GObjectPtr<SoupSession> session;
    GObjectPtr<GCancellable> probe;

    ~OfflinePage() {
        // The timer and the monitor's signal hold a bare pointer to this object, and the monitor
        // may live on, so both connections must end first.
        stop_retrying();
        if (monitor_signal != 0) {
            g_signal_handler_disconnect(monitor.get(), monitor_signal);
        }
    }

    NetworkState network() const {
        return g_network_monitor_get_network_available(monitor.get()) ? NetworkState::available
                                                                      : NetworkState::unavailable;
    }

    void show(LoadFailure failure, const char* failing_uri) {
        // Ready PNG files win over raw pixels, since they only need base64. The first of them
        // becomes the plain image address, so the list should start with scale 1. The result is
        // kept even when empty, so a failed encoding is not tried again.
        if (!icon_uri && !scaled.empty()) {
            icon_uri = png_file_data_uri(scaled.front().png);
            srcset = icon_srcset(scaled);
        } else if (!icon_uri) {
            icon_uri = png_data_uri(icon.rgba, icon.width);
        }
        // Built before any state changes: if this throws, the fields still describe what was there
        // before.
        const std::string html = offline_page_html(
            product_name, failure_sentence(failure, host_of(failing_uri)), failing_uri, *icon_uri, srcset);
        // Ends the probes for an earlier address and sets the failure count to 0, so the waits
        // begin at 2 seconds again for this one.
        stop_retrying();
        showing = failing_uri;
        shown_failure = failure;
        // Set before the call below, because the engine may report the start of the load from
        // within it.
        alternate_pending = true;
        alternate_started = false;
        // The failing address serves as the content's address and as its base, so the view goes on
        // naming the page the user asked for.
        webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, failing_uri);
    }

    // True only while the offline page is committed and its failure is one that time may mend. The
    // probes check this before they act, so a late timer or answer does nothing.
    bool retrying() const {
        return !showing.empty() && !alternate_pending && retries_by_itself(shown_failure);
    }

    void stop_retrying() {
        if (retry_timer != 0) {
            g_source_remove(retry_timer);
            retry_timer = 0;
        }
        if (probe) {
            // A cancelled request still calls on_probe_answer, which recognises the cancellation
            // and leaves the newer state alone.
            g_cancellable_cancel(probe.get());
            probe = {};
        }
        failed_probes = 0;
    }

    void schedule_retry() {
        // Keeps at most one timer, as retry_timer can hold only one id.
        if (retry_timer != 0) {
            g_source_remove(retry_timer);
        }
        const auto delay = offline_retry_delay(failed_probes);
        retry_timer =
            g_timeout_add_seconds(static_cast<guint>(delay.count()), &OfflinePage::on_retry_timer, this);
    }

    static gboolean on_retry_timer(gpointer data) {
        auto* self = static_cast<OfflinePage*>(data);
        // The source ends on return, so its id is forgotten before probe_now(), which would
        // otherwise try to remove it.
        self->retry_timer = 0;
        self->probe_now();
        return G_SOURCE_REMOVE;
    }

    // Asks the server with a HEAD request, leaving the page alone; the answer decides.
    void probe_now() {
        // The timer, the network signal and the window's focus all lead here and may come close
        // together; one probe at a time is enough.
        if (!retrying() || probe) {
            return;
        }
        // A probe sent early takes the place of the waiting timer. If it fails, its answer sets
        // the next one.
        if (retry_timer != 0) {
            g_source_remove(retry_timer);
            retry_timer = 0;
        }
        SoupMessage* raw = soup_message_new("HEAD", showing.c_str());
        if (raw == nullptr) {
            return;  // not an http(s) URI: nothing to probe, "Try again" stays
        }
        auto message = GObjectPtr<SoupMessage>::adopt(raw);
        // The session is kept for later probes. Its timeout of 15 seconds turns a silent server
        // into a failed probe, so the schedule can go on.
        if (!session) {
            session = GObjectPtr<SoupSession>::adopt(soup_session_new_with_options("timeout", 15U, nullptr));
        }
        probe = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
        // The view is held weakly: the answer may come after the view and this page are gone.
        auto* weak = g_new0(GWeakRef, 1);
        // On the heap because a GWeakRef must keep its address until it is cleared;
        // on_probe_answer clears and frees it.
        g_weak_ref_init(weak, view);
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, probe.get(),
                                &OfflinePage::on_probe_answer, weak);
    }

    static void on_probe_answer(GObject* source, GAsyncResult* result, gpointer data) {
        auto* weak = static_cast<GWeakRef*>(data);
        GError* raw_error = nullptr;
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &raw_error);
        GErrorPtr error(raw_error);
        // Only the arrival of an answer counts. The body is not read and the status not checked: a
        // 404 also shows that the server can be reached.
        if (body != nullptr) {
            g_input_stream_close(body, nullptr, nullptr);
            g_object_unref(body);
        }
        // Gives a strong reference, or null if the view is gone. The weak reference has done its
        // work either way and is freed before the first return.
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak));
        g_weak_ref_clear(weak);
        g_free(weak);
        if (view == nullptr) {
            return;
        }
        auto* self = static_cast<OfflinePage*>(g_object_get_data(G_OBJECT(view), "zarn-offline-page"));
        g_object_unref(view);
        if (self == nullptr || (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
            return;  // a probe we stopped: whoever stopped it decides what comes next
        }
        // Cleared only after the check for cancellation: by the time a cancelled request answers,
        // this field may already hold a newer probe.
        self->probe = {};
        // While the probe ran, the user may have gone to another page, or a new failure may be
        // about to be shown.
        if (!self->retrying()) {
            return;
        }
        if (error) {
            // Counted before scheduling, so the wait grows: 2 seconds before the first probe, then
            // 4 after its failure.
            ++self->failed_probes;
            self->schedule_retry();
            return;
        }
        // The server answered: the page itself loads now, and shows whatever it says.
        const std::string uri = self->showing;
        self->stop_retrying();
        // A load already under way goes first; its own commit or failure decides what the view
        // shows.
        if (!webkit_web_view_is_loading(self->view)) {
            webkit_web_view_load_uri(self->view, uri.c_str());
        }
    }

    static gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* failing_uri,
                                   GError* error, gpointer data) {
        auto* self = static_cast<OfflinePage*>(data);
        const LoadFailure failure = error != nullptr
                                        ? classify_load_failure(error->domain, error->code, self->network())
                                        : LoadFailure::other;
        if (failure != LoadFailure::none && failing_uri != nullptr) {
            // An exception must not unwind through the engine's C code that called this handler,
            // so the work runs inside contained().
            contained("the offline page", [&] { self->show(failure, failing_uri); });
        }
        // Handled either way: nothing of the engine's own error page is shown.
        return TRUE;
    }

    static gboolean on_tls_failed(WebKitWebView* /*view*/, gchar* failing_uri,
                                  GTlsCertificate* /*certificate*/, GTlsCertificateFlags /*errors*/,
                                  gpointer data) {
        // The certificate is never allowed: the page offers nothing but another try.
        if (failing_uri != nullptr) {
            contained("the offline page",
                      [&] { static_cast<OfflinePage*>(data)->show(LoadFailure::certificate, failing_uri); });
        }
        return TRUE;
    }

    // Tells the offline page's own load from all others. After show() the first start is our
    // page's, and a second start before the commit belongs to a load that replaced it. A commit
    // with the flag still set means that our page is now up; without the flag it is a real page.
    static void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<OfflinePage*>(data);
        if (event == WEBKIT_LOAD_STARTED && self->alternate_pending) {
            if (!self->alternate_started) {
                self->alternate_started = true;
            } else {
                // Another load replaced the offline page before it was shown.
                self->alternate_pending = false;
                self->alternate_started = false;
            }
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            if (self->alternate_pending) {
                self->alternate_pending = false;
                self->alternate_started = false;
                // Probing begins only now that the page is up, with the first probe 2 seconds
                // later. A certificate failure gets none.
                if (self->retrying()) {
                    self->schedule_retry();
                }
            } else {
                // A real page is showing. With `showing` empty, retrying() is false, so later
                // focus and network events send no probes.
                self->stop_retrying();
                self->showing.clear();
            }
        }
    }

    static void on_network_changed(GNetworkMonitor* /*monitor*/, gboolean available, gpointer data) {
        auto* self = static_cast<OfflinePage*>(data);
        // The signal also reports a lost network, which needs no action here. During a load, that
        // load's outcome is awaited instead.
        if (available && !webkit_web_view_is_loading(self->view)) {
            // A new network makes a quick recovery likely: the schedule starts over.
            self->failed_probes = 0;
            self->probe_now();
        }
    }

    static gboolean on_focus_in(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer view) {
        // The handler's data is the view, since g_signal_connect_object needs a GObject to watch.
        // The page is looked up from it and may already be gone.
        auto* self = static_cast<OfflinePage*>(g_object_get_data(G_OBJECT(view), "zarn-offline-page"));
        if (self != nullptr && !webkit_web_view_is_loading(self->view)) {
            // Saves a returning user the rest of a wait of up to 60 seconds. Unlike a network
            // change, focus leaves the failure count as it is.
            self->probe_now();
        }
        // FALSE lets GTK's own focus handling go on.
        return FALSE;
    }
};

}  // namespace

void attach_offline_page(WebView& view, std::string product_name, GNetworkMonitor* monitor, SquareIcon icon,
                         std::span<const ScaledIcon> scaled) {
    auto* page = new OfflinePage{};
    page->product_name = std::move(product_name);
    page->icon = icon;
    // Only the span is stored, and it is first read when a load fails, so the array and its PNG
    // data must outlive the view.
    page->scaled = scaled;
    page->view = view.get();
    // A null monitor stands for the system's default. The page takes its own reference, so the
    // destructor can still disconnect from it.
    page->monitor =
        GObjectPtr<GNetworkMonitor>::ref(monitor != nullptr ? monitor : g_network_monitor_get_default());
    // The page object goes with the engine view; its destructor leaves the monitor.
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-offline-page", page,
                           [](gpointer data) { delete static_cast<OfflinePage*>(data); });
    g_signal_connect(view.get(), "load-failed", reinterpret_cast<GCallback>(&OfflinePage::on_load_failed),
                     page);
    g_signal_connect(view.get(), "load-failed-with-tls-errors",
                     reinterpret_cast<GCallback>(&OfflinePage::on_tls_failed), page);
    g_signal_connect(view.get(), "load-changed", reinterpret_cast<GCallback>(&OfflinePage::on_load_changed),
                     page);
    page->monitor_signal =
        g_signal_connect(page->monitor.get(), "network-changed",
                         reinterpret_cast<GCallback>(&OfflinePage::on_network_changed), page);
    // Tied to the view: the handler goes when the view does, whichever of the two goes first.
    g_signal_connect_object(view.window().gtk_window(), "focus-in-event",
                            reinterpret_cast<GCallback>(&OfflinePage::on_focus_in), view.get(),
                            GConnectFlags{});
}

}  // namespace zarn::desktop
