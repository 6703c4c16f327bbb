// The record of related views on real engine objects (needs a display: CTest runs engine
// tests under xvfb-run).
#include "platform/related_views.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zarn::platform {
namespace {

WebKitWebView* new_view() {
    return WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
}

class RelatedViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (gtk_init_check(nullptr, nullptr) == FALSE) {
            GTEST_SKIP() << "no display";
        }
    }
};

TEST_F(RelatedViews, CountedWhileTheyLiveAndForgottenWhenTheyGo) {
    WebKitWebView* main = new_view();
    WebKitWebView* first = new_view();
    WebKitWebView* second = new_view();
    EXPECT_FALSE(has_related_views(main));
    note_related_view(main, first);
    note_related_view(main, second);
    EXPECT_TRUE(has_related_views(main));
    EXPECT_FALSE(has_related_views(first));
    g_object_unref(first);
    EXPECT_TRUE(has_related_views(main));
    g_object_unref(second);
    EXPECT_FALSE(has_related_views(main));
    g_object_unref(main);
}

}  // namespace
}  // namespace zarn::platform
