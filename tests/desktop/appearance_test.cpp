// The colour-scheme follower against a fake settings portal on a private session bus, with
// a real web view whose prefers-color-scheme must follow. Runs under dbus-run-session; the
// fake portal's path comes in ZARN_FAKE_PORTAL.

#include "desktop/appearance.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/engine_loop.hpp"
#include "tests/support/row_name.hpp"

namespace {

using zarn::desktop::color_scheme_from_variant;
using zarn::desktop::ColorScheme;
using zarn::desktop::prefer_dark_theme;

// The variant comes from a function, not as a ready value, because a new GVariant starts with a
// floating reference: each run builds its own and takes ownership of it. An empty `expected` means
// the variant must be refused, which is different from no_preference, a scheme in its own right.
struct VariantCase {
    const char* name;
    std::function<GVariant*()> make;
    std::optional<ColorScheme> expected;
};

class SchemeFromVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(SchemeFromVariant, UnwrapsVariantLayersAndTakesOnlyKnownNumbers) {
    // Sinking turns the floating reference into one the test owns, and the unref at the end drops
    // it. Nested variants are held by the one around them, so releasing the outermost frees the
    // whole chain.
    GVariant* value = g_variant_ref_sink(GetParam().make());
    EXPECT_EQ(color_scheme_from_variant(value), GetParam().expected) << GetParam().name;
    g_variant_unref(value);
}

// Both type and number decide: uint32 1 is dark, but int32 1 is refused, and so is uint32 3. One
// or two variant layers around the number are looked through.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemeFromVariant,
    testing::Values(
        VariantCase{"bare_dark", [] { return g_variant_new_uint32(1); }, ColorScheme::prefer_dark},
        VariantCase{"bare_light", [] { return g_variant_new_uint32(2); }, ColorScheme::prefer_light},
        VariantCase{"bare_none", [] { return g_variant_new_uint32(0); }, ColorScheme::no_preference},
        VariantCase{"one_layer", [] { return g_variant_new_variant(g_variant_new_uint32(1)); },
                    ColorScheme::prefer_dark},
        VariantCase{"two_layers",
                    [] { return g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))); },
                    ColorScheme::prefer_dark},
        VariantCase{"unknown_number", [] { return g_variant_new_uint32(3); }, std::nullopt},
        VariantCase{"signed_int", [] { return g_variant_new_int32(1); }, std::nullopt},
        VariantCase{"string", [] { return g_variant_new_string("dark"); }, std::nullopt},
        VariantCase{"too_deep",
                    [] {
                        // Ends with uint32 1 inside six variant layers. g_variant_new_variant
                        // takes over the floating child, so only the outermost value is still
                        // floating when it is returned. With two layers accepted and six refused,
                        // the table leaves the exact limit between them open.
                        GVariant* v = g_variant_new_uint32(1);
                        for (int i = 0; i < 6; ++i) {
                            v = g_variant_new_variant(v);
                        }
                        return v;
                    },
                    std::nullopt}),
    zarn::test::NameField{});

TEST(PreferDarkTheme, DarkAndLightDecideNoPreferenceKeepsTheInitialValue) {
    // The initial value passed here and in the next line is the opposite of the expected answer,
    // so simply handing it back would fail. With no_preference both initial values are tried and
    // must come back unchanged.
    EXPECT_TRUE(prefer_dark_theme(ColorScheme::prefer_dark, false));
    EXPECT_FALSE(prefer_dark_theme(ColorScheme::prefer_light, true));
    EXPECT_TRUE(prefer_dark_theme(ColorScheme::no_preference, true));
    EXPECT_FALSE(prefer_dark_theme(ColorScheme::no_preference, false));
}

// ---- against the fake portal ----

bool gtk_prefers_dark() {
    // g_object_get writes a whole gboolean, which is an int, through the pointer, so the address
    // of a C++ bool would not do. The null ends the variadic property list.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

// Writes the setting that the follower is expected to change. The GtkSettings object is shared by
// the whole process, so a value set in one test stays for the next one.
void set_gtk_prefers_dark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                 nullptr);
}

