#include "update/shell/updater_service.hpp"

#include <glib-object.h>

#include <array>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/channel.hpp"
#include "bridge/invocation.hpp"
#include "update/installation_id.hpp"
#include "update/package_install.hpp"
#include "update/shell/command_args.hpp"
#include "update/shell/resource_table.hpp"
#include "update/shell/update_json.hpp"
#include "update/updater.hpp"

namespace zarn::update {
namespace {

constexpr const char* k_table_key = "zarn-updater-resources";

void drop_table(gpointer data) {
    delete static_cast<std::shared_ptr<ResourceTable>*>(data);
}

// A chunk callback that turns the download's progress into the page's events: Started
// before the first chunk's Progress, then one Progress per chunk.
class ProgressEvents {
public:
    explicit ProgressEvents(bridge::Channel channel) : m_channel(std::move(channel)) {}

    void chunk(std::size_t length, std::optional<std::uint64_t> total) {
        if (!m_started) {
            m_started = true;
            m_channel.send(started_event(total));
        }
        m_channel.send(progress_event(length));
    }
    void finished() { m_channel.send(finished_event()); }

private:
    bridge::Channel m_channel;
    bool m_started = false;
};

struct Downloaded {
    UpdateRecord record;  ///< the entry's copy, with the call's headers and time-out
    std::vector<std::uint8_t> bytes;
};

// The package of entry `args.rid`, downloaded and verified with the page's events. The channel
// is dropped (and its end marker sent) before this returns, so the page has every event before
// the answer.
Result<Downloaded> download_entry(const ResourceTable& table, const DownloadArguments& args,
                                  bridge::Channel channel) {
    Downloaded out{apply_download_arguments(ZARN_TRY(table.update(args.rid)), args), {}};
    ProgressEvents events(std::move(channel));
    out.bytes = ZARN_TRY(download(
        out.record,
        [&events](std::size_t length, std::optional<std::uint64_t> total) { events.chunk(length, total); },
        [&events] { events.finished(); }));
    return out;
}

// check: the updater built from the settings and the page's additions, asked once; an
// offered update becomes a new entry and the answer is its description.
Result<boost::json::value> check_feed(ResourceTable& table, const UpdateSettings& settings,
                                      const SemVer& version, const UpdaterOptions& options) {
    auto updater = ZARN_TRY(Updater::build(settings, version, options));
    const auto offered = ZARN_TRY(updater.check());
    if (!offered) {
        return boost::json::value(nullptr);
    }
    const std::uint32_t rid = table.add_update(*offered);
    auto description = update_description(rid, *offered);
    if (!description) {
        table.close(rid);
        return std::unexpected(std::move(description.error()));
    }
    return boost::json::value(std::move(*description));
}

// install: the package entry put in place at the update entry's installation path; only a
// package that is in place is used up.
Result<boost::json::value> install_entry(ResourceTable& table, const InstallArguments& args) {
    const auto record = ZARN_TRY(table.update(args.update_rid));
    const auto bytes = ZARN_TRY(table.package(args.bytes_rid));
    ZARN_TRY(install_package(record.installation_path, *bytes));
    table.close(args.bytes_rid);
    return boost::json::value(nullptr);
}

class UpdaterService final : public bridge::Service {
public:
    static constexpr std::string_view k_name = "updater";

    [[nodiscard]] std::string_view name() const override { return k_name; }

    [[nodiscard]] Result<void> initialize(bridge::AppHandle& app) override {
        auto settings = ZARN_TRY(compiled_update_settings(app.config()));
        ZARN_TRY(check_endpoints_secure(settings));
        m_settings = std::move(settings);
        m_version = app.config().version;
        m_rollout = staged_rollout_options(app.config());
        return {};
    }

    [[nodiscard]] std::vector<bridge::Operation> operations() override {
        return bridge::bind_operations(*this, rows());
    }

    // Each reads its arguments and the calling web view's table on the main thread, then
    // works on the pool.
    [[nodiscard]] static std::span<const bridge::OperationRow<UpdaterService>> rows() {
        using config::Callers;
        static constexpr std::array rows{
            bridge::pool_row("check", Callers::local, &UpdaterService::check),
            bridge::pool_row("download", Callers::local, &UpdaterService::download_only),
            bridge::pool_row("download_and_install", Callers::local, &UpdaterService::download_then_install),
            bridge::pool_row("install", Callers::local, &UpdaterService::install),
        };
        return rows;
    }

private:
    bridge::PoolWork check(bridge::Invocation& invocation) {
        auto options = read_check_arguments(invocation.args());
        if (!options) {
            invocation.reply.error(options.error().message);
            return {};
        }
        options->installation_id = m_rollout.installation_id;
        return [table = table_for(invocation.caller), settings = m_settings, version = m_version,
                options = std::move(*options)](bridge::Invocation& call) {
            call.finish(check_feed(*table, settings, version, options));
        };
    }

