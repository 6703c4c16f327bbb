#include "desktop/permissions.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/directories.hpp"
#include "base/small_file.hpp"
#include "desktop/page_budget.hpp"
#include "desktop/page_standing.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace zarn::desktop {

using platform::GObjectPtr;

namespace {

constexpr SmallFileKind permission_file_kind{
    .not_regular_text = "The permission path is not a regular file.",
    .max_size = std::size_t{64} * 1024,
    .too_large_text = "the permission file is too large",
};

std::string_view power_phrase(Power power) noexcept {
    switch (power) {
        case Power::geolocation:
            return "know your location";
        case Power::camera:
            return "use your camera";
        case Power::microphone:
            return "use your microphone";
        case Power::clipboard_read:
            return "read your clipboard";
    }
    return "do this";
}

}  // namespace

std::string_view power_name(Power power) noexcept {
    switch (power) {
        case Power::geolocation:
            return "geolocation";
        case Power::camera:
            return "camera";
        case Power::microphone:
            return "microphone";
        case Power::clipboard_read:
            return "clipboard-read";
    }
    return "";
}

std::optional<Power> power_from_name(std::string_view name) noexcept {
    for (const Power power : {Power::geolocation, Power::camera, Power::microphone, Power::clipboard_read}) {
        if (power_name(power) == name) {
            return power;
        }
    }
    return std::nullopt;
}

std::optional<RememberedAnswers> parse_permission_file(std::string_view text) {
    RememberedAnswers out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        const auto first = line.find(' ');
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view verdict = line.substr(0, first);
        const std::string_view origin = line.substr(first + 1, second - first - 1);
        const auto power = power_from_name(line.substr(second + 1));
        const auto parsed = web_origin_of(origin);
        if (!power || !parsed || origin_text(*parsed) != origin ||
            (verdict != "allow" && verdict != "deny")) {
            return std::nullopt;
        }
        out[{std::string(origin), *power}] =
            verdict == "allow" ? PermissionAnswer::allow : PermissionAnswer::deny;
    }
    return out;
}

std::string format_permission_file(const RememberedAnswers& answers) {
    std::string out;
    for (const auto& [key, answer] : answers) {
        out += answer == PermissionAnswer::allow ? "allow " : "deny ";
        out += key.first + " " + std::string(power_name(key.second)) + "\n";
    }
    return out;
}

platform::MessageDialogRequest permission_question(std::string_view origin, std::span<const Power> powers) {
    const auto parsed = web_origin_of(origin);
    const std::string host = parsed ? parsed->host : std::string(origin);
    std::string what;
    for (std::size_t i = 0; i < powers.size(); ++i) {
        if (i > 0) {
            what += i + 1 == powers.size() ? " and " : ", ";
        }
        what += power_phrase(powers[i]);
    }
    platform::MessageDialogRequest request;
    request.title = "Allow " + host + " to " + what + "?";
    request.message = "The answer is remembered for " + std::string(origin) + ".";
    request.kind = platform::MessageKind::warning;
    request.buttons = {platform::ButtonForm::ok_cancel_custom, {"Allow", "Deny"}};
    // Enter refuses: handing over a power takes a deliberate choice.
    request.default_button = 1;
    return request;
}

namespace {

// The remembered answers of the run, read once from the permission file; shared by the views.
class PermissionStore {
public:
    static std::shared_ptr<PermissionStore> shared(const std::string& identifier) {
        static std::weak_ptr<PermissionStore> current;
        auto store = current.lock();
        if (!store) {
            store = std::make_shared<PermissionStore>(identifier);
            current = store;
        }
        return store;
    }

    explicit PermissionStore(const std::string& identifier) {
        if (auto path = config_file_path(identifier, permission_file_name)) {
            m_path = *path;
            // A missing, special, oversized or malformed file: nothing remembered.
            if (auto text = read_small_file(m_path, permission_file_kind)) {
                m_answers = parse_permission_file(*text).value_or(RememberedAnswers{});
            }
        }
    }

    [[nodiscard]] std::optional<PermissionAnswer> answer(const std::string& origin, Power power) const {
        auto found = m_answers.find({origin, power});
        return found != m_answers.end() ? std::optional(found->second) : std::nullopt;
    }

