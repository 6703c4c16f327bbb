#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "update/update_record.hpp"

namespace zarn::update {

/// The page's description of an offered update, keys in this order: "rid", "currentVersion",
/// "version", "date" (RFC 3339, or null), "body" (or null), "rawJson". Fails with
/// "Failed to format date" when the publication time cannot be written back.
[[nodiscard]] Result<boost::json::object> update_description(std::uint32_t rid, const UpdateRecord& record);

/// {"event": "Started", "data": {"contentLength": <total or null>}}
[[nodiscard]] boost::json::object started_event(std::optional<std::uint64_t> content_length);
/// {"event": "Progress", "data": {"chunkLength": <bytes>}}
[[nodiscard]] boost::json::object progress_event(std::size_t chunk_length);
/// {"event": "Finished"}
[[nodiscard]] boost::json::object finished_event();

}  // namespace zarn::update
