#pragma once

#include "bridge/service.hpp"

#include <string>
#include <string_view>

namespace zarn::bridge {

/// `plugin:app|version`: answers the application version (synchronously, on the main thread).
class AppService final : public Service {
public:
    explicit AppService(std::string version) : m_version(std::move(version)) {}
    [[nodiscard]] std::string_view name() const override { return "app"; }
    [[nodiscard]] bool handle(std::string_view operation, Invocation& invocation) override;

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

}  // namespace zarn::bridge
