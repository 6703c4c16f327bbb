/*
 * Turns the JSON arguments of the updater's check, download and install commands into typed
 * values, and lays a download's own settings over a stored update record. The check and download
 * readers share read_headers and read_timeout, so both treat these two keys alike. A reader stops
 * at its first bad argument and returns that error, so the order of the reads decides which
 * mistake is reported. Headers and time-out stay optional on the download path, because
 * apply_download_arguments must tell an absent value from a given one.
 */
#include "update/commands/command_args.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>

#include "base/json_util.hpp"

namespace zarn::update {
namespace {

Error invalid_args(const bridge::ArgumentReader& args, std::string_view key, std::string_view reason) {
    return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, args.handler(), reason)};
}

// `headers`: an array of [name, value] pairs of strings. Each name and value is checked the
// way the HTTP client will send it, so a bad header fails the command before any request.
Result<std::optional<std::vector<Header>>> read_headers(const bridge::ArgumentReader& args) {
    auto value = args.optional<boost::json::value>("headers");
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // An absent list is not the same as an empty one: `[]` comes back as a present, empty vector,
    // which makes apply_download_arguments drop the record's headers.
    if (!*value) {
        return std::optional<std::vector<Header>>();
    }
    const auto* pairs = (*value)->if_array();
    if (pairs == nullptr) {
        return std::unexpected(invalid_args(args, "headers", json_type_mismatch(**value, "a sequence")));
    }
    std::vector<Header> headers;
    for (const auto& pair : *pairs) {
        const auto* items = pair.if_array();
        if (items == nullptr) {
            return std::unexpected(
                invalid_args(args, "headers", json_type_mismatch(pair, "a tuple of size 2")));
        }
        if (items->size() != 2) {
            return std::unexpected(
                invalid_args(args, "headers",
                             fmt::format("invalid length {}, expected a tuple of size 2", items->size())));
        }
        // Both items are checked before either is read, as get_string requires a value that
        // already holds a string.
        for (const auto& item : *items) {
            if (!item.is_string()) {
                return std::unexpected(invalid_args(args, "headers", json_type_mismatch(item, "a string")));
            }
        }
        std::string name((*items)[0].get_string());
        std::string text((*items)[1].get_string());
        // The list is new for each pair, so set_header only validates here and its replacing of
        // equal names cannot touch the result: `A` and `a` both stay in `headers`, in the order
        // given.
        std::vector<Header> probe;
        if (auto ok = set_header(probe, name, text); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        headers.emplace_back(std::move(name), std::move(text));
    }
    return std::optional<std::vector<Header>>(std::move(headers));
}

Result<std::optional<std::chrono::milliseconds>> read_timeout(const bridge::ArgumentReader& args) {
    auto value = args.optional<std::uint64_t>("timeout");
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (!*value) {
        return std::optional<std::chrono::milliseconds>();
    }
    // A time-out beyond what a duration can hold means "practically never".
    using Rep = std::chrono::milliseconds::rep;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    // Without the cap the largest 64-bit value would turn into -1 ms, which http_get raises to 1
    // ms: the longest wait would become the shortest.
    return std::optional<std::chrono::milliseconds>(
        std::chrono::milliseconds(static_cast<Rep>(std::min(**value, max))));
}

}  // namespace

Result<UpdaterOptions> read_check_arguments(const bridge::ArgumentReader& args) {
    UpdaterOptions options;
    auto headers = read_headers(args);
    if (!headers) {
        return std::unexpected(std::move(headers.error()));
    }
    // Without a list the default headers of UpdaterOptions stay; the time-out, proxy and target
    // below are assigned even when absent.
    if (*headers) {
        options.headers = std::move(**headers);
    }
    auto timeout = read_timeout(args);
    if (!timeout) {
        return std::unexpected(std::move(timeout.error()));
    }
    options.timeout = *timeout;
    auto proxy = args.optional<std::string>("proxy");
    if (!proxy) {
        return std::unexpected(std::move(proxy.error()));
    }
    options.proxy = std::move(*proxy);
    auto target = args.optional<std::string>("target");
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    options.platform_override = std::move(*target);
    auto downgrades = args.optional<bool>("allowDowngrades");
    if (!downgrades) {
        return std::unexpected(std::move(downgrades.error()));
    }
    options.version_rule = downgrades->value_or(false) ? VersionRule::any_different : VersionRule::newer_only;
    return options;
}

Result<DownloadArguments> read_download_arguments(const bridge::ArgumentReader& args) {
    DownloadArguments out;
    auto rid = args.required<std::uint32_t>("rid");
    if (!rid) {
        return std::unexpected(std::move(rid.error()));
    }
    out.rid = *rid;
    auto channel = args.required_channel_id("onEvent");
    if (!channel) {
        return std::unexpected(std::move(channel.error()));
    }
    out.channel_id = *channel;
    auto headers = read_headers(args);
    if (!headers) {
        return std::unexpected(std::move(headers.error()));
    }
    out.headers = std::move(*headers);
    auto timeout = read_timeout(args);
    if (!timeout) {
        return std::unexpected(std::move(timeout.error()));
    }
    out.timeout = *timeout;
    return out;
}

// Works on its own copy of the record and returns it. A given header list replaces the record's
// list as a whole, without merging: a record with `Accept` and `X-A` and arguments with only `X-B`
// end up with `X-B` alone.
UpdateRecord apply_download_arguments(UpdateRecord record, const DownloadArguments& args) {
    if (args.headers) {
        record.request.headers = *args.headers;
    }
    if (args.timeout) {
        record.request.timeout = args.timeout;
    }
    return record;
}

// Only the numbers are read; nothing they refer to is looked up here, so an unknown one passes
// this step.
Result<InstallArguments> read_install_arguments(const bridge::ArgumentReader& args) {
    auto update_rid = args.required<std::uint32_t>("updateRid");
    if (!update_rid) {
        return std::unexpected(std::move(update_rid.error()));
    }
    auto bytes_rid = args.required<std::uint32_t>("bytesRid");
    if (!bytes_rid) {
        return std::unexpected(std::move(bytes_rid.error()));
    }
    return InstallArguments{*update_rid, *bytes_rid};
}

}  // namespace zarn::update
