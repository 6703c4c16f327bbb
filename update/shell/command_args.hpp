#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "bridge/args.hpp"
#include "update/http.hpp"
#include "update/update_record.hpp"
#include "update/updater.hpp"

namespace zarn::update {

/// The additions of `check`: `headers` ([name, value] string pairs, set by name), `timeout`
/// (milliseconds, u64), `proxy`, `target` (platform-key override) and `allowDowngrades` (true
/// selects the any-different-version rule). Each may be absent or null.
[[nodiscard]] Result<UpdaterOptions> read_check_arguments(const bridge::ArgumentReader& args);

/// What `download` and `download_and_install` are given besides the channel.
struct DownloadArguments {
    std::uint32_t rid = 0;
    std::uint32_t channel_id = 0;                      ///< `onEvent`
    std::optional<std::vector<Header>> headers;        ///< replaces the entry's headers
    std::optional<std::chrono::milliseconds> timeout;  ///< replaces the entry's time-out
};

/// Reads `rid` (u32, required), `onEvent` (channel, required), `headers` and `timeout`.
[[nodiscard]] Result<DownloadArguments> read_download_arguments(const bridge::ArgumentReader& args);

/// The copy of a record that one download uses: given headers replace the record's list
/// (appended in the order given), a given time-out replaces the record's.
[[nodiscard]] UpdateRecord apply_download_arguments(UpdateRecord record, const DownloadArguments& args);

struct InstallArguments {
    std::uint32_t update_rid = 0;  ///< `updateRid`
    std::uint32_t bytes_rid = 0;   ///< `bytesRid`
};

/// Reads `updateRid` and `bytesRid` (u32, both required).
[[nodiscard]] Result<InstallArguments> read_install_arguments(const bridge::ArgumentReader& args);

}  // namespace zarn::update
