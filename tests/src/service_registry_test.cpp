/*
 * Registers the shell's services on a fresh builder and compares their names with a fixed list, so
 * that adding, dropping, renaming or moving a service fails here.
 */
#include "src/service_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/service.hpp"

namespace zarn::shell {
namespace {

TEST(ServiceRegistry, FiveServicesInTheirOrder) {
    ShellBuilder builder;
    register_services(builder);
    std::vector<std::string> names;
    for (const auto& service : builder.services()) {
        names.emplace_back(service->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"opener", "window-state", "updater", "dialog", "process"}));
}

}  // namespace
}  // namespace zarn::shell
