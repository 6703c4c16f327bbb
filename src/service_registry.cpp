#include "src/service_registry.hpp"

#include "bridge/service.hpp"
#include "bridge/services/page_services.hpp"
#include "update/commands/updater_service.hpp"
#include "window_state/service.hpp"

#include <memory>

namespace zarn::shell {
void register_services(bridge::ShellBuilder& builder) {
    builder.add_service(bridge::services::make_opener_service());
    builder.add_service(window_state::make_window_state_service());
    builder.add_service(update::make_updater_service());
    builder.add_service(bridge::services::make_dialog_service("Zarn"));
    builder.add_service(bridge::services::make_process_service());
}

}  // namespace zarn::shell
