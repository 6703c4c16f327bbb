#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace zarn::desktop {

/// The powers a page may be given after asking the user.
enum class Power : std::uint8_t { geolocation, camera, microphone, clipboard_read };

/// What the user answered for one origin and power.
enum class Answer : std::uint8_t { allow, block };

/// What the shell does with a request.
enum class Decision : std::uint8_t { grant, deny, ask };

/// The name of a power in the permission file ("geolocation", "camera", "microphone",
/// "clipboard-read").
[[nodiscard]] std::string_view power_name(Power power) noexcept;

/// What the question says the page wants to do ("use your location", "use your camera", ...).
[[nodiscard]] std::string_view power_phrase(Power power) noexcept;

/// The origin of a page URL, "scheme://host" plus ":port" when the URL names one; none for a
/// URL without a host or one that does not parse.
[[nodiscard]] std::optional<std::string> page_origin(std::string_view uri);

/// True for the pages that may ask at all: the service origin itself (`service_origin`,
/// "scheme://host[:port]"), any subdomain of `service_host` on the same scheme and port, and
/// the shell's own content, shell://localhost.
[[nodiscard]] bool is_service_page(std::string_view uri, std::string_view service_origin,
                                   std::string_view service_host);

/// The decision for one power: a page that is not the service's is denied without a
/// question; otherwise the remembered answer holds, and without one the user is asked.
[[nodiscard]] Decision decide(bool service_page, std::optional<Answer> remembered) noexcept;

/// Remembered answers, keyed by origin and power.
using RememberedAnswers = std::map<std::pair<std::string, Power>, Answer>;

/// The permission file's text: one line per answer, "<origin> <power> allow|block", sorted.
[[nodiscard]] std::string format_answers(const RememberedAnswers& answers);

/// Reads the permission file's text. Anything but well-formed lines (an unknown power or
/// answer, a missing or extra field, an origin that is not "scheme://host[:port]", a
/// repeated key) fails, so the caller can treat the whole file as nothing remembered.
[[nodiscard]] Result<RememberedAnswers> parse_answers(std::string_view text);

}  // namespace zarn::desktop
