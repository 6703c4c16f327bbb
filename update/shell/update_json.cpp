/*
 * Builds the JSON objects the page receives: the answer to a check that found an update, and the
 * events sent on a download's channel. Each function makes a new object and keeps no state, so the
 * order of events is up to the caller.
 */
#include "update/shell/update_json.hpp"

#include "base/rfc3339.hpp"

namespace zarn::update {

Result<boost::json::object> update_description(std::uint32_t rid, const UpdateRecord& record) {
    boost::json::object out;
    out["rid"] = rid;
    out["currentVersion"] = record.current_version;
    out["version"] = record.version;
    if (record.date) {
        // On failure the partly filled object is dropped; check_feed then closes the id it had
        // already given the record.
        auto text = format_rfc3339(*record.date);
        if (!text) {
            return fail("Failed to format date");
        }
        out["date"] = *text;
    } else {
        out["date"] = nullptr;
    }
    if (record.body) {
        out["body"] = *record.body;
    } else {
        // Written as null, not left out, so a successful description has the same six keys for
        // each record.
        out["body"] = nullptr;
    }
    out["rawJson"] = record.raw_json;
    return out;
}

boost::json::object started_event(std::optional<std::uint64_t> content_length) {
    boost::json::object data;
    if (content_length) {
        data["contentLength"] = *content_length;
    } else {
        data["contentLength"] = nullptr;
    }
    boost::json::object out;
    out["event"] = "Started";
    out["data"] = std::move(data);
    return out;
}

boost::json::object progress_event(std::size_t chunk_length) {
    boost::json::object data;
    data["chunkLength"] = static_cast<std::uint64_t>(chunk_length);
    boost::json::object out;
    out["event"] = "Progress";
    out["data"] = std::move(data);
    return out;
}

// Unlike the other two events, this one has no "data" key.
boost::json::object finished_event() {
    boost::json::object out;
    out["event"] = "Finished";
    return out;
}

}  // namespace zarn::update
