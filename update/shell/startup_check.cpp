#include "update/shell/startup_check.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "update/shell/updater_service.hpp"

namespace zarn::update {

platform::MessageDialogRequest update_prompt(const UpdateRecord& record) {
    platform::MessageDialogRequest request;
    request.title = "Update available";
    request.message = fmt::format("Zarn {} is available (you're on {}). Restart now to update?",
                                  record.version, record.current_version);
    request.kind = platform::MessageKind::info;
    request.buttons.form = platform::ButtonForm::ok_cancel_custom;
    request.buttons.labels = {"Restart & Update", "Later"};
    return request;
}

void run_startup_check(const StartupCheckSteps& steps) {
    auto updater = steps.build_updater();
    if (!updater) {
        steps.write_line("updater not available: " + updater.error().message + "\n");
        return;
    }
    auto offered = steps.check(*updater);
    // A failed check is not the user's business: the next start tries again.
    if (!offered || !*offered) {
        return;
    }
    const UpdateRecord& record = **offered;
    if (!steps.ask(update_prompt(record))) {
        return;
    }
    if (auto installed = steps.download_and_install(record); !installed) {
        steps.write_line("update install failed: " + installed.error().message + "\n");
        return;
    }
    steps.restart();
}

void check_for_update(bridge::AppHandle app) {
    StartupCheckSteps steps;
    steps.build_updater = [&app]() -> Result<Updater> {
        auto settings = ZARN_TRY(compiled_update_settings(app.config()));
        return Updater::build(settings, app.config().version, staged_rollout_options(app.config()));
    };
    steps.check = [](const Updater& updater) { return updater.check(); };
    steps.ask = [](const platform::MessageDialogRequest& request) { return platform::ask_yes_no(request); };
    steps.download_and_install = [](const UpdateRecord& record) {
        // No progress is shown for the start-up update: both callbacks do nothing.
        return download_and_install(
            record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    };
    steps.restart = [&app] {
        app.restart();
        // The process ends with the event loop and starts the new program; this task has
        // nothing left to do and must not run on into code that assumes the old version.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    };
    steps.write_line = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    run_startup_check(steps);
}

}  // namespace zarn::update
