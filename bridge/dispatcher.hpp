#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/invocation.hpp"
#include "bridge/operation.hpp"
#include "bridge/request.hpp"
#include "bridge/scripts.hpp"
#include "bridge/service.hpp"

namespace zarn::bridge {

/// What happened to a request.
enum class DispatchOutcome {
    routed,   ///< a handler or the dispatcher answered, or will answer
    dropped,  ///< wrong invoke key: no reply at all
};

/// The common part of both transports: invoke-key check, access decision, routing. The
/// service list and the shell-command table are filled at start-up, before any page runs.
class Dispatcher {
public:
    Dispatcher(std::string invoke_key, std::shared_ptr<const AccessAuthority> authority);

    /// Adds a service and its operations; routing finds it by `Service::name()`. Services are
    /// not owned and must outlive the dispatcher. Page scripts follow in the order of
    /// registration.
    void add_service(Service& service);

    /// Registers (or replaces) shell command `command.name` (a bare name such as `print_page`).
    void add_shell_command(Operation command);

    /// Dispatches one parsed request from `caller`. Runs on the main thread. `sink` answers
    /// the transport; it is dropped unused when the request is dropped.
    DispatchOutcome dispatch(Request&& request, Caller caller, ReplySink sink);

    /// The start-up scripts for a page in `window_label`/`webview_label`, in injection order:
    /// the bridge's own five, then each service's page script (in the page's world).
    [[nodiscard]] std::vector<PageScript> page_scripts(std::string_view window_label,
                                                       std::string_view webview_label) const;

    [[nodiscard]] const AccessAuthority& authority() const noexcept { return *m_authority; }
    [[nodiscard]] const std::string& invoke_key() const noexcept { return m_invoke_key; }

private:
    void route(Invocation&& invocation);
    void fetch_channel_data(const Invocation& invocation);

    std::string m_invoke_key;
    std::shared_ptr<const AccessAuthority> m_authority;
    std::vector<Service*> m_services;
    std::map<std::string, std::vector<Operation>, std::less<>> m_operations;  ///< by service name
    std::map<std::string, Operation, std::less<>> m_shell_commands;
};

/// Who may call each operation of `services` and each of `shell_commands`: the commands the
/// compiled-in access table grants, in that order.
[[nodiscard]] std::vector<config::CommandGrant> command_grants(std::span<Service* const> services,
                                                               std::span<const Operation> shell_commands);

}  // namespace zarn::bridge
