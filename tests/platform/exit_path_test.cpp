// The application's exit path on the real toolkit: each case runs a whole event loop in a
// child process and checks how that process ends. Needs a display (CTest runs under xvfb-run).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/shortcuts.hpp"
#include "platform/application.hpp"
#include "platform/task_pool.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

// Runs `on_ready` inside a fresh application's loop; never returns.
[[noreturn]] void run_app(std::function<void(Application&)> on_ready) {
    auto app = Application::create({"Zarn", "0.2.6", "exit.test.desktop"});
    if (!app) {
        std::fprintf(stderr, "no application: %s\n", app.error().message.c_str());
        std::_Exit(3);
    }
    (*app)->on_exit([](int code) { std::fprintf(stderr, "exit hook saw %d\n", code); });
    (*app)->run(std::move(on_ready));
}

// The new copy runs detached: waits up to two seconds for it to have written `file`.
std::string wait_for_text(const fs::path& file) {
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

class ExitPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        }
        // Each child re-runs the test binary, so no GTK state is shared with a parent.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Named after the test, not the process: the re-run child must find the same files.
        m_dir = fs::temp_directory_path() /
                (std::string("zarn-exit-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(ExitPath, ExitWithACodeRunsTheExitHooksThenEndsWithThatCode) {
    EXPECT_EXIT(run_app([](Application& app) { app.exit(7); }), ::testing::ExitedWithCode(7),
                "exit hook saw 7\n");
}

TEST_F(ExitPath, ExitFromAPoolThreadIsHandedToTheLoop) {
    EXPECT_EXIT(run_app([](Application& app) { TaskPool::shared().post([&app] { app.exit(5); }); }),
                ::testing::ExitedWithCode(5), "exit hook saw 5\n");
}

TEST_F(ExitPath, ClosingTheLastWindowEndsWith0) {
    EXPECT_EXIT(run_app([](Application& app) {
                    WindowOptions options;
                    options.label = "main";
                    auto window = app.create_window(std::move(options));
                    if (!window) {
                        std::_Exit(4);
                    }
                    (*window)->close();
                }),
                ::testing::ExitedWithCode(0), "exit hook saw 0\n");
}

// Standard error that holds the exit hook's line and no critical warning. The toolkit may add
// warnings of its own (an absent accessibility bus), so the rest is not compared.
class ExitsWithoutCriticals : public ::testing::MatcherInterface<const std::string&> {
public:
    bool MatchAndExplain(const std::string& text,
                         ::testing::MatchResultListener* /*listener*/) const override {
        return text.find("exit hook saw 0\n") != std::string::npos &&
               text.find("CRITICAL") == std::string::npos;
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "holds \"exit hook saw 0\" and no critical warning";
    }
};

TEST_F(ExitPath, EndingTheLoopWithTheWindowOpenTakesItDownQuietly) {
    // An exit or a restart ends the loop with the window still up; the window and its view
    // are taken down after that, and what the view let go of first must not be touched.
    EXPECT_EXIT(run_app([](Application& app) {
                    app.on_web_view_created([](WebView& view) { desktop::attach_shortcuts(view); });
                    WindowOptions options;
                    options.label = "main";
                    if (!app.create_window(std::move(options))) {
                        std::_Exit(4);
                    }
                    app.exit(0);
                }),
                ::testing::ExitedWithCode(0), ::testing::MakeMatcher(new ExitsWithoutCriticals));
}

TEST_F(ExitPath, ExitRequestAfterTheLoopIsGoneEndsTheProcessDirectly) {
    // An exit hook runs after the loop has ended: its own exit request cannot reach the loop
    // any more, so the requester ends the process with its code.
    EXPECT_EXIT(run_app([](Application& app) {
                    app.on_exit([&app](int) { app.exit(9); });
                    app.exit(2);
                }),
                ::testing::ExitedWithCode(9), "exit hook saw 2\n");
}

pthread_t g_main_thread{};

TEST_F(ExitPath, ExitFromAPoolThreadAfterTheLoopIsGoneLeavesTheEndToTheMainThread) {
    // While the main thread runs the exit hooks, a pool thread asks to exit. Two threads
    // ending the process at once would be undefined behaviour: the request sets the status
    // and returns, and the main thread alone ends the process, with that status.
    EXPECT_EXIT(
        run_app([](Application& app) {
            g_main_thread = pthread_self();
            std::at_quick_exit([] {
                const bool main = pthread_equal(pthread_self(), g_main_thread) != 0;
                std::fprintf(stderr, "ended on the %s thread\n", main ? "main" : "pool");
            });
            app.on_exit([&app](int) {
                auto returned = std::make_shared<std::atomic<bool>>(false);
                TaskPool::shared().post([&app, returned] {
                    app.exit(6);
                    returned->store(true);
                });
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!returned->load() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::fprintf(stderr, "the request %s\n", returned->load() ? "returned" : "never returned");
            });
            app.exit(2);
        }),
        ::testing::ExitedWithCode(6), "exit hook saw 2\nthe request returned\nended on the main thread\n");
}

std::atomic<bool> g_torn_down{false};

TEST_F(ExitPath, TheEndRunsNoLibraryTeardownUnderAPoolTaskStillRunning) {
    // Workers are not joined, so one may still be inside a library as the process ends. The
    // atexit handler stands in for a library's teardown (OpenSSL frees its locks so, while the
    // update check may be starting it up): run, it would be seen by the task, which then
    // ends the process with 9, as a crash would.
    EXPECT_EXIT(run_app([](Application& app) {
                    std::atexit([] {
                        g_torn_down.store(true);
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    });
                    auto running = std::make_shared<std::atomic<bool>>(false);
                    TaskPool::shared().post([running] {
                        running->store(true);
                        while (!g_torn_down.load()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        std::fputs("torn down under the task\n", stderr);
                        std::_Exit(9);
                    });
                    while (!running->load()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    app.exit(0);
                }),
                ::testing::ExitedWithCode(0), "exit hook saw 0\n");
}

TEST_F(ExitPath, RestartStartsTheAppimageWithTheSameArgumentsAndEndsWith0) {
    const auto script = m_dir / "new-copy";
    const auto record = m_dir / "restarted.txt";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"APPIMAGE=$APPIMAGE\" > '" << record.string()
            << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("APPIMAGE", script.c_str(), 1);
    EXPECT_EXIT(run_app([](Application& app) { app.restart(); }), ::testing::ExitedWithCode(0),
                "exit hook saw 0\n");
    ::unsetenv("APPIMAGE");
    const std::string text = wait_for_text(record);
    // The child that restarted was this test binary re-run for the death test: the new copy
    // gets exactly its arguments.
    ASSERT_FALSE(text.empty()) << "the new copy never ran";
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, script.string());
    EXPECT_NE(text.find("--gtest_filter=ExitPath.RestartStartsTheAppimageWithTheSameArgumentsAndEndsWith0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("APPIMAGE=" + script.string()), std::string::npos) << text;
}

TEST_F(ExitPath, RestartStartsTheProgramResolvedAtStartUp) {
    // What APPIMAGE says later (or what /proc/self/exe would name after an update) does not
    // change what the restart starts: the program resolved when the application was made.
    const auto script = m_dir / "new-copy";
    const auto record = m_dir / "restarted.txt";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho resolved at start-up >> '" << record.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("APPIMAGE", script.c_str(), 1);
    const std::string later = (m_dir / "set-later").string();
    EXPECT_EXIT(run_app([&later](Application& app) {
                    ::setenv("APPIMAGE", later.c_str(), 1);
                    app.restart();
                }),
                ::testing::ExitedWithCode(0), "exit hook saw 0\n");
    ::unsetenv("APPIMAGE");
    EXPECT_EQ(wait_for_text(record), "resolved at start-up\n");
}

TEST(RestartProgram, IsAppimageElseTheExecutablesRealPath) {
    const auto own = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(resolve_restart_program("/opt/Zarn.AppImage"), "/opt/Zarn.AppImage");
    EXPECT_EQ(resolve_restart_program(nullptr), own);
    EXPECT_EQ(resolve_restart_program(""), own);
    EXPECT_NE(resolve_restart_program(nullptr), "/proc/self/exe");
}

TEST_F(ExitPath, RestartAfterTheLoopIsGoneStillStartsTheNewCopy) {
    // An update that finishes installing while the window is closing asks for its restart
    // after the loop has ended: the new copy must still start, and the process ends with 0.
    const auto script = m_dir / "new-copy";
    const auto record = m_dir / "restarted.txt";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho started >> '" << record.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("APPIMAGE", script.c_str(), 1);
    EXPECT_EXIT(run_app([](Application& app) {
                    app.on_exit([&app](int) { app.restart(); });
                    app.exit(3);
                }),
                ::testing::ExitedWithCode(0), "exit hook saw 3\n");
    ::unsetenv("APPIMAGE");
    const std::string text = wait_for_text(record);
    EXPECT_EQ(text, "started\n") << "the new copy must start exactly once";
}

TEST_F(ExitPath, StopSignalsEndTheLoopThroughTheExitHooksWith0) {
    for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(stop_signal);
        EXPECT_EXIT(run_app([stop_signal](Application&) { ::kill(::getpid(), stop_signal); }),
                    ::testing::ExitedWithCode(0), "exit hook saw 0\n");
    }
}

// Standard error that holds the exit hook's line and no word of a restart. The toolkit may
// add warnings of its own (an absent accessibility bus), so the rest is not compared.
class SaysNothingOfARestart : public ::testing::MatcherInterface<const std::string&> {
public:
    bool MatchAndExplain(const std::string& text,
                         ::testing::MatchResultListener* /*listener*/) const override {
        return text.find("exit hook saw 0\n") != std::string::npos &&
               text.find("restart") == std::string::npos;
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "holds \"exit hook saw 0\" and nothing about a restart";
    }
};

TEST_F(ExitPath, RestartThatCannotStartStillEndsWith0AndSaysNothing) {
    ::setenv("APPIMAGE", (m_dir / "missing").c_str(), 1);
    // The failure is not reported to the user.
    EXPECT_EXIT(run_app([](Application& app) { app.restart(); }), ::testing::ExitedWithCode(0),
                ::testing::MakeMatcher(new SaysNothingOfARestart));
    ::unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace zarn::platform