using zarn::test::pump_until;

// Iterates the main loop for `span` (to see that something does not arrive).
void pump_for(std::chrono::milliseconds span) {
    // The condition never holds, so the wait can only end when the span is used up.
    pump_until([] { return false; }, span);
}

// The fake portal as a child process; lines written to it change the scheme.
class FakePortal {
public:
    // Starts the program and returns once it has reported that it is ready. With `read_only` the
    // extra flag makes it stand in for an older portal. `scheme` is the number it holds at the
    // start, passed as text.
    FakePortal(bool read_only, const char* scheme) {
        const char* program = std::getenv("ZARN_FAKE_PORTAL");
        // Fatal assertions return from a void function and so cannot be used in a constructor. The
        // failure is recorded instead and m_process stays null, which the destructor checks.
        if (program == nullptr) {
            ADD_FAILURE() << "ZARN_FAKE_PORTAL is not set";
            return;
        }
        GError* error = nullptr;
        if (read_only) {
            m_process = g_subprocess_new(
                static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                &error, program, "--read-only", scheme, nullptr);
        } else {
            m_process = g_subprocess_new(
                static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                &error, program, scheme, nullptr);
        }
        if (m_process == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // The pipe belongs to the subprocess and is only borrowed here. The data stream around it
        // is owned by this object and released in the destructor.
        m_out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        // Blocks until the child has printed its first line, so that a follower created after this
        // constructor does not race with the start of the portal.
        EXPECT_EQ(read_line(), "ready");
    }
    ~FakePortal() {
        if (m_process != nullptr) {
            // Closing the child's input gives it end of file, its cue to leave, so this has to
            // come before the wait. Waiting for the exit also keeps a portal from living on into
            // the next test; WithoutAPortalNothingChanges needs a bus with no portal on it.
            g_output_stream_close(g_subprocess_get_stdin_pipe(m_process), nullptr, nullptr);
            g_subprocess_wait(m_process, nullptr, nullptr);
            g_object_unref(m_out);
            g_object_unref(m_process);
        }
    }
    // A copy would release the same process and stream a second time.
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Works in lockstep with the child: one line out, one "changed" line back, so `change("2")`
    // expects "changed 2". Both calls block without running the main loop, which is why the tests
    // pump afterwards to let the follower react.
    void change(const std::string& scheme) {
        const std::string line = scheme + "\n";
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(m_process), line.data(), line.size(), nullptr,
                                  nullptr, nullptr);
        EXPECT_EQ(read_line(), "changed " + scheme);
    }

private:
    std::string read_line() {
        // The returned line comes without its newline and must be freed. It is null at end of file
        // or on an error; that becomes an empty text, so a child that died shows up as a mismatch
        // in the caller's expectation.
        char* line = g_data_input_stream_read_line(m_out, nullptr, nullptr, nullptr);
        std::string text = line != nullptr ? line : "";
        g_free(line);
        return text;
    }

    GSubprocess* m_process = nullptr;
    GDataInputStream* m_out = nullptr;
};

class FollowPortal : public testing::Test {
protected:
    // gtk_init_check reports a missing display through its result, where gtk_init would end the
    // process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
    // Puts the shared setting back to light before each test body, and so before a follower
    // exists. This is also the initial value that "no preference" must lead back to.
    void SetUp() override { set_gtk_prefers_dark(false); }
};

