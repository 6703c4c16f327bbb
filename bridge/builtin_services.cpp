#include "bridge/builtin_services.hpp"

#include "bridge/invocation.hpp"
#include "bridge/scripts.hpp"

#include <boost/json/string.hpp>

namespace zarn::bridge {

bool AppService::handle(std::string_view operation, Invocation& invocation) {
    if (operation != "version") {
        return false;
    }
    invocation.reply.ok(boost::json::string(m_version));
    return true;
}

std::string PathService::page_script() const { return path_service_script(); }

}  // namespace zarn::bridge
