/*
 * Gathers services, installers, commands and a set-up step, then turns them into a running
 * application. `run()` moves the services and commands into one shared state, which the handle and
 * the event handlers refer to from then on. Start-up goes from toolkit to installers to services
 * to event handlers, and the set-up step waits for the loop; a failure at any of these steps that
 * can report one ends in a panic.
 */
#include "src/shell_builder.hpp"

#include "base/panic.hpp"
#include "config/main_window.hpp"
#include "platform/application.hpp"
#include "platform/window_events.hpp"

namespace zarn::shell {

ShellBuilder& ShellBuilder::add_service(std::unique_ptr<bridge::Service> service) {
    m_services.push_back(std::move(service));
    return *this;
}

ShellBuilder& ShellBuilder::add_installer(Installer installer) {
    m_installers.push_back(std::move(installer));
    return *this;
}

ShellBuilder& ShellBuilder::set_shell_commands(std::vector<bridge::Operation> commands) {
    m_shell_commands = std::move(commands);
    return *this;
}

ShellBuilder& ShellBuilder::set_setup(SetupStep setup) {
    m_setup = std::move(setup);
    return *this;
}

void ShellBuilder::run(config::BuildConfig config) && {
    // Copies what it needs from `config`, which is moved into the state further down.
    platform::ApplicationInfo info{config.product_name, config.version.to_string(), config.identifier,
                                   std::string(config::k_main_window_label)};
    auto created = platform::Application::create(std::move(info));
    if (!created) {
        panic("Failed to initialize gtk backend!: " + created.error().message);
    }
    // The application object lives until the process exits; run() never returns.
    platform::Application& app = **created;

    auto state = std::make_shared<bridge::AppState>();
    state->config = std::move(config);
    state->platform = &app;
    state->services = std::move(m_services);
    state->shell_commands = std::move(m_shell_commands);
    bridge::AppHandle handle(state);

    auto must = [](Result<void> step) {
        if (!step) {
            panic("error encountered while running the application: " + step.error().message);
        }
    };
    // Installers already find the services and commands in the state, but no service is
    // initialised yet.
    for (auto& installer : m_installers) {
        must(installer(handle));
    }
    for (const auto& service : state->services) {
        if (auto initialized = service->initialize(handle); !initialized) {
            // Names the service in the panic text: an error "x" from service "s" ends as "...the
            // application: service s: x".
            must(fail("service " + std::string(service->name()) + ": " + initialized.error().message));
        }
    }

    // Each handler holds its own reference to the state, which keeps the services alive for as
    // long as the handler exists.
    app.on_window_ready([state](platform::Window& window) {
        for (const auto& service : state->services) {
            service->on_window_ready(window);
        }
    });
    app.on_window_event([state](platform::Window& window, const platform::WindowEvent& event) {
        for (const auto& service : state->services) {
            service->on_window_event(window, event);
        }
    });
    // Exit follows the order of adding, not the reverse, so a service is told after those added
    // before it.
    app.on_exit([state](int /*code*/) {
        for (const auto& service : state->services) {
            service->on_exit();
        }
    });

    // `mutable` because the step takes the captured handle by non-const reference.
    app.run([handle, setup = std::move(m_setup)](platform::Application& /*app*/) mutable {
        if (!setup) {
            return;
        }
        if (auto done = setup(handle); !done) {
            panic("Failed to setup app: error encountered during setup hook: " + done.error().message);
        }
    });
}

}  // namespace zarn::shell
