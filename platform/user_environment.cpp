/*
 * Copies the process environment, less the shell-only variables, and keeps it for programs started
 * later. capture_user_environment reads environ, filters it through user_environment and stores
 * the result in the static behind captured(). captured_user_environment then hands out the stored
 * pointer array, or nullptr as long as no capture has run.
 */
#include "platform/user_environment.hpp"

#include <algorithm>
#include <memory>

extern char** environ;

namespace zarn::platform {
namespace {

struct CapturedEnvironment {
    std::vector<std::string> entries;
    std::vector<char*> block;
};

// Written once by capture_user_environment while the process has one thread, then only read.
std::unique_ptr<const CapturedEnvironment>& captured() {
    static std::unique_ptr<const CapturedEnvironment> instance;
    return instance;
}

}  // namespace

std::vector<std::string> user_environment(std::span<const std::string> entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        // The whole name is compared, so "APPDIR=/x" is dropped while "APPDIR_OLD=/x" stays.
        const std::string_view name(entry.data(), equals);
        if (std::ranges::find(k_shell_only_variables, name) != std::end(k_shell_only_variables)) {
            continue;
        }
        out.push_back(entry);
    }
    return out;
}

void capture_user_environment() {
    if (captured()) {
        return;
    }
    std::vector<std::string> current;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        current.emplace_back(*entry);
    }
    auto environment = std::make_unique<CapturedEnvironment>();
    environment->entries = user_environment(current);
    // The pointers lead into the strings' own buffers, so they are taken only once entries is
    // complete. Moving the unique_ptr below leaves the strings where they are.
    for (auto& entry : environment->entries) {
        environment->block.push_back(entry.data());
    }
    environment->block.push_back(nullptr);
    captured() = std::move(environment);
}

char* const* captured_user_environment() noexcept {
    const auto& environment = captured();
    return environment ? environment->block.data() : nullptr;
}

}  // namespace zarn::platform
