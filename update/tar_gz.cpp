// A small reader of gzip-compressed tar archives, for the one thing an update package needs:
// the first AppImage entry. zlib inflates; the tar headers are read here.
#include "update/tar_gz.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::update {
namespace {

constexpr std::size_t k_block = 512;
constexpr std::size_t k_window = std::size_t{256} * 1024;

std::unexpected<Error> damaged(std::string_view why) {
    return fail("the update archive is damaged: " + std::string(why));
}

// The decompressed bytes of `archive`, delivered in exact amounts. Concatenated gzip members
// read as one stream, as gzip itself reads them; bytes after the last member are ignored.
class Inflater {
public:
    explicit Inflater(std::span<const std::uint8_t> archive) : m_input(archive), m_output(k_window) {
        m_ok = inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK;
        m_stream.next_in = const_cast<Bytef*>(m_input.data());
        m_stream.avail_in = static_cast<uInt>(std::min<std::size_t>(m_input.size(), UINT_MAX));
        m_fed = m_stream.avail_in;
    }
    ~Inflater() {
        if (m_ok) {
            inflateEnd(&m_stream);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Up to `wanted` bytes (fewer only at the end of the stream) passed to `use` in pieces.
    template <class Use>
    Result<std::size_t> read(std::size_t wanted, Use&& use) {
        std::size_t delivered = 0;
        while (delivered < wanted) {
            if (m_start == m_end) {
                ZARN_TRY(fill());
                if (m_start == m_end) {
                    break;
                }
            }
            const std::size_t count = std::min(wanted - delivered, m_end - m_start);
            ZARN_TRY(use(std::span<const std::uint8_t>(m_output.data() + m_start, count)));
            m_start += count;
            delivered += count;
        }
        return delivered;
    }

    // Exactly `size` bytes into `out`, or fewer at the end of the stream (the count says).
    Result<std::size_t> read_into(std::span<std::uint8_t> out) {
        std::size_t at = 0;
        return read(out.size(), [&](std::span<const std::uint8_t> piece) -> Result<void> {
            std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
            at += piece.size();
            return {};
        });
    }

private:
    Result<void> fill() {
        if (!m_ok) {
            return fail("not enough memory to read the update archive");
        }
        m_start = m_end = 0;
        while (m_end == 0 && !m_finished) {
            if (m_stream.avail_in == 0 && m_fed < m_input.size()) {
                const std::size_t left = m_input.size() - m_fed;
                m_stream.next_in = const_cast<Bytef*>(m_input.data() + m_fed);
                m_stream.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
                m_fed += m_stream.avail_in;
            }
            m_stream.next_out = m_output.data();
            m_stream.avail_out = static_cast<uInt>(m_output.size());
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            m_end = m_output.size() - m_stream.avail_out;
            if (status == Z_STREAM_END) {
                // Another member may follow; anything else after the end is not gzip and is left.
                const std::size_t consumed = m_fed - m_stream.avail_in;
                if (m_input.size() - consumed >= 2 && m_input[consumed] == 0x1F &&
                    m_input[consumed + 1] == 0x8B) {
                    inflateReset(&m_stream);
                } else {
                    m_finished = true;
                }
            } else if (status == Z_BUF_ERROR && m_stream.avail_in == 0 && m_fed == m_input.size()) {
                if (m_end == 0) {
                    return damaged("the compressed data ends early");
                }
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                return damaged(m_stream.msg != nullptr ? m_stream.msg : "the compressed data is invalid");
            }
        }
        return {};
    }

    std::span<const std::uint8_t> m_input;
    std::size_t m_fed = 0;
    z_stream m_stream{};
    bool m_ok = false;
    bool m_finished = false;
    std::vector<std::uint8_t> m_output;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

using Header = std::array<std::uint8_t, k_block>;

std::string_view field(const Header& header, std::size_t offset, std::size_t length) {
    const auto* begin = reinterpret_cast<const char*>(header.data() + offset);
    const std::string_view text(begin, length);
    return text.substr(0, text.find('\0'));
}

// A numeric field: octal digits (surrounded by spaces or NULs), or GNU's base-256 form (high bit
// of the first byte set) for values octal cannot hold.
std::optional<std::uint64_t> number(const Header& header, std::size_t offset, std::size_t length) {
    if ((header[offset] & 0x80) != 0) {
        if ((header[offset] & 0x40) != 0) {
            return std::nullopt;  // negative
        }
        std::uint64_t value = header[offset] & 0x3F;
        for (std::size_t i = offset + 1; i < offset + length; ++i) {
            if (value > (UINT64_MAX >> 8)) {
                return std::nullopt;
            }
            value = (value << 8) | header[i];
        }
        return value;
    }
    std::size_t i = offset;
    const std::size_t end = offset + length;
    while (i < end && header[i] == ' ') {
        ++i;
    }
    std::uint64_t value = 0;
    bool digits = false;
    for (; i < end && header[i] >= '0' && header[i] <= '7'; ++i) {
        if (value > (UINT64_MAX >> 3)) {
            return std::nullopt;
        }
        value = (value << 3) | static_cast<std::uint64_t>(header[i] - '0');
        digits = true;
    }
    for (; i < end; ++i) {
        if (header[i] != ' ' && header[i] != '\0') {
            return std::nullopt;
        }
    }
    return digits ? std::optional(value) : std::nullopt;
}

bool checksum_matches(const Header& header) {
    const auto stored = number(header, 148, 8);
    if (!stored) {
        return false;
    }
    // The sum of all bytes with the checksum field read as spaces; some old writers summed
    // signed bytes.
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < k_block; ++i) {
        const std::uint8_t byte = i >= 148 && i < 156 ? ' ' : header[i];
        unsigned_sum += byte;
        signed_sum += static_cast<std::int8_t>(byte);
    }
    return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool is_zero_block(const Header& header) {
    return std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; });
}

// A name that is relative and stays below the directory it would be unpacked in.
bool is_contained_name(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") {
            return false;
        }
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    }
    return true;
}

