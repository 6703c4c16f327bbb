/*
 * Lets the page end or restart the application. Each command answers the page first and then asks
 * the application to stop, through the handle kept at initialisation or, failing that, the current
 * platform application. Both commands are granted to local callers only and run as main-thread
 * rows.
 */
#include <array>
#include <cstdint>

#include "bridge/app_handle.hpp"
#include "bridge/invocation.hpp"
#include "bridge/services/page_services.hpp"
#include "platform/application.hpp"

namespace zarn::bridge::services {
namespace {

class ProcessService final : public Service {
public:
    static constexpr std::string_view k_name = "process";

    [[nodiscard]] std::string_view name() const override { return k_name; }

    [[nodiscard]] Result<void> initialize(AppHandle& app) override {
        // Until this runs the handle tests false, and exit and restart take the platform fallback.
        m_app = app;
        return {};
    }

    [[nodiscard]] std::vector<Operation> operations() override { return bind_operations(*this, rows()); }

    [[nodiscard]] static std::span<const OperationRow<ProcessService>> rows() {
        using config::Callers;
        static constexpr std::array rows{
            main_row("exit", Callers::local, &ProcessService::exit_command),
            main_row("restart", Callers::local, &ProcessService::restart_command),
        };
        return rows;
    }

private:
    void exit_command(Invocation& invocation) {
        auto code = invocation.args().required<std::int32_t>("code");
        // A missing or unreadable code is answered with an error and the application keeps
        // running; no default exit code is assumed.
        if (!code) {
            invocation.reply.error(code.error().message);
            return;
        }
        // The answer goes out first; the loop ends once this request's callback returns.
        invocation.reply.ok(nullptr);
        exit(*code);
    }
    void restart_command(Invocation& invocation) {
        // Answered before restarting, for the same reason as in the exit command.
        invocation.reply.ok(nullptr);
        restart();
    }

    // Through the application handle when the shell registered this service; a bare
    // platform application otherwise.
    void exit(int code) const {
        if (m_app) {
            m_app.exit(code);
        } else if (auto* app = platform::Application::current()) {
            app->exit(code);
        }
    }
    void restart() const {
        if (m_app) {
            m_app.restart();
        } else if (auto* app = platform::Application::current()) {
            app->restart();
        }
    }

    AppHandle m_app;
};

}  // namespace

std::unique_ptr<Service> make_process_service() {
    return std::make_unique<ProcessService>();
}

ServiceTable process_table() {
    // The empty last element means this service brings no global scope, unlike the opener.
    return {ProcessService::k_name, row_grants(ProcessService::k_name, ProcessService::rows()), std::nullopt};
}

}  // namespace zarn::bridge::services
