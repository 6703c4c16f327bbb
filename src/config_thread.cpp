/*
 * Runs a callable on a new POSIX thread while the caller blocks in the join, with the callable and
 * its result sharing one job on the caller's stack.
 */
#include "src/config_thread.hpp"

#include <pthread.h>

#include <optional>

#include "base/panic.hpp"

namespace zarn::shell {
namespace {

struct Job {
    std::function<Result<config::BuildConfig>()> builder;
    std::optional<Result<config::BuildConfig>> result;
};

void* run_job(void* data) {
    pthread_setname_np(pthread_self(), "zarn-config");
    auto* job = static_cast<Job*>(data);
    // Until the builder returns, `result` stays empty; the caller reports that state as "no
    // result".
    job->result.emplace(job->builder());
    return nullptr;
}

}  // namespace

config::BuildConfig build_on_config_thread(std::function<Result<config::BuildConfig>()> builder) {
    Job job{std::move(builder), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, k_config_thread_stack);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attributes, run_job, &job);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        panic("unable to create thread with 8MiB stack: " + errno_text(rc));
    }
    // The join must precede any look at `job.result`: it orders the thread's write before the read
    // and keeps `job` in scope while the thread still uses it.
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        const std::string reason = job.result ? job.result->error().message : "no result";
        panic("building the generated configuration panicked during creation: " + reason);
    }
    return std::move(**job.result);
}

}  // namespace zarn::shell