    void remember(const std::string& origin, std::span<const Power> powers, PermissionAnswer answer) {
        for (const Power power : powers) {
            m_answers[{origin, power}] = answer;
        }
        if (m_path.empty()) {
            return;
        }
        const std::string text = format_permission_file(m_answers);
        if (auto written = write_small_file(
                m_path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                permission_file_kind);
            !written) {
            std::fprintf(stderr, "failed to save the permission answers: %s\n",
                         written.error().message.c_str());
            std::fflush(stderr);
        }
    }

private:
    std::string m_path;
    RememberedAnswers m_answers;
};

// One question on screen, and every request that waits for its answer.
struct OpenQuestion {
    std::string origin;
    std::vector<Power> powers;
    std::vector<GObjectPtr<WebKitPermissionRequest>> waiting;
};

struct ViewPermissions {
    PermissionSettings settings;
    std::shared_ptr<PermissionStore> store;
    PageBudget budget{k_permission_questions_per_load, "permission requests"};
    platform::WebView* view = nullptr;  // not owned: this goes with the view
    std::shared_ptr<OpenQuestion> question;
    // Lets a question's answer that comes after the view is gone find nothing.
    std::shared_ptr<ViewPermissions*> alive = std::make_shared<ViewPermissions*>(this);

    ~ViewPermissions() {
        *alive = nullptr;
        if (question) {
            for (auto& request : question->waiting) {
                webkit_permission_request_deny(request.get());
            }
        }
    }

    void settle(PermissionAnswer answer) {
        const auto open = std::move(question);
        for (auto& request : open->waiting) {
            if (answer == PermissionAnswer::allow) {
                webkit_permission_request_allow(request.get());
            } else {
                webkit_permission_request_deny(request.get());
            }
        }
    }

    void ask(WebKitPermissionRequest* request, const std::string& origin, std::vector<Power> powers) {
        if (question) {
            // One question at a time: the same one again waits for its answer, any other is refused.
            if (question->origin == origin && question->powers == powers) {
                question->waiting.push_back(GObjectPtr<WebKitPermissionRequest>::ref(request));
            } else {
                webkit_permission_request_deny(request);
            }
            return;
        }
        if (!budget.take()) {
            webkit_permission_request_deny(request);
            return;
        }
        question = std::make_shared<OpenQuestion>();
        question->origin = origin;
        question->powers = std::move(powers);
        question->waiting.push_back(GObjectPtr<WebKitPermissionRequest>::ref(request));
        platform::MessageDialogRequest dialog = permission_question(origin, question->powers);
        dialog.parent = &view->window();
        platform::show_message_dialog(dialog, [alive = alive,
                                               asked = question](platform::MessageOutcome outcome) {
            ViewPermissions* self = *alive;
            if (self == nullptr || self->question != asked) {
                return;
            }
            // Closed without a button: refused this time, and asked again next time.
            if (!outcome) {
                self->settle(PermissionAnswer::deny);
                return;
            }
            const PermissionAnswer answer = *outcome == 0 ? PermissionAnswer::allow : PermissionAnswer::deny;
            self->store->remember(asked->origin, asked->powers, answer);
            self->settle(answer);
        });
    }
};

std::vector<Power> powers_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        return {Power::geolocation};
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        return {Power::clipboard_read};
    }
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        std::vector<Power> out;
        if (webkit_user_media_permission_is_for_video_device(media) != FALSE) {
            out.push_back(Power::camera);
        }
        if (webkit_user_media_permission_is_for_audio_device(media) != FALSE) {
            out.push_back(Power::microphone);
        }
        return out;
    }
    return {};
}

gboolean on_permission(WebKitWebView* engine_view, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<ViewPermissions*>(data);
    const std::vector<Power> powers = powers_of(request);
    const char* uri = webkit_web_view_get_uri(engine_view);
    const auto origin = uri != nullptr ? web_origin_of(uri) : std::nullopt;
    if (powers.empty() || !origin ||
        page_standing(uri, self->settings.service_origin) != PageStanding::service) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const std::string origin_key = origin_text(*origin);
    std::vector<Power> unanswered;
    for (const Power power : powers) {
        const auto answer = self->store->answer(origin_key, power);
        if (answer == PermissionAnswer::deny) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        if (!answer) {
            unanswered.push_back(power);
        }
    }
    if (unanswered.empty()) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    self->ask(request, origin_key, std::move(unanswered));
    return TRUE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<ViewPermissions*>(data)->budget.reset();
    }
}

}  // namespace

void attach_permissions(platform::WebView& view, PermissionSettings settings) {
    auto* self = new ViewPermissions;
    self->settings = std::move(settings);
    self->view = &view;
    self->store = PermissionStore::shared(self->settings.identifier);
    g_object_set_data_full(G_OBJECT(view.get()), "zarn-permissions", self,
                           [](gpointer data) { delete static_cast<ViewPermissions*>(data); });
    WebKitSettings* engine_settings = webkit_web_view_get_settings(view.get());
    // getUserMedia is off in the engine by default; every request for it comes through here.
    webkit_settings_set_enable_media_stream(engine_settings, TRUE);
    if (self->settings.mock_capture) {
        webkit_settings_set_enable_mock_capture_devices(engine_settings, TRUE);
    }
    g_signal_connect(view.get(), "permission-request", G_CALLBACK(&on_permission), self);
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(&on_load_changed), self);
}

}  // namespace zarn::desktop
