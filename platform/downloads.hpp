#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zarn::platform {

class Application;

/// Says whether a download from `uri` may go ahead.
using DownloadGate = std::function<bool(std::string_view uri)>;

/// The template for the temporary file a download is written to before it is moved into
/// place: ".<name>.XXXXXX.part" in the target's own directory, so the final step stays on
/// one file system. For mkstemp(3).
[[nodiscard]] std::string download_temp_template(std::string_view target);

/// The extension the save chooser filters on for a suggested file name: the text after the
/// last "." of the name's last path segment, or empty when there is none (no dot, a
/// leading dot only, or a trailing dot).
[[nodiscard]] std::string suggested_extension(std::string_view suggested_name);

/// Main thread: takes over every download of the application's web views. A download whose
/// request URI `accept` refuses, or that no window of ours started, is cancelled. Otherwise
/// the save chooser of the page's own saves asks for the place (titled "Save File", the
/// suggested name pre-filled, overwriting confirmed first); cancelling it cancels the
/// download. The engine writes into a temporary file beside the chosen path, and when the
/// transfer finished the bytes replace the chosen file atomically (`write_file_atomic`);
/// the temporary file is removed on every outcome. A failure writes one line to standard
/// error, "failed to save download: " and the error text. Takes effect from the next web view
/// the application creates; must be called before the first one.
void attach_downloads(Application& app, DownloadGate accept);

}  // namespace zarn::platform
