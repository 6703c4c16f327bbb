#include "bridge/app_handle.hpp"

#include "base/panic.hpp"
#include "bridge/service.hpp"
#include "platform/application.hpp"
#include "platform/window_events.hpp"

namespace zarn::bridge {

const config::BuildConfig& AppHandle::config() const { return m_state->config; }

platform::Application& AppHandle::platform() const { return *m_state->platform; }

const std::vector<std::unique_ptr<Service>>& AppHandle::services() const { return m_state->services; }

Service* AppHandle::service(std::string_view name) const {
    for (const auto& service : m_state->services) {
        if (service->name() == name) {
            return service.get();
        }
    }
    return nullptr;
}

platform::Window* AppHandle::window(std::string_view label) const { return m_state->platform->window(label); }

void AppHandle::exit(int code) const { m_state->platform->exit(code); }

void AppHandle::restart() const { m_state->platform->restart(); }

void AppHandle::put_extension(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(m_state->extensions_lock);
    m_state->extensions[type] = std::move(value);
}

std::shared_ptr<void> AppHandle::get_extension(std::type_index type) const {
    std::lock_guard lock(m_state->extensions_lock);
    const auto found = m_state->extensions.find(type);
    return found != m_state->extensions.end() ? found->second : nullptr;
}

ShellBuilder& ShellBuilder::add_service(std::unique_ptr<Service> service) {
    m_services.push_back(std::move(service));
    return *this;
}

ShellBuilder& ShellBuilder::add_installer(Installer installer) {
    m_installers.push_back(std::move(installer));
    return *this;
}

ShellBuilder& ShellBuilder::set_dispatcher(Installer dispatcher) {
    m_dispatcher = std::move(dispatcher);
    return *this;
}

ShellBuilder& ShellBuilder::set_setup(SetupStep setup) {
    m_setup = std::move(setup);
    return *this;
}

void ShellBuilder::run(config::BuildConfig config) && {
    platform::ApplicationInfo info{config.product_name, config.version.to_string(), config.identifier};
    auto created = platform::Application::create(std::move(info));
    if (!created) {
        panic("Failed to initialize gtk backend!: " + created.error().message);
    }
    // The application object lives until the process exits; run() never returns.
    platform::Application& app = **created;

    auto state = std::make_shared<AppState>();
    state->config = std::move(config);
    state->platform = &app;
    state->services = std::move(m_services);
    AppHandle handle(state);

    auto must = [](Result<void> step) {
        if (!step) {
            panic("error encountered while running the application: " + step.error().message);
        }
    };
    for (auto& installer : m_installers) {
        must(installer(handle));
    }
    if (m_dispatcher) {
        must(m_dispatcher(handle));
    }
    for (const auto& service : state->services) {
        std::string error;
        if (!service->initialize(handle, error)) {
            must(fail("service " + std::string(service->name()) + ": " + error));
        }
    }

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
    app.on_exit([state](int /*code*/) {
        for (const auto& service : state->services) {
            service->on_exit();
        }
    });

    app.run([handle, setup = std::move(m_setup)](platform::Application& /*app*/) mutable {
        if (!setup) {
            return;
        }
        if (auto done = setup(handle); !done) {
            panic("Failed to setup app: error encountered during setup hook: " + done.error().message);
        }
    });
}

}  // namespace zarn::bridge
