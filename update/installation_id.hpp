#pragma once

#include <string>
#include <string_view>

namespace zarn::update {

/// The file, in the application's configuration directory, that holds this installation's
/// random identifier and nothing else. The identifier only draws the installation's rollout
/// bucket; it is never sent anywhere.
inline constexpr std::string_view k_installation_id_file = ".installation-id";

/// A new random identifier: 32 lowercase hexadecimal digits (128 bits).
[[nodiscard]] std::string new_installation_id();

/// Whether `text` is an identifier as `new_installation_id` makes them.
[[nodiscard]] bool valid_installation_id(std::string_view text);

/// The identifier kept at `path`. A missing, unreadable or corrupt file is made anew: a new
/// identifier written atomically (a temporary file renamed over the path). Something at the
/// path that is not a regular file (a FIFO, a device, a directory) counts as absent and is not
/// written to; the new identifier then lasts for this call only. Never fails and never blocks.
[[nodiscard]] std::string installation_id_at(const std::string& path);

/// The identifier of the application `identifier`, kept in
/// `<configuration directory>/<identifier>/.installation-id`; without a configuration
/// directory, a new identifier for this call only.
[[nodiscard]] std::string installation_id(std::string_view identifier);

}  // namespace zarn::update
