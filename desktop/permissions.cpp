#include "desktop/permissions.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/directories.hpp"
#include "desktop/permission_rules.hpp"
#include "desktop/permission_store.hpp"
#include "embedded/user_activation_js.hpp"
#include "platform/dialogs.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace zarn::desktop {
namespace {

// Requests kept waiting for one question; a page asking more often than this in one load is
// denied at once, so it cannot hold an unbounded number of engine objects.
constexpr std::size_t max_waiting = 256;

using Request = platform::GObjectPtr<WebKitPermissionRequest>;

// The script world and handler through which every frame reports the user's presses.
constexpr const char* activation_world = "zarn-user-activation";
constexpr const char* activation_handler = "zarnUserActivation";

// A clipboard read follows the press that allowed it at once; an older press is not its.
constexpr std::int64_t activation_window_us = 2'000'000;

// One question to the user: an origin, the powers it asks for, and the requests waiting for it.
struct Question {
    std::string origin;
    std::vector<Power> powers;
    std::vector<Request> waiting;
    bool shown = false;
};

struct PermissionState {
    WebKitWebView* view = nullptr;
    platform::Window* window = nullptr;
    PermissionSite site;
    std::optional<std::string> path;
    RememberedAnswers answers;
    // The page the main frame has committed: the engine's current URI changes as soon as a
    // navigation starts, before the new page replaces the one that may be asking.
    std::string committed_uri;
    std::deque<Question> questions;  // the front one is on screen when shown
    std::set<Power> dialogs_this_load;
    bool limit_reported = false;
    // The origin of the frame of the user's latest press, and when it came (monotonic, µs).
    std::string activation_origin;
    std::int64_t activation_time = 0;
};

void answer_request(WebKitPermissionRequest* request, bool allow) {
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
}

std::optional<std::vector<Power>> requested_powers(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        return std::vector{Power::geolocation};
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        return std::vector{Power::clipboard_read};
    }
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media) != FALSE) {
            return std::nullopt;
        }
        std::vector<Power> powers;
        if (webkit_user_media_permission_is_for_video_device(media) != FALSE) {
            powers.push_back(Power::camera);
        }
        if (webkit_user_media_permission_is_for_audio_device(media) != FALSE) {
            powers.push_back(Power::microphone);
        }
        if (!powers.empty()) {
            return powers;
        }
    }
    return std::nullopt;
}

// The decision for a set of powers: any denied power denies the whole request, all granted
// grants it, and otherwise the powers still open are asked about.
Decision decide_all(const PermissionState& state, bool service_page, const std::string& origin,
                    const std::vector<Power>& powers, std::vector<Power>& open) {
    open.clear();
    for (const Power power : powers) {
        std::optional<Answer> remembered;
        if (const auto found = state.answers.find({origin, power}); found != state.answers.end()) {
            remembered = found->second;
        }
        const Decision decision = decide(service_page, remembered);
        if (decision == Decision::deny) {
            return Decision::deny;
        }
        if (decision == Decision::ask) {
            open.push_back(power);
        }
    }
    return open.empty() ? Decision::grant : Decision::ask;
}

void report_limit(PermissionState& state, const std::string& origin) {
    if (!state.limit_reported) {
        state.limit_reported = true;
        std::fprintf(stderr, "permission requests from %s limited to one question per power and page load\n",
                     origin.c_str());
        std::fflush(stderr);
    }
}

std::string question_title(const Question& question) {
    std::string host = question.origin.substr(question.origin.find("://") + 3);
    std::string title = "Allow " + host + " to ";
    for (std::size_t i = 0; i < question.powers.size(); ++i) {
        std::string_view phrase = power_phrase(question.powers[i]);
        if (i > 0) {
            title += " and ";
            phrase.remove_prefix(phrase.find(' ') + 1);  // "use your camera and microphone"
            phrase.remove_prefix(phrase.find(' ') + 1);
        }
        title += phrase;
    }
    return title + "?";
}

void show_next(const std::shared_ptr<PermissionState>& state);

