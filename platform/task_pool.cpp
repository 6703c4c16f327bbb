#include "platform/task_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/contained.hpp"

namespace zarn::platform {

namespace {

constexpr unsigned k_max_workers = 64;

struct Job {
    std::move_only_function<void()> task;
    TaskPool::FailureReport on_failure;
};

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    unsigned workers = 0;
    unsigned idle = 0;
};

// Leaked on purpose: workers may still run while static destructors do.
State* g_state = nullptr;
std::once_flag g_state_once;

// Runs one job; an exception ends the job, never the worker or the process.
void run_contained(Job& job) noexcept {
    std::exception_ptr caught;
    try {
        job.task();
    } catch (...) {
        caught = std::current_exception();
    }
    if (!caught) {
        return;
    }
    if (!job.on_failure) {
        report_exception("background task", caught);
        return;
    }
    contained("reporting a failed background task", [&] { job.on_failure(error_from_exception(caught)); });
}

void worker(State& state) {
    pthread_setname_np(pthread_self(), "zarn-pool");
    std::unique_lock lock(state.mutex);
    for (;;) {
        ++state.idle;
        state.wake.wait(lock, [&] { return !state.queue.empty(); });
        --state.idle;
        Job job = std::move(state.queue.front());
        state.queue.pop_front();
        lock.unlock();
        run_contained(job);
        job = Job{};
        lock.lock();
    }
}

}  // namespace

TaskPool& TaskPool::shared() {
    static TaskPool* pool = new TaskPool();
    std::call_once(g_state_once, [] { g_state = new State(); });
    return *pool;
}

void TaskPool::post(std::move_only_function<void()> task, FailureReport on_failure) {
    State& state = *g_state;
    bool start_worker = false;
    {
        std::lock_guard lock(state.mutex);
        state.queue.push_back(Job{std::move(task), std::move(on_failure)});
        if (state.idle < state.queue.size() && state.workers < k_max_workers) {
            ++state.workers;
            start_worker = true;
        }
    }
    if (start_worker) {
        try {
            std::thread([&state] { worker(state); }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread now (a resource limit): the job waits for a worker that exists or for
            // the next post that can start one.
            const std::lock_guard lock(state.mutex);
            --state.workers;
        }
    }
    state.wake.notify_one();
}

}  // namespace zarn::platform
