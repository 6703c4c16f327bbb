#include <array>
#include <boost/json/string.hpp>
#include <cstdint>
#include <span>

#include "bridge/app_handle.hpp"
#include "bridge/invocation.hpp"
#include "bridge/services/dialog_args.hpp"
#include "bridge/services/page_services.hpp"
#include "embedded/dialog_alert_confirm_js.hpp"
#include "platform/dialogs.hpp"

namespace zarn::bridge::services {
namespace {

Result<boost::json::value> message(const Invocation& call, const std::string& default_title) {
    const auto args = call.args();
    auto text = ZARN_TRY(args.required<std::string>("message"));
    const auto title = ZARN_TRY(args.optional<std::string>("title"));
    const auto kind = ZARN_TRY(args.optional<KindArg>("kind"));
    const auto buttons = ZARN_TRY(args.optional<ButtonsArg>("buttons"));
    platform::MessageDialogRequest request{title.value_or(default_title), std::move(text),
                                           kind.value_or(KindArg{}).kind,
                                           buttons.value_or(ButtonsArg{}).buttons};
    // This pool thread waits for the dialog; the pool grows for other work meanwhile.
    const auto outcome = platform::run_message_dialog_blocking(request);
    return boost::json::string(platform::message_answer(request.buttons, outcome));
}

// Paths go to the page as JSON strings, which must be UTF-8.
Result<boost::json::value> chooser_answer(const platform::ChooserResult& chosen,
                                          platform::Selection selection) {
    // The check covers the whole result before conversion, so a multiple selection with one bad
    // name yields an error, not a shortened list.
    if (!platform::all_utf8(chosen)) {
        return fail("path contains invalid UTF-8 characters");
    }
    return open_answer(chosen, selection);
}

// The path is normalised before the file system is consulted because the request builders expect a
// state that describes the normalised form. Without a default path nothing is looked up.
PathState state_of(const std::optional<std::string>& default_path) {
    return default_path ? path_state(normalise_path(*default_path)) : PathState::other;
}

Result<boost::json::value> open(const Invocation& call) {
    const auto options = ZARN_TRY(call.args().required<OpenOptions>("options"));
    const auto request = open_chooser_request(options, state_of(options.default_path));
    return chooser_answer(platform::run_file_chooser_blocking(request), request.selection);
}

Result<boost::json::value> save(const Invocation& call) {
    const auto options = ZARN_TRY(call.args().required<SaveOptions>("options"));
    const auto request = save_chooser_request(options, state_of(options.default_path));
    return chooser_answer(platform::run_file_chooser_blocking(request), platform::Selection::single);
}

class DialogService final : public Service {
public:
    static constexpr std::string_view k_name = "dialog";

    explicit DialogService(std::string default_title) : m_default_title(std::move(default_title)) {}

    [[nodiscard]] std::string_view name() const override { return k_name; }

    // The default title is the product's display name from the running configuration.
    [[nodiscard]] Result<void> initialize(AppHandle& app) override {
        m_default_title = app.config().product_name;
        return {};
    }

    [[nodiscard]] std::string page_script() const override {
        return std::string(embedded::dialog_alert_confirm_js::text());
    }

    [[nodiscard]] std::vector<Operation> operations() override { return bind_operations(*this, rows()); }

    // `confirm`, which the page script calls, has no operation: the page gets a refusal.
    [[nodiscard]] static std::span<const OperationRow<DialogService>> rows() {
        using config::Callers;
        static constexpr std::array rows{
            pool_row("message", Callers::local, &DialogService::start_message),
            pool_row("open", Callers::local, &DialogService::start_open),
            pool_row("save", Callers::local, &DialogService::start_save),
        };
        return rows;
    }

private:
    PoolWork start_message(Invocation&) {
        return [title = m_default_title](Invocation& call) { call.finish(message(call, title)); };
    }
    PoolWork start_open(Invocation&) {
        return [](Invocation& call) { call.finish(open(call)); };
    }
    PoolWork start_save(Invocation&) {
        return [](Invocation& call) { call.finish(save(call)); };
    }

    std::string m_default_title;
};

}  // namespace

std::unique_ptr<Service> make_dialog_service(std::string default_title) {
    return std::make_unique<DialogService>(std::move(default_title));
}

ServiceTable dialog_table() {
    return {DialogService::k_name, row_grants(DialogService::k_name, DialogService::rows()), std::nullopt};
}

}  // namespace zarn::bridge::services
