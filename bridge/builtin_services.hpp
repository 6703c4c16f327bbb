#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/service.hpp"

namespace zarn::bridge {

/// `plugin:app|version`: answers the application version (synchronously, on the main thread).
class AppService final : public Service {
public:
    explicit AppService(std::string version) : m_version(std::move(version)) {}
    [[nodiscard]] std::string_view name() const override { return "app"; }
    [[nodiscard]] std::vector<Operation> operations() override;

private:
    std::string m_version;
};

/// The path service: no operation is granted to any page; its page script publishes the
/// platform's path separators as `plugins.path`.
class PathService final : public Service {
public:
    [[nodiscard]] std::string_view name() const override { return "path"; }
    [[nodiscard]] std::string page_script() const override;
};

/// The bridge's own services, routed before the shell's: `app` answering `version`, and `path`.
[[nodiscard]] std::vector<std::unique_ptr<Service>> make_builtin_services(std::string version);

}  // namespace zarn::bridge