TEST_F(FollowPortal, ReadsTheSchemeAtStartThenFollowsChanges) {
    FakePortal portal(false, "1");
    // The follower has to be kept in a variable, since destroying it ends the following. The
    // setting was light until now, so turning dark without any change being sent proves the read
    // at the start.
    const auto follower = zarn::desktop::follow_desktop_appearance();
    EXPECT_TRUE(pump_until([] { return gtk_prefers_dark(); }));
    portal.change("2");
    EXPECT_TRUE(pump_until([] { return !gtk_prefers_dark(); }));
    // Goes back to dark first, so that the return to light for "no preference" below is a visible
    // change.
    portal.change("1");
    EXPECT_TRUE(pump_until([] { return gtk_prefers_dark(); }));
    // No preference: back to what GTK had before the portal spoke (light here).
    portal.change("0");
    EXPECT_TRUE(pump_until([] { return !gtk_prefers_dark(); }));
}

TEST_F(FollowPortal, FallsBackToReadOnAnOlderPortal) {
    FakePortal portal(true, "1");
    const auto follower = zarn::desktop::follow_desktop_appearance();
    EXPECT_TRUE(pump_until([] { return gtk_prefers_dark(); }));
}

TEST_F(FollowPortal, StopsFollowingWhenDestroyed) {
    FakePortal portal(false, "0");
    auto follower = zarn::desktop::follow_desktop_appearance();
    // Seeing one change arrive shows that the follower works before it is destroyed. The setting
    // must then stay dark although the portal moves on to light.
    portal.change("1");
    EXPECT_TRUE(pump_until([] { return gtk_prefers_dark(); }));
    follower.reset();
    portal.change("2");
    // The change has been emitted and flushed; give a stray signal time to arrive.
    pump_for(std::chrono::seconds(1));
    EXPECT_TRUE(gtk_prefers_dark());
}

TEST_F(FollowPortal, WithoutAPortalNothingChanges) {
    const auto follower = zarn::desktop::follow_desktop_appearance();
    // The call fails with "name has no owner" at once; iterate until it has surely answered.
    pump_for(std::chrono::seconds(1));
    EXPECT_FALSE(gtk_prefers_dark());
}

// The page's media query follows GTK's preference in a real web view.
TEST_F(FollowPortal, PagePrefersColorSchemeFollowsThePortal) {
    FakePortal portal(false, "0");
    const auto follower = zarn::desktop::follow_desktop_appearance();
    // An offscreen window lets the view be shown and realized without a window appearing on the
    // display.
    GtkWidget* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false;
    // Hooked up before the load starts, so that its end cannot be missed.
    zarn::test::mark_load_finished(view, &loaded);
    webkit_web_view_load_html(view, "<!doctype html><p>page</p>", "about:blank");
    ASSERT_TRUE(pump_until([&] { return loaded; }));

    // Asks the page and waits for the reply. The outer optional is empty until the callback has
    // run; the inner one is empty when the script failed or gave no boolean. A wait that times out
    // is folded into that same empty answer.
    auto page_dark = [view]() -> std::optional<bool> {
        std::optional<std::optional<bool>> answer;
        webkit_web_view_evaluate_javascript(
            view, "matchMedia('(prefers-color-scheme: dark)').matches", -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<std::optional<std::optional<bool>>*>(data);
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                // The failure branch stores an empty inner optional, not nullopt, which would
                // leave the outer one empty and keep the wait below going until its timeout.
                if (value != nullptr && jsc_value_is_boolean(value)) {
                    *out = std::optional<bool>(jsc_value_to_boolean(value) != FALSE);
                } else {
                    *out = std::optional<bool>();
                }
                // The finish call hands over a reference, or null when the script failed.
                if (value != nullptr) {
                    g_object_unref(value);
                }
            },
            &answer);
        pump_until([&] { return answer.has_value(); });
        return answer.value_or(std::nullopt);
    };

    // An empty optional equals neither true nor false, so a failed query cannot pass for a light
    // page.
    EXPECT_EQ(page_dark(), false);
    portal.change("1");
    // Each check of the condition runs the script anew, with its own wait inside this one, until
    // the page has caught up with the portal.
    EXPECT_TRUE(pump_until([&] { return page_dark() == true; }));
    portal.change("2");
    EXPECT_TRUE(pump_until([&] { return page_dark() == false; }));
    gtk_widget_destroy(window);
}

}  // namespace
