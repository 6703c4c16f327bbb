#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/service.hpp"

namespace zarn::bridge {

/// `plugin:app|version`: answers the application version (synchronously, on the main thread).
class AppService final : public Service {
public:
    static constexpr std::string_view k_name = "app";

    explicit AppService(std::string version) : m_version(std::move(version)) {}
    [[nodiscard]] std::string_view name() const override { return k_name; }
    [[nodiscard]] std::vector<Operation> operations() override;
    /// The service's operation table.
    [[nodiscard]] static std::span<const OperationRow<AppService>> rows();

private:
    void version(Invocation& invocation);

    std::string m_version;
};

/// The path service: no operation is granted to any page; its page script publishes the
/// platform's path separators as `plugins.path`.
class PathService final : public Service {
public:
    static constexpr std::string_view k_name = "path";

    [[nodiscard]] std::string_view name() const override { return k_name; }
    [[nodiscard]] std::string page_script() const override;
};

/// The bridge's own services, routed before the shell's: `app` answering `version`, and `path`.
[[nodiscard]] std::vector<std::unique_ptr<Service>> make_builtin_services(std::string version);

/// The tables of the services `make_builtin_services` makes, in the same order, read without
/// making them.
[[nodiscard]] std::vector<ServiceTable> builtin_service_tables();

}  // namespace zarn::bridge
