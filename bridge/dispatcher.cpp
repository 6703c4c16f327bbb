/*
 * Turns parsed requests into handler calls. dispatch() checks the invoke key, asks the authority
 * for a decision and bundles request, reply, caller and grants into an invocation; route() then
 * picks a shell command, the channel fetch or a service operation, or replies with an error. The
 * tables have no lock, so they must be filled before dispatching starts. command_grants() lists
 * the same commands for the access table.
 */
#include "bridge/dispatcher.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "bridge/channel_queue.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/names.hpp"
#include "bridge/routing.hpp"
#include "bridge/scripts.hpp"

namespace zarn::bridge {

Dispatcher::Dispatcher(std::string invoke_key, std::shared_ptr<const AccessAuthority> authority)
    : m_invoke_key(std::move(invoke_key)), m_authority(std::move(authority)) {}

void Dispatcher::add_service(Service& service) {
    m_services.push_back(&service);
    // The first service of a name is the one routed to.
    m_operations.emplace(std::string(service.name()), service.operations());
}

void Dispatcher::add_shell_command(Operation command) {
    // The name is copied out first because the command itself is moved in the same call that uses
    // it as the key.
    std::string name = command.name;
    m_shell_commands.insert_or_assign(std::move(name), std::move(command));
}

DispatchOutcome Dispatcher::dispatch(Request&& request, Caller caller, ReplySink sink) {
    const OriginClass origin = classify_origin(request.origin);

    // This check comes before a Reply exists, so a mismatch leaves `sink` unused and the caller
    // gets no answer.
    if (!invoke_key_matches(m_invoke_key, request.invoke_key)) {
        std::fputs("bridge request carried a wrong invoke key; dropped without reply\n", stderr);
        return DispatchOutcome::dropped;
    }

    // Built while the request still holds its command and callback ids, and before the access
    // check, because a refusal is answered through it too.
    Reply reply(request.command, request.success_id, request.error_id, std::move(sink));
    AccessDecision decision =
        m_authority->decide(request.command, caller.window_label, caller.webview_label, origin);
    // The fetch command goes on even when the decision denies it, so a page needs no grant to
    // collect parked channel values.
    if (!decision.allowed && request.command != names::k_fetch_command) {
        reply.error(fmt::format("Command {} not allowed by ACL", request.command));
        return DispatchOutcome::routed;
    }

    // `authority` is a borrowed pointer kept valid by the dispatcher's shared ownership, so an
    // invocation that outlives the dispatcher must not rely on it.
    Invocation invocation{
        .request = std::move(request),
        .reply = std::move(reply),
        .caller = std::move(caller),
        .handler = {},
        .grants = std::move(decision.grants),
        .authority = m_authority.get(),
    };
    route(std::move(invocation));
    return DispatchOutcome::routed;
}

void Dispatcher::route(Invocation&& invocation) {
    const Route route = route_command(invocation.request.command);
    if (route.kind == Route::Kind::shell) {
        const auto it = m_shell_commands.find(route.name);
        if (it == m_shell_commands.end()) {
            invocation.reply.error(fmt::format("Command {} not found", route.name));
            return;
        }
        invocation.handler = route.name;
        invoke(it->second, std::move(invocation));
        return;
    }
    // Handled ahead of the service table, so a registered service with this name would never
    // receive a call.
    if (route.service == names::k_channel_service) {
        if (route.operation != "fetch") {
            invocation.reply.error(fmt::format("Command {} not found", route.operation));
            return;
        }
        invocation.handler = route.operation;
        fetch_channel_data(invocation);
        return;
    }
    const auto service = m_operations.find(route.service);
    if (service == m_operations.end()) {
        invocation.reply.error(fmt::format("plugin {} not found", route.service));
        return;
    }
    invocation.handler = route.operation;
    const Operation* operation = find_operation(service->second, route.operation);
    if (operation == nullptr) {
        invocation.reply.error(fmt::format("Command {} not found", route.operation));
        return;
    }
    invoke(*operation, std::move(invocation));
}

void Dispatcher::fetch_channel_data(const Invocation& invocation) {
    const auto header = find_header(invocation.request.headers, names::k_header_channel_id);
    // An absent header and one that does not parse as a decimal u32 both end as an empty id and
    // get the same error.
    const auto id = header ? parse_decimal_u32(*header) : std::nullopt;
    if (!id) {
        invocation.reply.error("missing channel id header");
        return;
    }
    // Taking removes the payload, so a second fetch of the same id gets "data not found".
    auto payload = ChannelDataQueue::shared().take(*id);
    if (!payload) {
        invocation.reply.error("data not found");
        return;
    }
    if (auto* json = std::get_if<std::string>(&*payload)) {
        invocation.reply.ok_json(std::move(*json));
    } else {
        invocation.reply.ok_bytes(std::move(std::get<Bytes>(*payload)));
    }
}

std::vector<PageScript> Dispatcher::page_scripts(std::string_view window_label,
                                                 std::string_view webview_label) const {
    std::vector<PageScript> scripts = bridge_scripts(m_invoke_key, window_label, webview_label);
    // Walks the registration list, not the routing table, so a service whose name was already
    // taken still contributes its page script.
    for (const Service* service : m_services) {
        if (std::string script = service->page_script(); !script.empty()) {
            scripts.push_back({std::move(script), ScriptWorld::page});
        }
    }
    return scripts;
}

std::vector<config::CommandGrant> command_grants(std::span<Service* const> services,
                                                 std::span<const Operation> shell_commands) {
    std::vector<config::CommandGrant> grants;
    for (Service* service : services) {
        // operations() is called here and again in add_service(), so both calls must describe the
        // same commands or grants and routing drift apart.
        for (const auto& operation : service->operations()) {
            grants.push_back({service_command(service->name(), operation.name), operation.callers});
        }
    }
    for (const auto& command : shell_commands) {
        grants.push_back({command.name, command.callers});
    }
    return grants;
}

}  // namespace zarn::bridge
