// The task pool's boundary: whatever a task throws stops there, is reported, and the pool and
// the process go on.
#include "platform/task_pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;

struct ThrowCase {
    const char* name;
    std::function<void()> task;
    const char* text;
};

const std::vector<ThrowCase>& throw_cases() {
    static const std::vector<ThrowCase> cases = {
        {"out of memory", [] { throw std::bad_alloc(); }, "There was not enough memory to finish the task."},
        {"standard exception", [] { throw std::runtime_error("disk on fire"); },
         "The task stopped on an unexpected error (disk on fire)."},
        {"anything else", [] { throw 42; }, "The task stopped on an unexpected error."},
    };
    return cases;
}

TEST(TaskPool, AThrowingTaskIsReportedAsAnErrorValue) {
    for (const auto& c : throw_cases()) {
        SCOPED_TRACE(c.name);
        std::promise<std::string> reported;
        auto future = reported.get_future();
        TaskPool::shared().post([&c] { c.task(); },
                                [&reported](const Error& error) { reported.set_value(error.message); });
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(future.get(), c.text);
    }
}

// Standard error into a file while it lives; `wait_for_line` reads what has come so far.
class StderrFile {
public:
    StderrFile() : m_file(std::tmpfile()), m_saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        std::fclose(m_file);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    // Everything written once a whole line is there (the worker writes after the task ended),
    // or what there is after a generous wait.
    std::string wait_for_line() const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::string text;
        do {
            text = contents();
            if (text.find('\n') != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return text;
    }

private:
    std::string contents() const {
        std::string text;
        char buffer[512];
        off_t offset = 0;
        ssize_t got = 0;
        while ((got = ::pread(::fileno(m_file), buffer, sizeof buffer, offset)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        return text;
    }

    std::FILE* m_file;
    int m_saved;
};

TEST(TaskPool, WithoutAReportOneLineGoesToStandardErrorAndThePoolGoesOn) {
    StderrFile output;
    TaskPool::shared().post([] { throw std::bad_alloc(); });
    EXPECT_EQ(output.wait_for_line(),
              "background task failed: There was not enough memory to finish the task.\n");
    // The pool runs the next tasks: the throw ended one task, not a worker or the process.
    for (int i = 0; i < 4; ++i) {
        std::promise<int> ran;
        auto future = ran.get_future();
        TaskPool::shared().post([&ran, i] { ran.set_value(i); });
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(future.get(), i);
    }
}

TEST(TaskPool, AReportThatThrowsStopsAtThePoolToo) {
    StderrFile output;
    TaskPool::shared().post([] { throw std::runtime_error("first"); },
                            [](const Error&) { throw std::runtime_error("second"); });
    EXPECT_EQ(
        output.wait_for_line(),
        "reporting a failed background task failed: The task stopped on an unexpected error (second).\n");
    std::promise<void> after;
    TaskPool::shared().post([&after] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace zarn::platform
