#pragma once

namespace zarn::bridge {
class Dispatcher;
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

/// Registers both with the dispatcher's table of shell commands.
void add_shell_commands(bridge::Dispatcher& dispatcher);

}  // namespace zarn::shell
