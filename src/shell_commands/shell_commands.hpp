#pragma once

#include <vector>

#include "bridge/operation.hpp"

namespace zarn::bridge {
struct Invocation;
}  // namespace zarn::bridge

namespace zarn::shell {

/// `print_page`: prints the calling web view's page through the native print dialog, on the
/// main thread, and answers null when the dialog has closed (printed or cancelled).
void print_page(bridge::Invocation& invocation);

/// `save_file`: on the task pool, reads `defaultName`, `extension` and `dataBase64` in that
/// order and decodes the Base64 text (a bad text is answered before any dialog); then shows
/// the "Save File" chooser from the main thread without holding a pool thread, and writes the
/// bytes on the pool. Answers true when written, false when the chooser was cancelled, or the
/// operating system's error text.
void save_file(bridge::Invocation& invocation);

/// The shell's own commands, both for local content and the web-app page: `print_page` on the
/// main thread, `save_file` on the task pool.
[[nodiscard]] std::vector<bridge::Operation> shell_commands();

}  // namespace zarn::shell
