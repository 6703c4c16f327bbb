#pragma once

#include <string>

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// Whether the engine captures from the system's cameras and microphones or from its own
/// mock devices. Only the test shell uses the mock devices.
enum class CaptureDevices { system, mock };

/// Where the window's pages come from and where answers are kept.
struct PermissionSite {
    std::string service_origin;  ///< "scheme://host[:port]"
    std::string service_host;
    std::string identifier;  ///< names the configuration directory of the permission file
};

/// Answers the view's requests for location, camera, microphone and clipboard reading. The
/// engine names no frame, so a request is judged by the main frame's committed page: the
/// service's pages get the remembered answer or a question (a modal dialog on the view's
/// window, "Block" the default), every other page is denied without one. Cross-origin frames
/// reach this only when the page delegates the power to them (`allow=`), as the engine's
/// Permissions Policy rules. Per page load each power is asked at most once; repeated requests
/// wait for that answer, and one line on stderr says they were held. Notification requests
/// are left unhandled for whoever handles them; everything else is denied. Main thread.
void attach_permissions(platform::WebView& view, PermissionSite site, CaptureDevices devices);

}  // namespace zarn::desktop
