/*
 * Lets the page end or restart the application. Both operations run on the main thread and answer
 * the page before they ask the application to close, because a reply sent afterwards might not get
 * out. The handle stored at initialisation is the preferred route to the application, with the
 * current platform application as the fallback.
 */
#include <cstdint>

#include "bridge/app_handle.hpp"
#include "bridge/invocation.hpp"
#include "bridge/services/page_services.hpp"
#include "platform/application.hpp"

namespace zarn::bridge::services {
namespace {

class ProcessService final : public Service {
public:
    [[nodiscard]] std::string_view name() const override { return "process"; }

    [[nodiscard]] Result<void> initialize(AppHandle& app) override {
        m_app = app;
        return {};
    }

    [[nodiscard]] std::vector<Operation> operations() override {
        using config::Callers;
        return {
            on_main("exit", Callers::local,
                    [this](Invocation& invocation) {
                        auto code = invocation.args().required<std::int32_t>("code");
                        if (!code) {
                            // A missing or unusable code is answered with an error and the early
                            // return leaves the application running.
                            invocation.reply.error(code.error().message);
                            return;
                        }
                        // The answer goes out first; the loop ends once this request's callback returns.
                        invocation.reply.ok(nullptr);
                        // Inside the class this name finds the member function, not the C
                        // library's exit, so the process is not ended on the spot.
                        exit(*code);
                    }),
            on_main("restart", Callers::local,
                    [this](Invocation& invocation) {
                        invocation.reply.ok(nullptr);
                        restart();
                    }),
        };
    }

private:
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
            // With neither a handle nor a current application nothing happens, although the page
            // already has its null answer.
            app->restart();
        }
    }

    AppHandle m_app;
};

}  // namespace

std::unique_ptr<Service> make_process_service() {
    return std::make_unique<ProcessService>();
}

}  // namespace zarn::bridge::services
