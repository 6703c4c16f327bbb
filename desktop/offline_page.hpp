#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// Why the main frame's load failed, as the offline page words it.
enum class LoadFailure {
    none,               ///< not a failure: cancelled, stopped by a policy decision, or turned into a download
    no_network,         ///< the computer has no usable network
    name_not_resolved,  ///< the host name does not resolve
    connection_refused,  ///< nothing listens at the address
    timed_out,           ///< the server did not answer in time
    certificate,         ///< the server's certificate is not trusted
    other,               ///< any other failure
};

/// Whether the network monitor says the network is usable.
enum class NetworkState { available, unavailable };

/// Classifies a load error by its GError domain and code. A failure that could be caused by
/// the missing network (refused, unresolved, timed out, unreachable or unknown) counts as
/// `no_network` while the network is unavailable; a certificate failure stays one.
[[nodiscard]] LoadFailure classify_load_failure(GQuark domain, int code, NetworkState network) noexcept;

/// The one sentence the page shows for `failure` at `host` (the failing URI's host, or the
/// whole URI when it has none). Empty for `LoadFailure::none`.
[[nodiscard]] std::string failure_sentence(LoadFailure failure, std::string_view host);

/// The page itself: the product's icon (`icon_uri`, a data: URI; none when empty; with
/// `icon_srcset`, the candidates the engine picks from for the screen's scale), the
/// product name as title and heading, the sentence, and one "Try again" button that loads
/// `retry_uri`. Every value is escaped for HTML. Its colours follow the light or dark theme.
[[nodiscard]] std::string offline_page_html(std::string_view product_name, std::string_view sentence,
                                            std::string_view retry_uri, std::string_view icon_uri = {},
                                            std::string_view icon_srcset = {});

/// Square 8-bit RGBA pixels `width` wide. The pixels are not owned: they must outlive every
/// user (the product's icon is compiled in).
struct SquareIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
};

/// One PNG file of the product's artwork, for one device-pixel scale of the page's 64 CSS px
/// icon (64 px for scale 1, 128 px for 2, ...). The bytes are not owned (compiled in).
struct ScaledIcon {
    unsigned scale = 1;
    std::span<const std::uint8_t> png;
};

/// A data: URI of PNG file bytes (`data:image/png;base64,...`); empty for no bytes.
[[nodiscard]] std::string png_file_data_uri(std::span<const std::uint8_t> png);

/// The `srcset` value of `icons`: each one's data: URI and its scale ("... 1x, ... 2x").
[[nodiscard]] std::string icon_srcset(std::span<const ScaledIcon> icons);

/// A data: URI of a PNG made from square 8-bit RGBA pixels `width` wide; empty when the
/// pixels are not a whole square or cannot be encoded.
[[nodiscard]] std::string png_data_uri(std::span<const std::uint8_t> rgba, std::uint32_t width);

/// How long the offline page waits before its background retry number `attempt` (0 for the
/// first): 2 s, doubling each time, at most 60 s.
[[nodiscard]] std::chrono::seconds offline_retry_delay(unsigned attempt) noexcept;

/// Whether the offline page retries `failure` by itself. A certificate the engine refused is
/// not retried: nothing on this side changes it, and the page says so.
[[nodiscard]] bool retries_by_itself(LoadFailure failure) noexcept;

/// Main thread: when a main-frame load of `view` fails (also with a certificate error), shows
/// the offline page in place of the engine's error page, as alternate content for the failing
/// URI, so it stays on that origin. Cancelled loads, policy stops and downloads show nothing.
/// While the page is up (and the failure `retries_by_itself`), the failing URI is probed in
/// the background with a HEAD request: on the `offline_retry_delay` schedule, when `monitor`
/// (the default network monitor when null) reports that the network is available, and when
/// the window gains the focus. The first probe the server answers, whatever the status, loads
/// the URI; a failed probe leaves the page as it is. A certificate is never accepted.
/// `icon` is the product's icon; it is encoded for the page the first time the page is shown,
/// so a run whose loads all succeed never encodes it. With `scaled` icons (scale 1 first) the
/// page offers those instead, and the engine draws the one that fits the screen's scale.
/// Lives as long as the engine view.
void attach_offline_page(platform::WebView& view, std::string product_name,
                         GNetworkMonitor* monitor = nullptr, SquareIcon icon = {},
                         std::span<const ScaledIcon> scaled = {});

}  // namespace zarn::desktop
