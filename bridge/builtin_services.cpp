#include "bridge/builtin_services.hpp"

#include <array>
#include <boost/json/string.hpp>

#include "bridge/invocation.hpp"
#include "bridge/scripts.hpp"

namespace zarn::bridge {

std::span<const OperationRow<AppService>> AppService::rows() {
    static constexpr std::array rows{main_row("version", config::Callers::both, &AppService::version)};
    return rows;
}

std::vector<Operation> AppService::operations() {
    return bind_operations(*this, rows());
}

void AppService::version(Invocation& invocation) {
    invocation.reply.ok(boost::json::string(m_version));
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

std::vector<ServiceTable> builtin_service_tables() {
    std::vector<ServiceTable> tables;
    tables.push_back({AppService::k_name, row_grants(AppService::k_name, AppService::rows()), std::nullopt});
    tables.push_back({PathService::k_name, {}, std::nullopt});
    return tables;
}

}  // namespace zarn::bridge
