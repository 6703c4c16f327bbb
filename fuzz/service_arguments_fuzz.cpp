// The argument forms of the page services (updater check, download and install; dialog kinds,
// buttons and chooser options) read through the argument reader: any JSON body gives their
// values or an error that says why, never a crash. The dialog path normaliser is idempotent.
// Input: a JSON body; its text is also taken as a path for the normaliser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_util.hpp"
#include "bridge/args.hpp"
#include "bridge/services/dialog_args.hpp"
#include "fuzz/check.hpp"
#include "update/shell/command_args.hpp"

namespace {

template <class T>
void check(const zarn::Result<T>& result) {
    if (!result) {
        ZARN_FUZZ_CHECK(!result.error().message.empty(), "a refusal says why");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zarn::fuzz::as_text(data, size);
    const std::string normal = zarn::bridge::services::normalise_path(text);
    ZARN_FUZZ_CHECK(zarn::bridge::services::normalise_path(normal) == normal,
                    "a normalised path stays as it is");

    auto json = zarn::parse_json(text);
    if (!json) {
        return 0;
    }
    const zarn::bridge::Body body = std::move(*json);
    const zarn::bridge::ArgumentReader reader("fuzz_command", body);

    check(zarn::update::read_check_arguments(reader));
    check(zarn::update::read_download_arguments(reader));
    check(zarn::update::read_install_arguments(reader));

    namespace services = zarn::bridge::services;
    check(reader.optional<services::KindArg>("kind"));
    check(reader.optional<services::ButtonsArg>("buttons"));
    check(reader.optional<services::OpenOptions>("options"));
    check(reader.optional<services::SaveOptions>("options"));
    return 0;
}