    // download and download_and_install: the entry's package fetched with progress events on
    // the page's channel, then handed to `then` on the same pool task.
    using AfterDownload = std::function<Result<boost::json::value>(ResourceTable&, Downloaded&&)>;

    bridge::PoolWork start_download(bridge::Invocation& invocation, AfterDownload then) {
        auto args = read_download_arguments(invocation.args());
        if (!args) {
            invocation.reply.error(args.error().message);
            return {};
        }
        bridge::Channel channel(args->channel_id, invocation.caller.scripts);
        return [table = table_for(invocation.caller), args = *args, channel = std::move(channel),
                then = std::move(then)](bridge::Invocation& call) mutable {
            auto downloaded = download_entry(*table, args, std::move(channel));
            if (!downloaded) {
                call.reply.error(downloaded.error().message);
                return;
            }
            call.finish(then(*table, std::move(*downloaded)));
        };
    }

    bridge::PoolWork download_only(bridge::Invocation& invocation) {
        return start_download(
            invocation, [](ResourceTable& table, Downloaded&& downloaded) -> Result<boost::json::value> {
                return boost::json::value(table.add_package(
                    std::make_shared<const std::vector<std::uint8_t>>(std::move(downloaded.bytes))));
            });
    }

    bridge::PoolWork download_then_install(bridge::Invocation& invocation) {
        return start_download(
            invocation, [](ResourceTable&, Downloaded&& downloaded) -> Result<boost::json::value> {
                ZARN_TRY(install_package(downloaded.record.installation_path, downloaded.bytes));
                return boost::json::value(nullptr);
            });
    }

    bridge::PoolWork install(bridge::Invocation& invocation) {
        auto args = read_install_arguments(invocation.args());
        if (!args) {
            invocation.reply.error(args.error().message);
            return {};
        }
        return [table = table_for(invocation.caller), args = *args](bridge::Invocation& call) {
            call.finish(install_entry(*table, args));
        };
    }

    // The calling web view's table, made on first use and dropped with the web view. Main
    // thread: the web view is only touched here, the pool gets the shared table.
    std::shared_ptr<ResourceTable> table_for(const bridge::Caller& caller) {
        if (caller.web_view == nullptr) {
            // A caller without a web view (a test harness) gets a table per label.
            const std::lock_guard lock(m_detached_lock);
            auto& table = m_detached[caller.webview_label];
            if (!table) {
                table = std::make_shared<ResourceTable>();
            }
            return table;
        }
        auto* object = reinterpret_cast<GObject*>(caller.web_view);
        if (auto* held =
                static_cast<std::shared_ptr<ResourceTable>*>(g_object_get_data(object, k_table_key))) {
            return *held;
        }
        auto* held = new std::shared_ptr<ResourceTable>(std::make_shared<ResourceTable>());
        g_object_set_data_full(object, k_table_key, held, drop_table);
        return *held;
    }

    UpdateSettings m_settings;
    SemVer m_version;
    UpdaterOptions m_rollout;
    std::mutex m_detached_lock;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> m_detached;
};

}  // namespace

Result<UpdateSettings> compiled_update_settings(const config::BuildConfig& config) {
    const boost::json::object* entry = config.updater_settings();
    auto settings = parse_update_settings(entry != nullptr ? boost::json::value(*entry)
                                                           : boost::json::value(boost::json::object()));
    if (settings) {
        settings->max_package_bytes = config.update_max_bytes;
    }
    return settings;
}

UpdaterOptions staged_rollout_options(const config::BuildConfig& config) {
    UpdaterOptions options;
    options.installation_id = [identifier = config.identifier] { return installation_id(identifier); };
    return options;
}

std::unique_ptr<bridge::Service> make_updater_service() {
    return std::make_unique<UpdaterService>();
}

bridge::ServiceTable updater_table() {
    return {UpdaterService::k_name, bridge::row_grants(UpdaterService::k_name, UpdaterService::rows()),
            std::nullopt};
}

void prepare_updater_process() {
    capture_appimage_path();
}

}  // namespace zarn::update
