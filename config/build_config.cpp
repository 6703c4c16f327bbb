/*
 * Assembles the configuration record from the build settings and serves the assets stored in it.
 * Assets stay Brotli-compressed in the record and are expanded anew for each request, so the
 * record itself is not changed by serving. The expansion function treats input as one complete
 * stream and reports truncated, trailing or corrupt data separately.
 */
#include "config/build_config.hpp"

#include <brotli/decode.h>

#include <boost/json/array.hpp>

#include "embedded/placeholder_page_br.hpp"
#include "embedded/window_icon_rgba.hpp"

namespace zarn::config {

const boost::json::object* BuildConfig::updater_settings() const {
    const auto* entry = service_settings.if_contains("updater");
    // An entry that is not an object gives nullptr just like a missing one. The pointer refers
    // into this record and must not outlive it.
    return entry != nullptr ? entry->if_object() : nullptr;
}

Result<BuildConfig> build_config(const BuildSettings& settings, std::string_view version_text) {
    // Parsing comes first, so a bad version text returns before any of the record is filled in.
    auto version = ZARN_TRY(parse_semver(version_text));
    BuildConfig config;
    config.product_name = "Zarn";
    config.version_text = std::string(version_text);
    config.version = std::move(version);
    config.identifier = std::string(settings.identifier);
    config.package_name = "zarn-desktop";
    config.description = "Zarn desktop client";
    config.authors = "Zarn";
    config.frontend_dist = "../dist";
    config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};

    boost::json::object updater;
    updater["endpoints"] = boost::json::array{boost::json::string(settings.update_endpoint)};
    updater["pubkey"] = boost::json::string(settings.updater_pubkey);
    // The key is written only when the setting is on; otherwise it is absent, not false.
    if (settings.insecure_update_transport) {
        updater["dangerousInsecureTransportProtocol"] = true;
    }
    config.service_settings["updater"] = std::move(updater);
    config.update_max_bytes = settings.update_max_bytes;

    config.assets.emplace("/index.html", Asset{embedded::placeholder_page_br::bytes, "text/html"});
    config.window_icon_rgba = embedded::window_icon_rgba::bytes;
    return config;
}

Result<std::string> brotli_expand(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return fail("could not start the Brotli decoder");
    }
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    // This starting value only gets the loop to run its first pass.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        const std::size_t used = out.size();
        // Output grows by 16384 bytes a pass and is then cut back to what was written. For 20000
        // bytes, the first pass fills 16384, the second grows the string to 32768 and trims the
        // unused 12768. The write pointer is recomputed each time because resizing may move the
        // buffer.
        out.resize(used + 16384);
        std::size_t available_out = out.size() - used;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(out.size() - available_out);
    }
    const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    // The error code lives in the decoder state, so it is read before the state is destroyed.
    const char* reason = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    BrotliDecoderDestroyInstance(state);
    if (!ok) {
        // All input was supplied at once, so a request for more means the stream ends too early.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return fail("truncated Brotli data");
        }
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            return fail("trailing bytes after the Brotli data");
        }
        return fail(std::string("corrupt Brotli data: ") + (reason != nullptr ? reason : "unknown error"));
    }
    return out;
}

Result<ServedAsset> serve_asset(const BuildConfig& config, std::string_view path) {
    // The lookup is an exact match: "/" does not find "/index.html".
    const auto found = config.assets.find(path);
    if (found == config.assets.end()) {
        return fail("asset not found: " + std::string(path));
    }
    auto body = ZARN_TRY(brotli_expand(found->second.brotli));
    return ServedAsset{std::move(body), std::string(found->second.content_type)};
}

}  // namespace zarn::config