void on_answered(const std::weak_ptr<PermissionState>& weak, platform::MessageOutcome outcome) {
    auto state = weak.lock();
    if (!state || state->questions.empty()) {
        return;
    }
    Question question = std::move(state->questions.front());
    state->questions.pop_front();
    // The buttons are "Block" (0, the default) and "Allow" (1). Closing the dialog answers
    // nothing: the waiting requests are denied and nothing is remembered.
    const bool allow = outcome == std::size_t{1};
    if (outcome) {
        const Answer answer = allow ? Answer::allow : Answer::block;
        for (const Power power : question.powers) {
            state->answers[{question.origin, power}] = answer;
            if (state->path) {
                if (auto saved = remember_answer(*state->path, question.origin, power, answer); !saved) {
                    std::fprintf(stderr, "permission answer not saved: %s\n", saved.error().message.c_str());
                    std::fflush(stderr);
                }
            }
        }
    }
    for (const auto& request : question.waiting) {
        answer_request(request.get(), allow);
    }
    show_next(state);
}

// Settles the questions that remembered answers now decide, then shows the next open one.
void show_next(const std::shared_ptr<PermissionState>& state) {
    while (!state->questions.empty()) {
        Question& question = state->questions.front();
        std::vector<Power> open;
        const Decision decision = decide_all(*state, true, question.origin, question.powers, open);
        const bool dismissed =
            std::ranges::any_of(open, [&](Power power) { return state->dialogs_this_load.contains(power); });
        if (decision == Decision::ask && !dismissed) {
            question.powers = open;
            question.shown = true;
            state->dialogs_this_load.insert(open.begin(), open.end());
            const std::weak_ptr<PermissionState> weak = state;
            platform::MessageDialogRequest dialog{
                .title = question_title(question),
                .message = "Your answer is kept for " + question.origin + ".",
                .kind = platform::MessageKind::warning,
                .buttons = {platform::ButtonForm::ok_cancel_custom, {"Block", "Allow"}},
                .parent = state->window,
            };
            platform::show_message_dialog(
                dialog, [weak](platform::MessageOutcome outcome) { on_answered(weak, outcome); });
            return;
        }
        for (const auto& request : question.waiting) {
            answer_request(request.get(), decision == Decision::grant);
        }
        state->questions.pop_front();
    }
}

std::size_t waiting_count(const PermissionState& state) {
    std::size_t count = 0;
    for (const auto& question : state.questions) {
        count += question.waiting.size();
    }
    return count;
}

gboolean on_permission_request(WebKitWebView* /*view*/, WebKitPermissionRequest* request, gpointer data) {
    // Notifications are someone else's to decide: leave them unhandled.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        return FALSE;
    }
    const auto& state = *static_cast<std::shared_ptr<PermissionState>*>(data);
    const auto powers = requested_powers(request);
    const auto origin = page_origin(state->committed_uri);
    if (!powers || !origin) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    bool service_page =
        is_service_page(state->committed_uri, state->site.service_origin, state->site.service_host);
    // Reading the clipboard needs a press, and the press shows which frame asks: a frame of
    // another origin than the page's is refused, as the Permissions Policy refuses it the
    // other powers. A press that cannot be placed refuses too.
    if ((*powers)[0] == Power::clipboard_read) {
        const bool own_press = state->activation_origin == *origin &&
                               g_get_monotonic_time() - state->activation_time <= activation_window_us;
        state->activation_origin.clear();
        service_page = service_page && own_press;
    }
    std::vector<Power> open;
    const Decision decision = decide_all(*state, service_page, *origin, *powers, open);
    if (decision != Decision::ask) {
        answer_request(request, decision == Decision::grant);
        return TRUE;
    }
    auto same = std::ranges::find_if(state->questions, [&](const Question& question) {
        return question.origin == *origin && question.powers == open;
    });
    if (same != state->questions.end()) {
        report_limit(*state, *origin);
        if (waiting_count(*state) >= max_waiting) {
            webkit_permission_request_deny(request);
        } else {
            same->waiting.push_back(Request::ref(request));
        }
        return TRUE;
    }
    if (std::ranges::any_of(open, [&](Power power) { return state->dialogs_this_load.contains(power); })) {
        report_limit(*state, *origin);
        webkit_permission_request_deny(request);
        return TRUE;
    }
    state->questions.push_back(Question{*origin, open, {}, false});
    state->questions.back().waiting.push_back(Request::ref(request));
    if (state->questions.size() == 1) {
        show_next(state);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    auto& state = **static_cast<std::shared_ptr<PermissionState>*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    state.committed_uri = uri != nullptr ? uri : "";
    state.dialogs_this_load.clear();
    state.limit_reported = false;
    // The requests of the page that is gone are denied; a question on screen stays, so the
    // user's answer is still kept, and the questions not yet shown are dropped.
    for (auto& question : state.questions) {
        for (const auto& request : question.waiting) {
            webkit_permission_request_deny(request.get());
        }
        question.waiting.clear();
    }
    std::erase_if(state.questions, [](const Question& question) { return !question.shown; });
    if (!state.questions.empty()) {
        state.dialogs_this_load.insert(state.questions.front().powers.begin(),
                                       state.questions.front().powers.end());
    }
}

