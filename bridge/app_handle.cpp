/*
 * Forwards each handle call to the shared state or its platform application.
 */
#include "bridge/app_handle.hpp"

#include "bridge/service.hpp"
#include "platform/application.hpp"

namespace zarn::bridge {

const config::BuildConfig& AppHandle::config() const {
    return m_state->config;
}

// The pointer starts out null in `AppState`, so start-up must set it before this or any window or
// exit call.
platform::Application& AppHandle::platform() const {
    return *m_state->platform;
}

platform::Window* AppHandle::window(std::string_view label) const {
    return m_state->platform->window(label);
}

void AppHandle::exit(int code) const {
    m_state->platform->exit(code);
}

void AppHandle::restart() const {
    m_state->platform->restart();
}

}  // namespace zarn::bridge
