/*
 * Turns the page's JSON arguments for the updater commands into typed values before the pool work
 * starts. The check and download readers share read_headers and read_timeout, which give an empty
 * optional for an argument that was not given, so a caller can tell that from a given one. The
 * first argument that fails ends the reading with its error. apply_download_arguments later merges
 * a download's arguments into its own copy of the record.
 */
#include "update/shell/command_args.hpp"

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
    auto value = ZARN_TRY(args.optional<boost::json::value>("headers"));
    if (!value) {
        return std::optional<std::vector<Header>>();
    }
    const auto* pairs = value->if_array();
    if (pairs == nullptr) {
        return std::unexpected(invalid_args(args, "headers", json_type_mismatch(*value, "a sequence")));
    }
    // An empty array ends as a present but empty list, so a download given [] clears the record's
    // headers, while an absent argument keeps them.
    std::vector<Header> headers;
    for (const auto& pair : *pairs) {
        const auto* items = pair.if_array();
        if (items == nullptr) {
            return std::unexpected(
                invalid_args(args, "headers", json_type_mismatch(pair, "a tuple of size 2")));
        }
        // Has to come before items 0 and 1 are read below: a pair of any other length is refused
        // here.
        if (items->size() != 2) {
            return std::unexpected(
                invalid_args(args, "headers",
                             fmt::format("invalid length {}, expected a tuple of size 2", items->size())));
        }
        for (const auto& item : *items) {
            if (!item.is_string()) {
                return std::unexpected(invalid_args(args, "headers", json_type_mismatch(item, "a string")));
            }
        }
        std::string name((*items)[0].get_string());
        std::string text((*items)[1].get_string());
        // The probe starts empty for each pair and is thrown away, as only the success of
        // set_header matters. The pair itself is appended, so two pairs with the same name both
        // stay, in order.
        std::vector<Header> probe;
        ZARN_TRY(set_header(probe, name, text));
        headers.emplace_back(std::move(name), std::move(text));
    }
    return std::optional<std::vector<Header>>(std::move(headers));
}

Result<std::optional<std::chrono::milliseconds>> read_timeout(const bridge::ArgumentReader& args) {
    auto value = ZARN_TRY(args.optional<std::uint64_t>("timeout"));
    if (!value) {
        return std::optional<std::chrono::milliseconds>();
    }
    // A time-out beyond what a duration can hold means "practically never".
    using Rep = std::chrono::milliseconds::rep;
    // The cap is applied while the value is still unsigned. With a 64-bit rep, 2^63 becomes 2^63 -
    // 1; cast directly, it would turn negative. 5000 passes unchanged, and so does 0.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    return std::optional<std::chrono::milliseconds>(
        std::chrono::milliseconds(static_cast<Rep>(std::min(*value, max))));
}

}  // namespace

Result<UpdaterOptions> read_check_arguments(const bridge::ArgumentReader& args) {
    UpdaterOptions options;
    auto headers = ZARN_TRY(read_headers(args));
    if (headers) {
        options.headers = std::move(*headers);
    }
    options.timeout = ZARN_TRY(read_timeout(args));
    options.proxy = ZARN_TRY(args.optional<std::string>("proxy"));
    options.platform_override = ZARN_TRY(args.optional<std::string>("target"));
    auto downgrades = ZARN_TRY(args.optional<bool>("allowDowngrades"));
    options.version_rule = downgrades.value_or(false) ? VersionRule::any_different : VersionRule::newer_only;
    return options;
}

Result<DownloadArguments> read_download_arguments(const bridge::ArgumentReader& args) {
    DownloadArguments out;
    out.rid = ZARN_TRY(args.required<std::uint32_t>("rid"));
    out.channel_id = ZARN_TRY(args.required_channel_id("onEvent"));
    out.headers = ZARN_TRY(read_headers(args));
    out.timeout = ZARN_TRY(read_timeout(args));
    return out;
}

UpdateRecord apply_download_arguments(UpdateRecord record, const DownloadArguments& args) {
    if (args.headers) {
        record.request.headers = *args.headers;
    }
    // A time-out of 0 counts as given and replaces the record's, since only presence is tested.
    if (args.timeout) {
        record.request.timeout = args.timeout;
    }
    return record;
}

Result<InstallArguments> read_install_arguments(const bridge::ArgumentReader& args) {
    auto update_rid = ZARN_TRY(args.required<std::uint32_t>("updateRid"));
    auto bytes_rid = ZARN_TRY(args.required<std::uint32_t>("bytesRid"));
    return InstallArguments{update_rid, bytes_rid};
}

}  // namespace zarn::update
