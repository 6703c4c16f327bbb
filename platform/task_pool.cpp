#include "platform/task_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zarn::platform {

namespace {

constexpr unsigned k_max_workers = 64;

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> queue;
    unsigned workers = 0;
    unsigned idle = 0;
};

// Leaked on purpose: workers may still run while static destructors do.
State* g_state = nullptr;
std::once_flag g_state_once;

void worker(State& state) {
    pthread_setname_np(pthread_self(), "zarn-pool");
    std::unique_lock lock(state.mutex);
    for (;;) {
        ++state.idle;
        state.wake.wait(lock, [&] { return !state.queue.empty(); });
        --state.idle;
        auto task = std::move(state.queue.front());
        state.queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace

TaskPool& TaskPool::shared() {
    static TaskPool* pool = new TaskPool();
    std::call_once(g_state_once, [] { g_state = new State(); });
    return *pool;
}

void TaskPool::post(std::move_only_function<void()> task) {
    State& state = *g_state;
    bool start_worker = false;
    {
        std::lock_guard lock(state.mutex);
        state.queue.push_back(std::move(task));
        if (state.idle < state.queue.size() && state.workers < k_max_workers) {
            ++state.workers;
            start_worker = true;
        }
    }
    if (start_worker) {
        std::thread([&state] { worker(state); }).detach();
    } else {
        state.wake.notify_one();
    }
}

}  // namespace zarn::platform
