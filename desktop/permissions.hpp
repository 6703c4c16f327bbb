#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dialogs.hpp"

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// A power a page may ask the user for.
enum class Power { geolocation, camera, microphone, clipboard_read };

/// The power's name in the permission file: "geolocation", "camera", "microphone",
/// "clipboard-read".
[[nodiscard]] std::string_view power_name(Power power) noexcept;
[[nodiscard]] std::optional<Power> power_from_name(std::string_view name) noexcept;

/// What the user answered.
enum class PermissionAnswer { allow, deny };

/// The remembered answers, by origin ("scheme://host[:port]") and power.
using RememberedAnswers = std::map<std::pair<std::string, Power>, PermissionAnswer>;

/// The permission file's text: one line per answer, "allow" or "deny", a space, the origin, a
/// space, the power's name. Empty lines are allowed. Any other line makes the whole file
/// unreadable: none (the caller then remembers nothing).
[[nodiscard]] std::optional<RememberedAnswers> parse_permission_file(std::string_view text);
/// The text `parse_permission_file` reads back as `answers`, sorted by origin and power.
[[nodiscard]] std::string format_permission_file(const RememberedAnswers& answers);

/// The permission file's name in the identifier's configuration folder.
inline constexpr std::string_view permission_file_name = ".permissions";

/// The question for `powers` asked by the page of `origin`: titled with the host and the
/// powers, buttons "Allow" and "Deny", "Deny" the default.
[[nodiscard]] platform::MessageDialogRequest permission_question(std::string_view origin,
                                                                 std::span<const Power> powers);

/// How many questions one page load may cause.
inline constexpr unsigned k_permission_questions_per_load = 3;

struct PermissionSettings {
    std::string service_origin;  ///< "scheme://host[:port]"
    std::string identifier;      ///< names the configuration folder of the permission file
    bool mock_capture = false;   ///< the engine's mock camera and microphone (test builds only)
};

/// Main thread: answers `view`'s permission requests. Geolocation, camera, microphone and
/// clipboard reading are asked for once per origin and power, with a native dialog transient
/// for the window naming the service and the power, when the page the view shows (its main
/// frame: the engine's request names no frame) is the service's; the answer is remembered in
/// the permission file. Pages of other origins are denied without a question, and so is
/// everything else the engine asks about. Frames are governed by the engine's Permissions
/// Policy. At most `k_permission_questions_per_load` questions per page load; past that, the
/// requests are denied with one line on standard error. Lives as long as the engine view.
void attach_permissions(platform::WebView& view, PermissionSettings settings);

}  // namespace zarn::desktop
