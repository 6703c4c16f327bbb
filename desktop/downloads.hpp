#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zarn::platform {
class Application;
}

namespace zarn::desktop {

/// Says whether a download from `uri` may go ahead.
using DownloadGate = std::function<bool(std::string_view uri)>;

/// The template for the private temporary directory a download is written into before it is
/// moved into place: ".<name>.XXXXXX.part" in the target's own directory, so the final step
/// stays on one file system. For mkdtemp(3).
[[nodiscard]] std::string download_temp_template(std::string_view target);

/// The extension the save chooser filters on for a suggested file name: the text after the
/// last "." of the name's last path segment, or empty when there is none (no dot, a
/// leading dot only, or a trailing dot).
[[nodiscard]] std::string suggested_extension(std::string_view suggested_name);

/// Main thread: takes over every download of the application's web views. A download whose
/// request URI `accept` refuses, or that no window of ours started, is cancelled. Otherwise
/// the save chooser of the page's own saves asks for the place (titled "Save File", the
/// suggested name pre-filled, overwriting confirmed first, transient for the window); cancelling
/// it cancels the download. The engine writes into a private directory beside the chosen path.
/// A transfer that finished with all the bytes it announced replaces the chosen file atomically
/// (`write_file_atomic`). One that ended short of its announced length, or that the engine
/// failed, leaves the chosen path as it was: the user is told in the window's download bar and
/// in an error dialog naming the file, and one line goes to standard error, "failed to save
/// download: " and the reason. The temporary directory is removed on every outcome, and when
/// the process exits.
///
/// While downloads run, the window's download bar shows the newest one's name, progress and a
/// Cancel button; once it is saved, the bar names the path and offers "Open Folder" (through
/// the desktop opener) and closes by itself after a few seconds. Closing the window while
/// downloads run asks "Cancel the download and quit?" first; only the dialog's first button
/// cancels them and closes the window. Takes effect from the next web view the application
/// creates; must be called before the first one.
void attach_downloads(platform::Application& app, DownloadGate accept);

}  // namespace zarn::desktop