// The page's permission queries for the powers asked about here answer what a request would
// meet: granted or denied by a remembered answer, "prompt" while the user has not answered,
// denied on a page that is not the service's. Queries from frames of other origins, and for
// other names (notifications among them), are left to the engine.
gboolean on_permission_query(WebKitWebView* /*view*/, WebKitPermissionStateQuery* query, gpointer data) {
    const auto& state = **static_cast<std::shared_ptr<PermissionState>*>(data);
    const std::string_view name = webkit_permission_state_query_get_name(query);
    std::optional<Power> power;
    for (const Power known : {Power::geolocation, Power::camera, Power::microphone}) {
        if (power_name(known) == name) {
            power = known;
        }
    }
    const auto origin = page_origin(state.committed_uri);
    WebKitSecurityOrigin* asking = webkit_permission_state_query_get_security_origin(query);
    char* asking_text = asking != nullptr ? webkit_security_origin_to_string(asking) : nullptr;
    const bool same_origin = asking_text != nullptr && origin && page_origin(asking_text) == origin;
    g_free(asking_text);
    if (!power || !same_origin) {
        return FALSE;
    }
    std::vector<Power> open;
    const bool service_page =
        is_service_page(state.committed_uri, state.site.service_origin, state.site.service_host);
    switch (decide_all(state, service_page, *origin, {*power}, open)) {
        case Decision::grant:
            webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
            break;
        case Decision::deny:
            webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
            break;
        case Decision::ask:
            webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
            break;
    }
    return TRUE;
}

void on_user_activation(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* message,
                        gpointer data) {
    auto& state = **static_cast<std::shared_ptr<PermissionState>*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    state.activation_origin.clear();
    if (jsc_value_is_string(value) != FALSE) {
        char* text = jsc_value_to_string(value);
        state.activation_origin = text;
        g_free(text);
    }
    state.activation_time = g_get_monotonic_time();
}

void free_state(gpointer data, GClosure* /*closure*/) {
    delete static_cast<std::shared_ptr<PermissionState>*>(data);
}

}  // namespace

void attach_permissions(platform::WebView& view, PermissionSite site, CaptureDevices devices) {
    WebKitWebView* engine = view.get();
    if (devices == CaptureDevices::mock) {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(engine), TRUE);
    }
    auto state = std::make_shared<PermissionState>();
    state->view = engine;
    state->window = &view.window();
    state->path = config_file_path(site.identifier, permission_file_name);
    if (state->path) {
        state->answers = read_permission_file(*state->path);
    }
    state->site = std::move(site);
    if (const char* uri = webkit_web_view_get_uri(engine); uri != nullptr) {
        state->committed_uri = uri;
    }
    // Each handler holds the state; a dialog that outlives the view holds only a weak pointer.
    g_signal_connect_data(engine, "permission-request", G_CALLBACK(on_permission_request),
                          new std::shared_ptr<PermissionState>(state), free_state, GConnectFlags{});
    g_signal_connect_data(engine, "query-permission-state", G_CALLBACK(on_permission_query),
                          new std::shared_ptr<PermissionState>(state), free_state, GConnectFlags{});
    g_signal_connect_data(engine, "load-changed", G_CALLBACK(on_load_changed),
                          new std::shared_ptr<PermissionState>(state), free_state, GConnectFlags{});
    const std::string detailed = std::string("script-message-received::") + activation_handler;
    g_signal_connect_data(view.content_manager(), detailed.c_str(), G_CALLBACK(on_user_activation),
                          new std::shared_ptr<PermissionState>(state), free_state, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_in_world(
        view.content_manager(), activation_handler, activation_world);
    const std::string source(embedded::user_activation_js::text());
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        activation_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(view.content_manager(), script);
    webkit_user_script_unref(script);
}

}  // namespace zarn::desktop
