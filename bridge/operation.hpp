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

}  // namespace zarn::bridge
