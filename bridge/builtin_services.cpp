/*
 * Supplies the bridge's own services: one answers a stored version string through the invocation's
 * reply, the other contributes only a page script.
 */
#include "bridge/builtin_services.hpp"

#include <boost/json/string.hpp>

#include "bridge/invocation.hpp"
#include "bridge/scripts.hpp"

namespace zarn::bridge {

// The handler captures `this`, so the service must outlive every operation list taken from it.
std::vector<Operation> AppService::operations() {
    return {
        on_main("version", config::Callers::both,
                [this](Invocation& invocation) { invocation.reply.ok(boost::json::string(m_version)); }),
    };
}

std::string PathService::page_script() const {
    return path_service_script();
}

std::vector<std::unique_ptr<Service>> make_builtin_services(std::string version) {
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<AppService>(std::move(version)));
    services.push_back(std::make_unique<PathService>());
    return services;
}

}  // namespace zarn::bridge
