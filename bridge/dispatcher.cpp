#include "bridge/dispatcher.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "bridge/channel_queue.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/names.hpp"
#include "bridge/routing.hpp"
#include "bridge/scripts.hpp"

namespace zarn::bridge {

namespace {

// The channel fetch: the page takes back a payload too large for its callback, once, by the
// id the callback gave it.
void fetch_channel_data(Invocation& invocation) {
    const auto header = find_header(invocation.request.headers, names::k_header_channel_id);
    const auto id = header ? parse_decimal_u32(*header) : std::nullopt;
    if (!id) {
        invocation.reply.error("missing channel id header");
        return;
    }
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

std::vector<Operation> channel_operations() {
    Operation fetch =
        on_main(std::string(names::k_fetch_operation), config::Callers::none, fetch_channel_data);
    // Every page's bridge script fetches its own large answers, granted or not, and takes
    // each whole.
    fetch.exempt_from_access = true;
    fetch.answer_never_parked = true;
    std::vector<Operation> operations;
    operations.push_back(std::move(fetch));
    return operations;
}

}  // namespace

Dispatcher::Dispatcher(std::string invoke_key, std::shared_ptr<const AccessAuthority> authority)
    : m_invoke_key(std::move(invoke_key)), m_authority(std::move(authority)) {
    m_operations.emplace(std::string(names::k_channel_service), channel_operations());
}

void Dispatcher::add_service(Service& service) {
    m_services.push_back(&service);
    // The first service of a name is the one routed to.
    m_operations.emplace(std::string(service.name()), service.operations());
}

void Dispatcher::add_shell_command(Operation command) {
    std::string name = command.name;
    if (!m_shell_commands.contains(name)) {
        m_shell_command_order.push_back(name);
    }
    m_shell_commands.insert_or_assign(std::move(name), std::move(command));
}

void Dispatcher::set_authority(std::shared_ptr<const AccessAuthority> authority) {
    m_authority = std::move(authority);
}

DispatchOutcome Dispatcher::dispatch(Request&& request, Caller caller, ReplySink sink) {
    const OriginClass origin = classify_origin(request.origin);

    if (!invoke_key_matches(m_invoke_key, request.invoke_key)) {
        std::fputs("bridge request carried a wrong invoke key; dropped without reply\n", stderr);
        return DispatchOutcome::dropped;
    }

    Reply reply(request.command, request.success_id, request.error_id, std::move(sink));
    const Route route = route_command(request.command);
    const auto found = find(route);
    const auto* const* operation = std::get_if<const Operation*>(&found);
    AccessDecision decision =
        m_authority->decide(request.command, caller.window_label, caller.webview_label, origin);
    if (!decision.allowed && (operation == nullptr || !(*operation)->exempt_from_access)) {
        reply.error(fmt::format("Command {} not allowed by ACL", request.command));
        return DispatchOutcome::routed;
    }
    if (operation == nullptr) {
        reply.error(std::get<std::string>(found));
        return DispatchOutcome::routed;
    }

    Invocation invocation{
        .request = std::move(request),
        .reply = std::move(reply),
        .caller = std::move(caller),
        .handler = route.kind == Route::Kind::shell ? route.name : route.operation,
        .grants = std::move(decision.grants),
        .authority = m_authority.get(),
    };
    invoke(**operation, std::move(invocation));
    return DispatchOutcome::routed;
}

std::variant<const Operation*, std::string> Dispatcher::find(const Route& route) const {
    if (route.kind == Route::Kind::shell) {
        const auto it = m_shell_commands.find(route.name);
        if (it == m_shell_commands.end()) {
            return fmt::format("Command {} not found", route.name);
        }
        return &it->second;
    }
    const auto service = m_operations.find(route.service);
    if (service == m_operations.end()) {
        return fmt::format("plugin {} not found", route.service);
    }
    const Operation* operation = find_operation(service->second, route.operation);
    if (operation == nullptr) {
        return fmt::format("Command {} not found", route.operation);
    }
    return operation;
}

bool Dispatcher::answer_never_parked(std::string_view command) const {
    const auto found = find(route_command(command));
    const auto* const* operation = std::get_if<const Operation*>(&found);
    return operation != nullptr && (*operation)->answer_never_parked;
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

std::vector<config::CommandGrant> Dispatcher::command_grants() const {
    std::vector<config::CommandGrant> grants;
    std::set<std::string_view> listed;
    for (const Service* service : m_services) {
        // A second service of a name is not routed to, so it grants nothing.
        if (!listed.insert(service->name()).second) {
            continue;
        }
        const auto operations = m_operations.find(service->name());
        for (const auto& operation : operations->second) {
            grants.push_back({service_command(service->name(), operation.name), operation.callers});
        }
    }
    for (const auto& name : m_shell_command_order) {
        grants.push_back({name, m_shell_commands.at(name).callers});
    }
    return grants;
}

std::map<std::string, config::Scope, std::less<>> Dispatcher::global_scopes() const {
    std::map<std::string, config::Scope, std::less<>> scopes;
    for (const Service* service : m_services) {
        if (auto scope = service->global_scope()) {
            scopes.emplace(std::string(service->name()), std::move(*scope));
        }
    }
    return scopes;
}

config::AccessTable compiled_access_table(const Dispatcher& dispatcher, std::string_view access_pattern) {
    return config::compiled_access_table(access_pattern, dispatcher.command_grants(),
                                         dispatcher.global_scopes());
}

}  // namespace zarn::bridge