bool has_appimage_extension(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // As a path's extension: "x.AppImage" has it, ".AppImage" alone (a hidden name) does not.
    return base.size() > 9 && base.ends_with(".AppImage");
}

// The "path" record of a pax extended header's data ("<length> path=<value>\n" records).
std::optional<std::string> pax_path(std::string_view records) {
    std::optional<std::string> path;
    while (!records.empty()) {
        const std::size_t space = records.find(' ');
        if (space == std::string_view::npos) {
            break;
        }
        std::size_t length = 0;
        for (const char c : records.substr(0, space)) {
            if (c < '0' || c > '9' || length > records.size()) {
                return path;
            }
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        if (length <= space + 1 || length > records.size()) {
            break;
        }
        const std::string_view record = records.substr(space + 1, length - space - 2);
        if (record.starts_with("path=")) {
            path = std::string(record.substr(5));
        }
        records.remove_prefix(length);
    }
    return path;
}

Result<void> skip_padding(Inflater& in, std::uint64_t size) {
    const std::size_t padding = static_cast<std::size_t>((k_block - size % k_block) % k_block);
    const std::size_t got =
        ZARN_TRY(in.read(padding, [](std::span<const std::uint8_t>) -> Result<void> { return {}; }));
    if (got != padding) {
        return damaged("an entry is cut short");
    }
    return {};
}

// Reads (and drops, or keeps in `keep` up to its size) the `size` data bytes of an entry.
Result<void> read_data(Inflater& in, std::uint64_t size, const EntrySink* sink, std::string* keep) {
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, k_window));
        const std::size_t got =
            ZARN_TRY(in.read(step, [&](std::span<const std::uint8_t> piece) -> Result<void> {
                if (keep != nullptr) {
                    keep->append(reinterpret_cast<const char*>(piece.data()), piece.size());
                }
                return sink != nullptr ? (*sink)(piece) : Result<void>();
            }));
        if (got != step) {
            return damaged("an entry is cut short");
        }
        left -= step;
    }
    return skip_padding(in, size);
}

}  // namespace

Result<std::string> extract_first_appimage(std::span<const std::uint8_t> archive, const EntrySink& sink) {
    Inflater in(archive);
    std::optional<std::string> long_name;  // from a GNU 'L' entry or a pax 'x' header
    // Metadata entries (long names, pax records) are small; a large one is not believed.
    constexpr std::uint64_t k_max_metadata = 1 << 20;
    for (;;) {
        Header header{};
        const std::size_t got = ZARN_TRY(in.read_into(header));
        if (got == 0) {
            break;  // the end-of-archive blocks are missing, as some writers leave them
        }
        if (got != k_block) {
            return damaged("a header is cut short");
        }
        if (is_zero_block(header)) {
            break;
        }
        if (!checksum_matches(header)) {
            return damaged("a header's checksum does not match");
        }
        const auto size = number(header, 124, 12);
        if (!size || *size > k_max_tar_entry_bytes) {
            return damaged("an entry's size field cannot be read");
        }
        const char type = static_cast<char>(header[156]);
        if (type == 'L' || type == 'x') {
            if (*size > k_max_metadata) {
                return damaged("an entry's extended header is too large");
            }
            std::string data;
            ZARN_TRY(read_data(in, *size, nullptr, &data));
            if (type == 'L') {
                long_name = data.substr(0, data.find('\0'));
            } else if (auto path = pax_path(data)) {
                long_name = std::move(path);
            }
            continue;
        }
        std::string name;
        if (long_name) {
            name = std::move(*long_name);
            long_name.reset();
        } else {
            name = std::string(field(header, 0, 100));
            // ustar (and POSIX pax) split long names into a prefix and a name.
            if (field(header, 257, 6) == "ustar" && header[345] != 0) {
                std::string joined(field(header, 345, 155));
                joined += '/';
                joined += name;
                name = std::move(joined);
            }
        }
        const bool regular = type == '0' || type == '\0' || type == '7';
        if (regular && has_appimage_extension(name) && is_contained_name(name)) {
            ZARN_TRY(read_data(in, *size, &sink, nullptr));
            return name;
        }
        // Links, directories and devices carry no data in the size field's sense; GNU's sparse
        // and other entries do, and are passed over by it.
        const bool has_data =
            type != '1' && type != '2' && type != '3' && type != '4' && type != '5' && type != '6';
        if (has_data) {
            ZARN_TRY(read_data(in, *size, nullptr, nullptr));
        }
    }
    return fail("binary for the current target not found in the archive");
}

}  // namespace zarn::update
