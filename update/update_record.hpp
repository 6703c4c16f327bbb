#pragma once

#include <boost/json/value.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "base/rfc3339.hpp"
#include "update/http.hpp"
#include "update/settings.hpp"

namespace zarn::update {

/// What a download needs besides the URL: the client settings the check used, and the
/// settings that hold the public key.
struct RequestSettings {
    std::vector<Header> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool no_proxy = false;
    UpdateSettings settings;
};

/// An update offered by a feed check. Owned by whoever asked for the check; copy it to
/// change the request settings for one download.
struct UpdateRecord {
    std::string current_version;      ///< the running version as text
    std::string version;              ///< the offered version, in normal form
    std::optional<DateTime> date;     ///< "pub_date"
    std::optional<std::string> body;  ///< "notes"
    std::string download_url;
    std::string signature;        ///< Base64 minisign signature text for the package
    boost::json::value raw_json;  ///< the whole feed document as received
    RequestSettings request;
    std::filesystem::path installation_path;
};

}  // namespace zarn::update
