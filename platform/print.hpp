#pragma once

#include "base/error.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace zarn::platform {

/// Main thread: prints the view's current page through the native print dialog, with no
/// parent window. Returns when the dialog closes, whether the user printed or cancelled;
/// the printing itself then goes on in the background. Fails only without a view.
[[nodiscard]] Result<void> print_page_with_dialog(WebKitWebView* view);

}  // namespace zarn::platform
