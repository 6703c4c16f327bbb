#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/invocation.hpp"
#include "bridge/operation.hpp"
#include "bridge/request.hpp"
#include "bridge/routing.hpp"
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
    /// The bridge's own channel service (`fetch`, exempt from the access decision) is routed
    /// from the start. `authority` may be null until `set_authority`, before any dispatch.
    Dispatcher(std::string invoke_key, std::shared_ptr<const AccessAuthority> authority);

    /// Adds a service and its operations, read here once (`Service::operations()`); routing
    /// finds it by `Service::name()`. Services are not owned and must outlive the dispatcher.
    /// Page scripts follow in the order of registration.
    void add_service(Service& service);

    /// Registers (or replaces) shell command `command.name` (a bare name such as `print_page`).
    void add_shell_command(Operation command);

    /// Sets the access authority, once the tables it is built from are complete
    /// (`command_grants`, `global_scopes`). Before any dispatch.
    void set_authority(std::shared_ptr<const AccessAuthority> authority);

    /// Who may call each added service's operations and each shell command, from the tables
    /// read when they were added, in that order: the commands the compiled-in access table
    /// grants.
    [[nodiscard]] std::vector<config::CommandGrant> command_grants() const;

    /// Each added service's global scope (`Service::global_scope`), by service name; services
    /// without one are left out.
    [[nodiscard]] std::map<std::string, config::Scope, std::less<>> global_scopes() const;

    /// Whether the operation that `command` routes to declares its answer never parked
    /// (`Operation::answer_never_parked`); false for a command that routes nowhere.
    [[nodiscard]] bool answer_never_parked(std::string_view command) const;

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
    /// The operation `route` names, or the error text that answers it.
    [[nodiscard]] std::variant<const Operation*, std::string> find(const Route& route) const;

    std::string m_invoke_key;
    std::shared_ptr<const AccessAuthority> m_authority;
    std::vector<Service*> m_services;
    std::map<std::string, std::vector<Operation>, std::less<>> m_operations;  ///< by service name
    std::map<std::string, Operation, std::less<>> m_shell_commands;
    std::vector<std::string> m_shell_command_order;  ///< names in the order first added
};

/// The compiled-in access table for `access_pattern` from `dispatcher`'s tables: the grants
/// of its operations and shell commands and its services' global scopes.
[[nodiscard]] config::AccessTable compiled_access_table(const Dispatcher& dispatcher,
                                                        std::string_view access_pattern);

}  // namespace zarn::bridge
