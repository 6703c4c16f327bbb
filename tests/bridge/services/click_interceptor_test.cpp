// The opener service's click interceptor in the real engine: a web view with a stand-in for
// the bridge's invoke, the interceptor script as the shell injects it, and synthetic clicks.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "bridge/service.hpp"
#include "bridge/services/page_services.hpp"
#include "tests/support/engine_loop.hpp"
#include "tests/support/row_name.hpp"

namespace {

// Records every invoke; the page's own listener, registered after the interceptor's, notes
// whether the click was cancelled by then and cancels it so no navigation starts.
constexpr const char* k_stub_bridge = R"JS(
window.__calls = [];
window.__BRIDGE_INTERNALS__ = { invoke: function (cmd, args) {
  window.__calls.push({ cmd: cmd, args: args });
  return Promise.resolve(null);
} };
)JS";

constexpr const char* k_page = R"HTML(<!doctype html><html><body>
<a id="blank_same" href="http://localhost/inside" target="_blank">new tab, service host</a>
<a id="plain_foreign" href="https://other.example/page?q=1">plain foreign link</a>
<a id="blank_ftp" href="ftp://files.example/f.txt" target="_blank">ftp</a>
<a id="blank_mail" href="mailto:someone@example.org" target="_blank">mail</a>
<a id="tel_plain" href="tel:+15551234">phone</a>
<a id="relative_blank" href="/relative/path" target="_blank">relative</a>
<a id="cancelled" href="https://other.example/c" target="_blank" onclick="event.preventDefault()">cancelled</a>
<a id="no_href" target="_blank">no href</a>
<a id="wrapper" href="https://other.example/wrapped" target="_blank"><span id="inner_span">inside</span></a>
<svg width="60" height="20"><a id="svg_blank" href="https://other.example/svg" target="_blank"><text id="svg_text" x="0" y="15">svg</text></a></svg>
<div id="host"></div>
<script>
  var root = document.getElementById('host').attachShadow({ mode: 'open' });
  root.innerHTML = '<a href="https://other.example/shadow" target="_blank"><b id="shadow_b">shadow</b></a>';
  window.addEventListener('click', function (e) { window.__seen = e.defaultPrevented; e.preventDefault(); });
</script>
</body></html>)HTML";

// One row of the table: the synthetic click to send and the outcome to expect. The rows are filled
// positionally, so reordering these fields would silently change the meaning of every row, above
// all among the four adjacent modifier flags.
struct ClickCase {
    const char* name;
    const char* target;  // element id; "shadow_b" lives in the shadow root
    int button;
    bool ctrl, shift, alt, meta;
    const char* opened;  // URL handed to open_url, or nullptr when the click is left alone
    // Compared with the value noted before the page's own listener cancels the event, so that
    // later cancel does not count here.
    bool prevented;      // whether the click's default action was cancelled
};

// The rows share one web view and one loaded page, since loading per row would be slow. That works
// because no click navigates away and the test script resets the recorded state before each click.
class ClickInterceptor : public testing::TestWithParam<ClickCase> {
public:
    static void SetUpTestSuite() {
        // A failed assertion returns from this function at once, so without a display both static
        // pointers stay null.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Only the page script of this service is used. The callback opens nothing and reports
        // success, and the page's invoke is the stub, so no click leads to a real open.
        const auto opener = zarn::bridge::services::make_opener_service(
            [](std::string_view) -> zarn::Result<void> { return {}; });
        // User scripts run in the order they are added, so the stub is in place when the
        // interceptor starts. Injecting both at document start puts them ahead of the page's
        // inline script, which registers its click listener later.
        for (const std::string& source : {std::string(k_stub_bridge), opener->page_script()}) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            // The content manager keeps its own reference, so the one from the constructor is
            // dropped here.
            webkit_user_script_unref(script);
        }
        // An offscreen window lets the view be realized and run without anything appearing on the
        // desktop. The container owns the view once it is added, so destroying the window also
        // disposes of the view.
        s_window = gtk_offscreen_window_new();
        s_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
        g_object_unref(content);
        gtk_container_add(GTK_CONTAINER(s_window), GTK_WIDGET(s_view));
        gtk_widget_show_all(s_window);

        bool loaded = false;
        // The unary plus turns the captureless lambda into a plain function pointer, which the
        // G_CALLBACK cast needs. State therefore travels through the user data pointer instead of
        // a capture.
        const gulong handler = g_signal_connect(
            s_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                // The signal also fires for earlier stages such as started and committed; by the
                // finished stage the inline script has filled the shadow root.
                if (event == WEBKIT_LOAD_FINISHED) {
                    *static_cast<bool*>(flag) = true;
                }
            }),
            &loaded);
        webkit_web_view_load_html(s_view, k_page, "http://localhost/page");
        ASSERT_TRUE(zarn::test::pump_until([&] { return loaded; }, std::chrono::seconds(20)))
            << "page did not load";
        // A later load event would write through the pointer to `loaded`, which is gone once this
        // function returns.
        g_signal_handler_disconnect(s_view, handler);
    }

    static void TearDownTestSuite() {
        // Null when setup stopped at the display check.
        if (s_window != nullptr) {
            gtk_widget_destroy(s_window);
        }
    }

    // Runs `script` in the page and returns its string result.
    static std::string evaluate(const std::string& script) {
        return zarn::test::evaluate_in_world(s_view, script, nullptr, std::chrono::seconds(20));
    }

