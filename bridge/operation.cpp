/*
 * Builds operation records, finds them by name and runs them. invoke picks the handler that
 * matches runs_on, so each builder fills that one and leaves the other empty.
 */
#include "bridge/operation.hpp"

#include "bridge/invocation.hpp"
#include "bridge/names.hpp"

namespace zarn::bridge {

Operation on_main(std::string name, config::Callers callers, std::function<void(Invocation&)> handler) {
    return Operation{.name = std::move(name),
                     .runs_on = RunsOn::main,
                     .callers = callers,
                     .on_main = std::move(handler),
                     .start = {}};
}

Operation on_pool(std::string name, config::Callers callers, std::function<PoolWork(Invocation&)> start) {
    return Operation{.name = std::move(name),
                     .runs_on = RunsOn::pool,
                     .callers = callers,
                     .on_main = {},
                     .start = std::move(start)};
}

void invoke(const Operation& operation, Invocation&& invocation) {
    if (operation.runs_on == RunsOn::main) {
        operation.on_main(invocation);
        return;
    }
    // start runs on the calling thread while the invocation is still whole; it is moved to the
    // pool only afterwards. An empty function means start has answered already, so nothing is
    // posted.
    if (PoolWork work = operation.start(invocation)) {
        run_on_pool(std::move(invocation), std::move(work));
    }
}

// A linear search where the first match wins; the pointer leads into the caller's storage and is
// good only as long as that is.
const Operation* find_operation(std::span<const Operation> operations, std::string_view name) {
    for (const auto& operation : operations) {
        if (operation.name == name) {
            return &operation;
        }
    }
    return nullptr;
}

std::string service_command(std::string_view service, std::string_view operation) {
    std::string command(names::k_service_prefix);
    command.append(service).append("|").append(operation);
    return command;
}

}  // namespace zarn::bridge
