// Bare WebKitGTK baseline for the start-up and memory benchmark: the least a WebKitGTK shell
// does. Modes: start (print load time and quit), hold (load and stay), bench (round trips).
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gint64 t0;
static WebKitWebView* view;
static const char* mode;

static const char* PAGE =
    "<!doctype html><meta charset=utf-8><title>b</title><body>b<script>\n"
    "async function run(){\n"
    " const out={};\n"
    " const N=+(new URLSearchParams(location.search).get('n')||2000);\n"
    " const body=JSON.stringify({a:1});\n"
    " for(let i=0;i<50;i++) await "
    "fetch('ipc://localhost/ping',{method:'POST',body,headers:{'Content-Type':'application/"
    "json'}}).then(r=>r.json());\n"
    " let s=[];\n"
    " let T=performance.now(); for(let i=0;i<N;i++){ await "
    "fetch('ipc://localhost/ping',{method:'POST',body,headers:{'Content-Type':'application/"
    "json','X-Id':String(i)}}).then(r=>r.json());}\n"
    " out.scheme_rt_mean_ms=(performance.now()-T)/N;\n"
    " s=[];\n"
    " T=performance.now(); for(let i=0;i<N;i++){ await new Promise(r=>{window.__r=r; "
    "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({i}));});}\n"
    " out.msg_rt_mean_ms=(performance.now()-T)/N;\n"
    " const MB=+(new URLSearchParams(location.search).get('mb')||64);\n"
    " const big='\"'+'A'.repeat(MB*1024*1024)+'\"';\n"
    " let t=performance.now(); const r=await "
    "fetch('ipc://localhost/big',{method:'POST',body:big,headers:{'Content-Type':'application/"
    "json'}}).then(r=>r.text()); out.big_post_ms=performance.now()-t; out.big_mb=MB; out.big_reply=r;\n"
    " t=performance.now(); const rb=await "
    "fetch('ipc://localhost/bigreply',{method:'POST',body:'{}'}).then(r=>r.arrayBuffer()); "
    "out.big_reply_ms=performance.now()-t; out.big_reply_bytes=rb.byteLength;\n"
    " window.webkit.messageHandlers.ipc.postMessage('done:'+JSON.stringify(out));\n"
    "}\n"
    "if(new URLSearchParams(location.search).get('bench')) run();\n"
    "</script>";

static void reply(WebKitURISchemeRequest* req, const char* type, GBytes* bytes) {
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(resp, type);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
}

static void on_ipc(WebKitURISchemeRequest* req, gpointer u) {
    const char* path = webkit_uri_scheme_request_get_path(req);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (method && !strcmp(method, "OPTIONS")) {
        GBytes* b = g_bytes_new_static("", 0);
        reply(req, "text/plain", b);
        g_bytes_unref(b);
        return;
    }
    if (!strcmp(path, "/big")) {
        GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
        gsize total = 0;
        char buf[1 << 16];
        gssize n;
        // Read the whole body, as a real handler must before parsing.
        gint64 tb = g_get_monotonic_time();
        GByteArray* all = g_byte_array_new();
        while (body && (n = g_input_stream_read(body, buf, sizeof buf, NULL, NULL)) > 0) {
            g_byte_array_append(all, (guint8*)buf, n);
            total += n;
        }
        char* msg = g_strdup_printf("%zu read_us=%ld", total, (long)(g_get_monotonic_time() - tb));
        g_byte_array_unref(all);
        GBytes* b = g_bytes_new_take(msg, strlen(msg));
        reply(req, "text/plain", b);
        g_bytes_unref(b);
        if (body)
            g_object_unref(body);
        return;
    }
    if (!strcmp(path, "/bigreply")) {
        gsize sz = 64u << 20;
        char* p = g_malloc(sz);
        memset(p, 'B', sz);
        GBytes* b = g_bytes_new_take(p, sz);
        reply(req, "application/octet-stream", b);
        g_bytes_unref(b);
        return;
    }
    if (!strcmp(path, "/page")) {
        GBytes* b = g_bytes_new_static(PAGE, strlen(PAGE));
        reply(req, "text/html", b);
        g_bytes_unref(b);
        return;
    }
    GBytes* b = g_bytes_new_static("\"0.2.6\"", 7);
    reply(req, "application/json", b);
    g_bytes_unref(b);
}

static void on_msg(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer u) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    char* s = jsc_value_to_string(v);
    if (!strncmp(s, "done:", 5)) {
        printf("%s\n", s + 5);
        fflush(stdout);
        g_free(s);
        gtk_main_quit();
        return;
    }
    g_free(s);
    webkit_web_view_evaluate_javascript(view, "window.__r()", -1, NULL, NULL, NULL, NULL, NULL);
}

static WebKitWebView* on_create(WebKitAutomationSession* s, gpointer u) {
    return view;
}
static void on_automation(WebKitWebContext* c, WebKitAutomationSession* s, gpointer u) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare_webkit");
    webkit_application_info_set_version(info, 0, 2, 6);
    webkit_automation_session_set_application_info(s, info);
    webkit_application_info_unref(info);
    g_signal_connect(s, "create-web-view", G_CALLBACK(on_create), NULL);
}
static void on_load(WebKitWebView* v, WebKitLoadEvent e, gpointer u) {
    if (e == WEBKIT_LOAD_FINISHED) {
        printf("{\"load_finished_ms\": %.1f}\n", (g_get_monotonic_time() - t0) / 1000.0);
        fflush(stdout);
        if (!strcmp(mode, "start"))
            gtk_main_quit();
    }
}

int main(int argc, char** argv) {
    t0 = g_get_monotonic_time();
    mode = argc > 1 ? argv[1] : "start";
    const char* url = argc > 2 ? argv[2] : "app://localhost/page";
    gtk_init(&argc, &argv);
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "ipc", on_ipc, NULL, NULL);
    webkit_web_context_register_uri_scheme(ctx, "app", on_ipc, NULL, NULL);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
    webkit_security_manager_register_uri_scheme_as_secure(sm, "ipc");
    webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::ipc", G_CALLBACK(on_msg), NULL);
    webkit_user_content_manager_register_script_message_handler(ucm, "ipc");
    gboolean automation = g_strcmp0(g_getenv("WEBVIEW_AUTOMATION"), "true") == 0;
    webkit_web_context_set_automation_allowed(ctx, automation);
    if (automation)
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), NULL);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "web-context", ctx,
                                        "is-controlled-by-automation", automation, NULL));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 860);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, url);
    gtk_main();
    return 0;
}
