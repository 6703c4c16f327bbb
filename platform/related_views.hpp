#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace zarn::platform {

/// Main thread: records that `related` is a web view related to `view` (a popup it opened).
/// A related view shares the page configuration of `view`, its user scripts and script
/// message handlers among it, so a message such a handler receives may come from either; this
/// lets a handler tell whether any related view exists. The record ends when `related` is
/// finalized.
void note_related_view(WebKitWebView* view, WebKitWebView* related);

/// Main thread: true while a view noted as related to `view` exists.
[[nodiscard]] bool has_related_views(WebKitWebView* view) noexcept;

}  // namespace zarn::platform
