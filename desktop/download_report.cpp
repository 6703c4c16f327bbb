/*
 * Turns download numbers and states into the texts, bar views and dialog requests the user sees.
 * The functions keep no state and touch no widgets, so the result depends on the arguments alone.
 * Sizes go through format_byte_size, and both the bar and the failure dialog take their sentence
 * from download_failure_text, so the wording agrees.
 */
#include "desktop/download_report.hpp"

#include <array>

namespace zarn::desktop {

using platform::ButtonForm;
using platform::MessageDialogRequest;
using platform::MessageKind;

std::string format_byte_size(std::uint64_t bytes) {
    if (bytes < 1000) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<const char*, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, rounded half up; a value that rounds to 1000.0 moves to the next
    // unit, so 999 999 bytes reads "1.0 MB" and never "1000.0 kB".
    // Tenths of the unit, rounded half up; a value that would read 1000.0 moves on to the next
    // unit, so 999 999 bytes reads "1.0 MB" and never "1000.0 kB".
    std::uint64_t tenth = 100;  // a tenth of the unit, in bytes
    // The last unit returns whatever its size, so the loop ends before tenth could overflow and
    // the return after it is not reached. The largest 64-bit count reads "18.4 EB".
    for (std::size_t i = 0; i < units.size(); ++i, tenth *= 1000) {
        // For 999 999 bytes the kB round gives 9999 plus 1, which is 10000 and too large; the MB
        // round gives 9 plus 1, so "1.0 MB". For 999 949 the remainder 49 is below 50, and the
        // text stays "999.9 kB".
        const std::uint64_t tenths = bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
        if (tenths < 10000 || i + 1 == units.size()) {
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[i];
        }
    }
    return {};
}

std::optional<std::uint64_t> announced_length(std::uint64_t content_length,
                                              std::string_view content_encoding) {
    // Any encoding other than an absent one or "identity", such as gzip, gives nothing, and
    // short_transfer then accepts whatever length was saved.
    if (content_length == 0 || !(content_encoding.empty() || content_encoding == "identity")) {
        return std::nullopt;
    }
    return content_length;
}

std::optional<std::string> short_transfer(std::optional<std::uint64_t> announced, std::uint64_t saved) {
    // With no announced length there is nothing to compare, so the transfer counts as whole.
    if (!announced || saved == *announced) {
        return std::nullopt;
    }
    // Too many bytes are a mismatch as well and get their own wording.
    if (saved > *announced) {
        return "the server sent " + format_byte_size(saved) + " where it announced " +
               format_byte_size(*announced);
    }
    return "the connection closed after " + format_byte_size(saved) + " of " + format_byte_size(*announced);
}

DownloadBarView download_bar_view(const DownloadState& state) {
    // Each phase sets only what differs from the defaults: info tone, hidden progress, no buttons,
    // no timer. As show() applies the whole view, leftovers of an earlier phase disappear.
    DownloadBarView view;
    switch (state.phase) {
        case DownloadPhase::running:
            view.text = "Downloading " + state.name + ": " + format_byte_size(state.received);
            view.cancel = true;
            // A total of zero is treated as unknown and pulses, which also keeps the division
            // below from dividing by zero.
            if (state.total && *state.total > 0) {
                view.text += " of " + format_byte_size(*state.total);
                view.progress = BarProgress::fraction;
                // Capped so that the fraction stays within 0 and 1 when more arrives than
                // announced: 250 of 1000 gives 0.25, 1200 of 1000 gives 1.0.
                view.fraction = state.received >= *state.total
                                    ? 1.0
                                    : static_cast<double>(state.received) / static_cast<double>(*state.total);
            } else {
                view.progress = BarProgress::pulse;
            }
            break;
        case DownloadPhase::saved:
            view.text = "Saved as " + state.path + ".";
            view.open_folder = true;
            view.closable = true;
            view.close_after_seconds = 6;
            break;
        case DownloadPhase::failed:
            // Stays until the user closes it: a failure should not go by unseen.
            view.text = download_failure_text(state.name, state.reason);
            view.tone = BarTone::error;
            view.closable = true;
            break;
    }
    return view;
}

std::optional<std::size_t> shown_download(std::span<const DownloadPhase> phases) {
    // The test compares before it decrements, so the body sees the last index down to 0 and an
    // empty span never enters. Running, saved, running, failed gives 2; saved, failed has none
    // running and gives the last index, 1.
    for (std::size_t i = phases.size(); i-- > 0;) {
        if (phases[i] == DownloadPhase::running) {
            return i;
        }
    }
    if (phases.empty()) {
        return std::nullopt;
    }
    return phases.size() - 1;
}

std::string download_failure_text(std::string_view name, std::string_view reason) {
    // The sentence adds its own full stop, so a reason of "Disk full." must not end in two.
    while (!reason.empty() && reason.back() == '.') {
        reason.remove_suffix(1);
    }
    return std::string(name) + " was not saved: " + std::string(reason) + ".";
}

MessageDialogRequest download_failure_dialog(std::string_view name, std::string_view reason) {
    MessageDialogRequest request;
    request.title = "Download failed";
    request.message = download_failure_text(name, reason);
    request.kind = MessageKind::error;
    request.buttons = {ButtonForm::ok, {}};
    return request;
}

MessageDialogRequest quit_during_download_question(std::span<const std::string> running_names) {
    MessageDialogRequest request;
    request.title = "Cancel the download and quit?";
    // front() is read only when there is exactly one name, so an empty span is never accessed.
    request.message = running_names.size() == 1
                          ? running_names.front() + " is still downloading."
                          : std::to_string(running_names.size()) + " downloads are still running.";
    request.kind = MessageKind::warning;
    // The labels are indexed from 0, which makes "Keep Downloading" button 1.
    request.buttons = {ButtonForm::ok_cancel_custom, {"Quit", "Keep Downloading"}};
    // Enter keeps the download: losing it takes a deliberate choice.
    request.default_button = 1;
    return request;
}

}  // namespace zarn::desktop
