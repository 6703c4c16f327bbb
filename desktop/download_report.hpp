#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialogs.hpp"

namespace zarn::desktop {

/// A byte count for people: "1 byte", "999 bytes", then decimal units with one decimal
/// ("100.0 kB", "1.0 MB", "4.3 GB"), always in the largest unit that stays below 1000. The
/// same in every locale.
[[nodiscard]] std::string format_byte_size(std::uint64_t bytes);

/// The body length a response announced, when the saved file can be held against it: its
/// Content-Length, or nothing when it gave none (0) or its body was content-encoded (the
/// engine saves the decoded bytes, whose length the header does not give).
[[nodiscard]] std::optional<std::uint64_t> announced_length(std::uint64_t content_length,
                                                            std::string_view content_encoding);

/// Why a transfer that the engine reported as finished is not the whole file ("the
/// connection closed after 100.0 kB of 1.0 MB"), or nothing when `saved` is what was announced.
[[nodiscard]] std::optional<std::string> short_transfer(std::optional<std::uint64_t> announced,
                                                        std::uint64_t saved);

/// Where one download stands, as the bar shows it.
enum class DownloadPhase { running, saved, failed };

struct DownloadState {
    DownloadPhase phase = DownloadPhase::running;
    std::string name;                    ///< the file's name, for display
    std::string path;                    ///< saved: the full path, for display
    std::uint64_t received = 0;          ///< running: bytes so far
    std::optional<std::uint64_t> total;  ///< running: the announced length, when known
    std::string reason;                  ///< failed: why
};

enum class BarTone { info, error };
enum class BarProgress { hidden, fraction, pulse };

/// What the download bar shows for one download.
struct DownloadBarView {
    std::string text;
    BarTone tone = BarTone::info;
    BarProgress progress = BarProgress::hidden;
    double fraction = 0.0;     ///< 0..1, with BarProgress::fraction
    bool cancel = false;       ///< a "Cancel" button
    bool open_folder = false;  ///< an "Open Folder" button
    bool closable = false;     ///< a close button
    std::optional<unsigned> close_after_seconds;
    friend bool operator==(const DownloadBarView&, const DownloadBarView&) = default;
};

[[nodiscard]] DownloadBarView download_bar_view(const DownloadState& state);

/// Which download of a window the bar shows, given their phases in the order they started:
/// the newest running one, else the newest that ended; nothing for none.
[[nodiscard]] std::optional<std::size_t> shown_download(std::span<const DownloadPhase> phases);

/// The sentence that tells of a failed download: "<name> was not saved: <reason>."
[[nodiscard]] std::string download_failure_text(std::string_view name, std::string_view reason);

/// The error dialog for a failed download, titled "Download failed".
[[nodiscard]] platform::MessageDialogRequest download_failure_dialog(std::string_view name,
                                                                     std::string_view reason);

/// The question asked when the window closes while downloads run, "Cancel the download and
/// quit?", naming the file when only one runs; its first button quits, and its second, the
/// default, keeps downloading.
[[nodiscard]] platform::MessageDialogRequest quit_during_download_question(
    std::span<const std::string> running_names);

}  // namespace zarn::desktop
