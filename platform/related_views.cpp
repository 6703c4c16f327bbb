#include "platform/related_views.hpp"

#include <webkit2/webkit2.h>

namespace zarn::platform {

namespace {

constexpr const char* k_count_key = "zarn-related-views";

struct Count {
    unsigned related = 0;
};

Count& count_of(WebKitWebView* view) {
    auto* count = static_cast<Count*>(g_object_get_data(G_OBJECT(view), k_count_key));
    if (count == nullptr) {
        count = new Count;
        g_object_set_data_full(G_OBJECT(view), k_count_key, count,
                               [](gpointer data) { delete static_cast<Count*>(data); });
    }
    return *count;
}

}  // namespace

void note_related_view(WebKitWebView* view, WebKitWebView* related) {
    ++count_of(view).related;
    // A weak pointer back to `view`: the related view may outlive it by a little.
    auto** opener = new WebKitWebView*(view);
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(opener));
    g_object_weak_ref(
        G_OBJECT(related),
        [](gpointer data, GObject* /*gone*/) {
            auto** held = static_cast<WebKitWebView**>(data);
            if (*held != nullptr) {
                Count& count = count_of(*held);
                count.related -= count.related > 0 ? 1 : 0;
                g_object_remove_weak_pointer(G_OBJECT(*held), reinterpret_cast<gpointer*>(held));
            }
            delete held;
        },
        opener);
}

bool has_related_views(WebKitWebView* view) noexcept {
    const auto* count = static_cast<const Count*>(g_object_get_data(G_OBJECT(view), k_count_key));
    return count != nullptr && count->related > 0;
}

}  // namespace zarn::platform
