#pragma once

#include <memory>

#include "base/error.hpp"
#include "bridge/service.hpp"
#include "config/build_config.hpp"
#include "update/settings.hpp"
#include "update/updater.hpp"

namespace zarn::update {

/// The update settings compiled into `config` (its "updater" entry).
[[nodiscard]] Result<UpdateSettings> compiled_update_settings(const config::BuildConfig& config);

/// Updater options that give a staged release this installation's identifier, kept in the
/// configuration directory of `config`'s application identifier and read when a feed stages.
[[nodiscard]] UpdaterOptions staged_rollout_options(const config::BuildConfig& config);

/// The "updater" service: `check`, `download`, `install` and `download_and_install` for
/// local content, each on the task pool. Offered updates and downloaded packages are kept in
/// a table per web view, under u32 ids valid only in the web view that made them; a web
/// view's table goes when the web view goes. None of the operations restarts the shell.
///
/// Building it has no effect outside it (`prepare_updater_process` does the process's part).
/// Initialising it fails with
/// "The configured updater endpoint must use a secure protocol like `https`." when an endpoint
/// is not https and insecure transport is not allowed.
[[nodiscard]] std::unique_ptr<bridge::Service> make_updater_service();

/// The updater service's table, read without making the service.
[[nodiscard]] bridge::ServiceTable updater_table();

/// The updater's part of the process start: captures APPIMAGE and sets the TLS certificate
/// variables for the updater's client. Once, while the process has one thread, before the
/// updater service runs.
void prepare_updater_process();

}  // namespace zarn::update
