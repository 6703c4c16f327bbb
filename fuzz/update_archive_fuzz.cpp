// The update package's tar reader. Any bytes are read or refused without a crash, a leak or
// unbounded work; a chosen entry has the AppImage extension and a name that stays inside the
// directory it would be unpacked in, and a refusal says why. The input is read once as it is
// and once as the payload of a gzip member, so the tar reader itself is reached often.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "update/tar_gz.hpp"

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, size) + 64);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    ZARN_FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END, "zlib compresses the input in one call");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void check(std::span<const std::uint8_t> archive) {
    std::uint64_t received = 0;
    const auto name = zarn::update::extract_first_appimage(archive, [&](std::span<const std::uint8_t> piece) {
        received += piece.size();
        return zarn::Result<void>();
    });
    if (!name) {
        ZARN_FUZZ_CHECK(!name.error().message.empty(), "a refusal says why");
        return;
    }
    ZARN_FUZZ_CHECK(name->ends_with(".AppImage"), "the chosen entry has the AppImage extension");
    ZARN_FUZZ_CHECK(!name->starts_with('/'), "the chosen entry's name is relative");
    ZARN_FUZZ_CHECK(name->find("/../") == std::string::npos && !name->starts_with("../"),
                    "the chosen entry's name does not climb out");
    ZARN_FUZZ_CHECK(received <= zarn::update::k_max_tar_entry_bytes, "no more than an entry may hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check({data, size});
    const auto wrapped = gzip(data, size);
    check(wrapped);
    return 0;
}
