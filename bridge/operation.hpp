#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_rules.hpp"

namespace zarn::bridge {

struct Invocation;

/// Where an operation's work runs.
enum class RunsOn {
    main,  ///< the handler runs on the main thread and answers there
    pool,  ///< a short main-thread start, then the work on the task pool
};

/// Work that runs on the task pool with the invocation moved there; it answers through
/// `invocation.reply`.
using PoolWork = std::move_only_function<void(Invocation&)>;

/// One command the page can call: a service's operation, or one of the shell's own commands.
/// Its name, where it runs and who may call it are declared here once; routing and the
/// compiled-in grants are both built from these.
struct Operation {
    std::string name;  ///< the operation after "plugin:<service>|", or a shell command's whole name
    RunsOn runs_on = RunsOn::main;
    config::Callers callers = config::Callers::none;
    /// `main`: the handler. It answers through `invocation.reply`, before it returns or later
    /// from the main loop (a dialog's response).
    std::function<void(Invocation&)> on_main;
    /// `pool`: runs first, on the main thread, for what only that thread may read (the
    /// arguments it checks early, the calling web view, a scope); returns the pool's work, or
    /// answers itself and returns an empty function.
    std::function<PoolWork(Invocation&)> start;
    /// True only for the bridge's own plumbing, which any page may call without a grant: the
    /// channel fetch, which hands a page back data already addressed to one of its callbacks.
    /// Every other operation goes through the access decision first.
    bool exempt_from_access = false;
    /// True for an operation whose answer a posted-message reply hands to the callback whole,
    /// however large, instead of parking it for a channel fetch: the channel fetch itself,
    /// whose answer would otherwise be parked and fetched again without end.
    bool answer_never_parked = false;
};

/// A main-thread operation.
[[nodiscard]] Operation on_main(std::string name, config::Callers callers,
                                std::function<void(Invocation&)> handler);
/// A pool operation with its main-thread start.
[[nodiscard]] Operation on_pool(std::string name, config::Callers callers,
                                std::function<PoolWork(Invocation&)> start);

/// Runs `operation` for `invocation`, on the thread it declares. Main thread.
void invoke(const Operation& operation, Invocation&& invocation);

/// The operation named `name` in `operations`, or nullptr.
[[nodiscard]] const Operation* find_operation(std::span<const Operation> operations, std::string_view name);

/// The full command name of a service operation: "plugin:<service>|<operation>".
[[nodiscard]] std::string service_command(std::string_view service, std::string_view operation);

/// One row of a service class's own operation table: an operation as `Operation` declares it,
/// with its handler a member function of `S`. The rows are constants of the class, so the
/// grants can be read from them without a service (`row_grants`), and the service's
/// `operations()` binds the same rows to itself (`bind_operations`): one table for both.
template <class S>
struct OperationRow {
    std::string_view name;
    config::Callers callers = config::Callers::none;
    RunsOn runs_on = RunsOn::main;
    void (S::*main_handler)(Invocation&) = nullptr;    ///< `main`: the handler
    PoolWork (S::*pool_start)(Invocation&) = nullptr;  ///< `pool`: the main-thread start
};

/// A row for a main-thread operation of `S`.
template <class S>
[[nodiscard]] constexpr OperationRow<S> main_row(std::string_view name, config::Callers callers,
                                                 void (S::*handler)(Invocation&)) {
    return {name, callers, RunsOn::main, handler, nullptr};
}

/// A row for a pool operation of `S`, with its main-thread start.
template <class S>
[[nodiscard]] constexpr OperationRow<S> pool_row(std::string_view name, config::Callers callers,
                                                 PoolWork (S::*start)(Invocation&)) {
    return {name, callers, RunsOn::pool, nullptr, start};
}

/// `rows` as the dispatcher's operations, each handler called on `service`, which must
/// outlive them.
template <class S>
[[nodiscard]] std::vector<Operation> bind_operations(S& service, std::span<const OperationRow<S>> rows) {
    std::vector<Operation> operations;
    operations.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.runs_on == RunsOn::main) {
            operations.push_back(on_main(std::string(row.name), row.callers,
                                         [&service, handler = row.main_handler](Invocation& invocation) {
                                             (service.*handler)(invocation);
                                         }));
        } else {
            operations.push_back(on_pool(std::string(row.name), row.callers,
                                         [&service, start = row.pool_start](Invocation& invocation) {
                                             return (service.*start)(invocation);
                                         }));
        }
    }
    return operations;
}

/// Who may call each of `rows`, as commands of service `service`, in the rows' order.
template <class S>
[[nodiscard]] std::vector<config::CommandGrant> row_grants(std::string_view service,
                                                           std::span<const OperationRow<S>> rows) {
    std::vector<config::CommandGrant> grants;
    grants.reserve(rows.size());
    for (const auto& row : rows) {
        grants.push_back({service_command(service, row.name), row.callers});
    }
    return grants;
}

}  // namespace zarn::bridge
