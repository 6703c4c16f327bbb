#pragma once

#include <functional>
#include <memory>

#include "desktop/download_report.hpp"

namespace zarn::platform {
class Window;
}

namespace zarn::desktop {

/// The slim bar at the bottom of a window that tells of its downloads (a GtkInfoBar laid
/// over the web view): a text, a progress bar, and the buttons a `DownloadBarView` asks for.
/// Main thread only. Built hidden.
class DownloadBar {
public:
    struct Actions {
        std::function<void()> cancel;       ///< "Cancel" pressed
        std::function<void()> open_folder;  ///< "Open Folder" pressed
        std::function<void()> dismissed;    ///< closed by its close button or its own timer
    };

    DownloadBar(platform::Window& window, Actions actions);
    DownloadBar(const DownloadBar&) = delete;
    DownloadBar& operator=(const DownloadBar&) = delete;
    ~DownloadBar();

    /// Shows `view`; a view that closes after some seconds starts that timer anew.
    void show(const DownloadBarView& view);
    void hide();

private:
    struct Widgets;
    void stop_timer();

    Actions m_actions;
    std::unique_ptr<Widgets> m_widgets;
    unsigned m_timer = 0;
    BarTone m_tone = BarTone::info;
};

}  // namespace zarn::desktop
