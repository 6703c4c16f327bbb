#include "src/service_registry.hpp"

#include "bridge/service.hpp"
#include "bridge/services/page_services.hpp"
#include "update/commands/updater_service.hpp"
#include "window_state/service.hpp"

#include <memory>
#include <string>

namespace zarn::shell {
namespace {

// A service that only holds its place in the order: it has a name and no operations
// yet. Each row below is replaced by the service's own factory as the service is built.
class NamedService final : public bridge::Service {
public:
    explicit NamedService(std::string name) : m_name(std::move(name)) {}
    [[nodiscard]] std::string_view name() const override { return m_name; }

private:
    std::string m_name;
};

}  // namespace

void register_services(bridge::ShellBuilder& builder) {
    builder.add_service(bridge::services::make_opener_service());
    builder.add_service(window_state::make_window_state_service());
    builder.add_service(update::make_updater_service());
    builder.add_service(bridge::services::make_dialog_service("Zarn"));
    builder.add_service(bridge::services::make_process_service());
}

}  // namespace zarn::shell
