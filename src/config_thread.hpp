#pragma once

#include <cstddef>
#include <functional>

#include "base/error.hpp"
#include "config/build_config.hpp"

namespace zarn::shell {

/// The configuration thread's stack: 8 MiB, set explicitly rather than inherited.
inline constexpr std::size_t k_config_thread_stack = 8u * 1024u * 1024u;

/// Runs `builder` on a new, named thread with an 8 MiB stack and waits for it. Panics with
/// "unable to create thread with 8MiB stack: <error>" when the thread cannot be made; when
/// the builder fails, writes one line saying that building the generated configuration
/// panicked during creation and exits with status 101.
[[nodiscard]] config::BuildConfig build_on_config_thread(
    std::function<Result<config::BuildConfig>()> builder);

}  // namespace zarn::shell
