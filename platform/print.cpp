#include "platform/print.hpp"

#include <webkit2/webkit2.h>

namespace zarn::platform {
namespace {

// Drops the reference that kept the operation alive while the job was printing.
void on_print_finished(WebKitPrintOperation* operation, gpointer /*data*/) {
    g_object_unref(operation);
}

}  // namespace

Result<void> print_page_with_dialog(WebKitWebView* view) {
    if (view == nullptr) {
        return fail("failed to print: the web view is gone");
    }
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, nullptr);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        // The job runs after the dialog has closed; the operation must outlive it. "finished"
        // is emitted after success and after "failed" alike, so it releases it in both cases.
        g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), nullptr);
    } else {
        g_object_unref(operation);
    }
    return {};
}

}  // namespace zarn::platform
