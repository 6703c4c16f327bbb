#include "base/base64.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace zarn {
namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t k_not_symbol = 0xFF;

// Symbol value for each byte, k_not_symbol for everything outside the alphabet ("=" included).
constexpr std::array<std::uint8_t, 256> k_values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(k_not_symbol);
    for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

// The hot loop looks each of a group's four bytes up in its own table, already shifted to its
// place in the 24-bit group value, and ORs them. A byte outside the alphabet carries bit 24 and
// up, so one test per group finds it; the exact fault is then worked out by the slow path.
constexpr std::uint32_t k_fault_bits = 0xFF000000U;

consteval std::array<std::uint32_t, 256> shifted_table(unsigned shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        const std::uint8_t value = k_values[byte];
        table[byte] = value == k_not_symbol ? k_fault_bits : std::uint32_t{value} << shift;
    }
    return table;
}

constexpr auto k_d0 = shifted_table(18);
constexpr auto k_d1 = shifted_table(12);
constexpr auto k_d2 = shifted_table(6);
constexpr auto k_d3 = shifted_table(0);

// The same idea for two bytes at once: a group is two 16-bit loads and two lookups. The index
// is the pair as it lies in memory (first byte low), so the tables do not depend on byte order.
std::array<std::uint32_t, 65536> pair_table(unsigned shift) {
    std::array<std::uint32_t, 65536> table{};
    for (std::size_t first = 0; first < 256; ++first) {
        for (std::size_t second = 0; second < 256; ++second) {
            const std::uint32_t a = k_d0[first] >> 12;
            const std::uint32_t b = k_d1[second] >> 12;
            const bool fault = k_values[first] == k_not_symbol || k_values[second] == k_not_symbol;
            table[first | (second << 8)] = fault ? k_fault_bits : ((a | b) << shift);
        }
    }
    return table;
}

// Built on first use (512 KiB), not at start-up of every program that links this file.
struct PairTables {
    std::array<std::uint32_t, 65536> high = pair_table(12);
    std::array<std::uint32_t, 65536> low = pair_table(0);
};

const PairTables& pair_tables() {
    static const auto* tables = new PairTables;
    return *tables;
}

inline std::uint16_t load_pair(const unsigned char* p) {
    std::uint16_t pair = 0;
    std::memcpy(&pair, p, sizeof pair);
    return pair;
}

// Writes the 24-bit group value as three big-endian bytes plus one byte of scratch.
inline void store_group(std::uint8_t* dst, std::uint32_t value) {
    const std::uint32_t big_endian = __builtin_bswap32(value << 8);
    std::memcpy(dst, &big_endian, sizeof big_endian);
}

// A large output is faulted in 2 MiB at a time where the kernel offers huge pages on request;
// for tens of MiB the 4 KiB page faults otherwise cost as much as the decoding itself.
void advise_huge_pages(std::vector<std::uint8_t>& buffer) {
    constexpr std::uintptr_t k_huge = std::uintptr_t{2} << 20;
    if (buffer.capacity() < 2 * k_huge) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t aligned_start = (start + k_huge - 1) & ~(k_huge - 1);
    const std::uintptr_t aligned_end = (start + buffer.capacity()) & ~(k_huge - 1);
    if (aligned_end > aligned_start) {
        // Advice only: without huge pages nothing changes.
        (void)::madvise(reinterpret_cast<void*>(aligned_start), aligned_end - aligned_start, MADV_HUGEPAGE);
    }
}

bool is_symbol(char c) {
    return k_values[static_cast<unsigned char>(c)] != k_not_symbol;
}

std::unexpected<Error> invalid_symbol(char byte, std::size_t offset) {
    return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
                std::to_string(offset) + ".");
}

std::unexpected<Error> invalid_last_symbol(char byte, std::size_t offset) {
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
                std::to_string(offset) + ".");
}