private:
    static inline GtkWidget* s_window = nullptr;
    static inline WebKitWebView* s_view = nullptr;
};

TEST_P(ClickInterceptor, FollowsTheLinkRules) {
    const auto& c = GetParam();
    auto js_bool = [](bool b) { return std::string(b ? "true" : "false"); };
    // Reset, click and readout happen in one evaluation, and dispatchEvent runs the listeners
    // synchronously, so the result is complete when it is serialized. Document lookup does not see
    // into shadow trees, hence the second lookup, and `composed` lets the event leave the shadow
    // root and reach the window. If the event never got there, `prevented` would read null and
    // match no row.
    const std::string script =
        std::string("(function () {") + "window.__calls = []; window.__seen = null;" +
        "var el = document.getElementById('" + c.target + "') ||" +
        " document.getElementById('host').shadowRoot.getElementById('" + c.target + "');" +
        "var ev = new MouseEvent('click', {bubbles: true, cancelable: true, composed: true," +
        " button: " + std::to_string(c.button) + ", ctrlKey: " + js_bool(c.ctrl) +
        ", shiftKey: " + js_bool(c.shift) + ", altKey: " + js_bool(c.alt) + ", metaKey: " + js_bool(c.meta) +
        "});" + "el.dispatchEvent(ev);" +
        "return JSON.stringify({calls: window.__calls, prevented: window.__seen});" + "})()";
    // The comparison is on text, so the key order must match the stub's object: cmd, then args.
    // The URL is inserted unescaped, so a row's URL must not contain quotes or backslashes.
    // CtrlClickTel expects
    // {"calls":[{"cmd":"plugin:opener|open_url","args":{"url":"tel:+15551234"}}],"prevented":true}.
    const std::string expected_calls =
        c.opened == nullptr
            ? "[]"
            : std::string(R"([{"cmd":"plugin:opener|open_url","args":{"url":")") + c.opened + "\"}}]";
    const std::string expected =
        "{\"calls\":" + expected_calls + ",\"prevented\":" + js_bool(c.prevented) + "}";
    EXPECT_EQ(evaluate(script), expected);
}

// Rows for links left alone sit beside rows for links handed over, so each condition is seen to
// matter. MetaClick also holds ctrl, which shows that meta wins over it, and AltClick does the
// same for a _blank target. The ftp link differs from the mailto one in its scheme.
// CancelledByPage is the one row with no call but a cancelled event, the cancel being the page's
// own.
INSTANTIATE_TEST_SUITE_P(
    Table, ClickInterceptor,
    testing::Values(
        // target="_blank" to the service host itself: still handed to the desktop.
        ClickCase{"BlankLinkToServiceHost", "blank_same", 0, false, false, false, false,
                  "http://localhost/inside", true},
        ClickCase{"CtrlClickForeign", "plain_foreign", 0, true, false, false, false,
                  "https://other.example/page?q=1", true},
        ClickCase{"ShiftClickForeign", "plain_foreign", 0, false, true, false, false,
                  "https://other.example/page?q=1", true},
        // A plain click without target is left to the navigation policy.
        ClickCase{"PlainClickForeign", "plain_foreign", 0, false, false, false, false, nullptr, false},
        ClickCase{"AltClick", "blank_same", 0, false, false, true, false, nullptr, false},
        ClickCase{"MetaClick", "plain_foreign", 0, true, false, false, true, nullptr, false},
        ClickCase{"MiddleClick", "blank_same", 1, false, false, false, false, nullptr, false},
        ClickCase{"CancelledByPage", "cancelled", 0, false, false, false, false, nullptr, true},
        ClickCase{"BlankFtpLink", "blank_ftp", 0, false, false, false, false, nullptr, false},
        ClickCase{"BlankMailto", "blank_mail", 0, false, false, false, false, "mailto:someone@example.org",
                  true},
        ClickCase{"CtrlClickTel", "tel_plain", 0, true, false, false, false, "tel:+15551234", true},
        ClickCase{"RelativeHrefResolved", "relative_blank", 0, false, false, false, false,
                  "http://localhost/relative/path", true},
        ClickCase{"LinkWithoutHref", "no_href", 0, false, false, false, false, nullptr, false},
        ClickCase{"NearestLinkOfInnerElement", "inner_span", 0, false, false, false, false,
                  "https://other.example/wrapped", true},
        ClickCase{"LinkInsideShadowRoot", "shadow_b", 0, false, false, false, false,
                  "https://other.example/shadow", true},
        // An SVG link keeps href and target as animated values, not strings.
        ClickCase{"SvgBlankLink", "svg_text", 0, false, false, false, false, "https://other.example/svg",
                  true}),
    zarn::test::NameField{});

}  // namespace
