#pragma once

#include <functional>

#include "base/error.hpp"

namespace zarn::platform {

/// The shared background task pool, created on first use.
///
/// Tasks may block (a handler waiting for a dialog, a download), so the pool grows: when a
/// task is posted and no worker is idle, another worker is started, up to a generous cap.
/// Workers are never joined: the process ends through exit paths that do not wait for
/// background work, and a worker blocked in a dialog must not hold the exit up.
class TaskPool {
public:
    /// The process-wide pool.
    [[nodiscard]] static TaskPool& shared();

    /// Called with the error a task ended with when it threw.
    using FailureReport = std::move_only_function<void(const Error&)>;

    /// Queues `task`; it runs on a worker thread. Whatever the task throws stops at the pool:
    /// `on_failure` (when given) gets it as an error value (`error_from_exception`), and
    /// otherwise one line on standard error says so. Either way the worker and the process go on.
    void post(std::move_only_function<void()> task, FailureReport on_failure = nullptr);

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

private:
    TaskPool() = default;
    ~TaskPool() = default;
};

}  // namespace zarn::platform