// Finds where the symbols end, starting at `from` (everything before it is known to be symbols).
// Returns the symbol count, or the error for the first faulty byte by position. After the
// symbols only "=" may follow; an "=" counts as the fault when any symbol comes after it.
Result<std::size_t> symbol_end(std::string_view text, std::size_t from) {
    std::size_t k = from;
    while (k < text.size() && is_symbol(text[k])) {
        ++k;
    }
    if (k == text.size()) {
        return k;
    }
    if (text[k] != '=') {
        return invalid_symbol(text[k], k);
    }
    std::size_t first_other = text.size();
    for (std::size_t j = k + 1; j < text.size(); ++j) {
        if (is_symbol(text[j])) {
            return invalid_symbol(text[k], k);
        }
        if (text[j] != '=' && first_other == text.size()) {
            first_other = j;
        }
    }
    if (first_other != text.size()) {
        return invalid_symbol(text[first_other], first_other);
    }
    return k;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    const std::size_t n = text.size();
    std::vector<std::uint8_t> out;
    if (n == 0) {
        return out;
    }
    // Three bytes of slack let each group be stored as four bytes (the fourth is overwritten
    // by the next group or cut off at the end).
    const std::size_t capacity = n / 4 * 3 + 3;
    out.reserve(capacity);
    advise_huge_pages(out);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());

    // The output grows one block at a time inside the reserved capacity, so the vector's
    // zero-filling touches a cache-sized piece just before the decoder overwrites it instead
    // of making a separate pass over the whole buffer.
    constexpr std::size_t k_block = std::size_t{64} * 1024;  // text bytes, a multiple of 8
    std::size_t i = 0;
    std::size_t produced = 0;
    bool stopped = false;
    const auto& high = pair_tables().high;
    const auto& low = pair_tables().low;
    // Every group but one that holds padding or a fault goes through here.
    while (!stopped && i + 8 <= n) {
        const std::size_t block_end = std::min(n, i + k_block);
        out.resize(produced + (block_end - i) / 4 * 3 + 3);
        std::uint8_t* dst = out.data() + produced;
        while (i + 8 <= block_end) {
            const std::uint32_t v = high[load_pair(in + i)] | low[load_pair(in + i + 2)];
            const std::uint32_t w = high[load_pair(in + i + 4)] | low[load_pair(in + i + 6)];
            if (((v | w) & k_fault_bits) != 0) {
                stopped = true;
                break;
            }
            store_group(dst, v);
            store_group(dst + 3, w);
            dst += 6;
            i += 8;
        }
        produced = static_cast<std::size_t>(dst - out.data());
    }
    // At most one more whole group and a short one follow: six bytes plus the slack.
    out.resize(std::min(capacity, produced + 9));
    std::uint8_t* dst = out.data() + produced;
    while (i + 4 <= n) {
        const std::uint32_t v = k_d0[in[i]] | k_d1[in[i + 1]] | k_d2[in[i + 2]] | k_d3[in[i + 3]];
        if ((v & k_fault_bits) != 0) {
            break;
        }
        store_group(dst, v);
        dst += 3;
        i += 4;
    }

    // The rest: fewer than four symbols, then nothing but the padding.
    auto end = ZARN_TRY(symbol_end(text, i));
    const std::size_t symbols = end;
    const std::size_t padding = n - symbols;
    const std::size_t rest = symbols - i;  // 0..3, the symbols of the last, short group
    switch (rest) {
        case 0:
            if (padding != 0) {
                return fail("Invalid padding");
            }
            break;
        case 1:
            if (padding == 0) {
                return fail("Invalid input length: " + std::to_string(n));
            }
            return fail("Invalid padding");
        case 2: {
            if (padding != 2) {
                return fail("Invalid padding");
            }
            const std::uint32_t a = k_values[in[i]];
            const std::uint32_t b = k_values[in[i + 1]];
            if ((b & 0x0F) != 0) {
                return invalid_last_symbol(text[i + 1], i + 1);
            }
            *dst++ = static_cast<std::uint8_t>((a << 2) | (b >> 4));
            break;
        }
        default: {
            if (padding != 1) {
                return fail("Invalid padding");
            }
            const std::uint32_t v = (std::uint32_t{k_values[in[i]]} << 18) |
                                    (std::uint32_t{k_values[in[i + 1]]} << 12) |
                                    (std::uint32_t{k_values[in[i + 2]]} << 6);
            if ((k_values[in[i + 2]] & 0x03) != 0) {
                return invalid_last_symbol(text[i + 2], i + 2);
            }
            *dst++ = static_cast<std::uint8_t>(v >> 16);
            *dst++ = static_cast<std::uint8_t>(v >> 8);
            break;
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += k_alphabet[(v >> 18) & 0x3F];
        out += k_alphabet[(v >> 12) & 0x3F];
        out += k_alphabet[(v >> 6) & 0x3F];
        out += k_alphabet[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += k_alphabet[(v >> 18) & 0x3F];
        out += k_alphabet[(v >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += k_alphabet[(v >> 18) & 0x3F];
        out += k_alphabet[(v >> 12) & 0x3F];
        out += k_alphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

}  // namespace zarn
