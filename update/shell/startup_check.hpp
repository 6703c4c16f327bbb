#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "bridge/app_handle.hpp"
#include "platform/dialogs.hpp"
#include "update/update_record.hpp"
#include "update/updater.hpp"

namespace zarn::update {

/// The start-up update check, run once as a detached pool task by the set-up step. It builds
/// an updater from the compiled-in settings with no additions, checks the feed and, when a
/// newer version is offered, asks the user; on consent it downloads, verifies and installs the
/// package over the AppImage and restarts the application, after which the task never
/// resumes. No update and a failed check show and write nothing. It writes at most one line
/// to standard error ("updater not available: <text>" or "update install failed: <text>")
/// and never ends the process itself.
void check_for_update(bridge::AppHandle app);

/// The question put to the user: titled "Update available", the text
/// "Zarn <offered> is available (you're on <running>). Restart now to update?", the
/// information kind, and the buttons "Restart & Update" (accepting) and "Later".
[[nodiscard]] platform::MessageDialogRequest update_prompt(const UpdateRecord& record);

/// What the start-up check acts with. The shell fills it with the real updater, the blocking
/// message dialog, the application restart and standard error.
struct StartupCheckSteps {
    std::function<Result<Updater>()> build_updater;
    std::function<Result<std::optional<UpdateRecord>>(const Updater&)> check;
    /// Shows the question and blocks until it is answered; true only for the accepting button.
    std::function<bool(const platform::MessageDialogRequest&)> ask;
    std::function<Result<void>(const UpdateRecord&)> download_and_install;
    std::function<void()> restart;
    /// Writes one whole line (the newline included) to standard error.
    std::function<void(std::string_view line)> write_line;
};

/// The check's decisions in order, acting only through `steps`.
void run_startup_check(const StartupCheckSteps& steps);

}  // namespace zarn::update
