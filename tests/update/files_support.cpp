/*
 * Gives update tests their shell, file and signing helpers. Key creation and signing build a
 * command from quoted paths, run it, then read back the file the tool wrote and return it as
 * Base64. Failed writes and failed minisign runs throw, whereas reading a file that cannot be
 * opened yields an empty result, so a test must tell that apart from an empty file itself.
 */
#include "tests/update/files_support.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/base64.hpp"

namespace zarn::test {

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // system() gives -1 when it cannot start a child, and a shell ended by a signal has no exit
    // status; both become -1. Otherwise the status must be unpacked: exit code 3 arrives as 768 on
    // Linux.
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes the quote, adds an
            // escaped one and reopens: it's becomes 'it'\''s'. Empty text still yields a pair of
            // quotes, hence an argument.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast wraps modulo 256: seed 11 starts 11, 42, 73, and index 8 gives 259, stored as
        // 3. The last term shifts the 256-byte cycle by one every 4093 bytes, so blocks at
        // different offsets differ.
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 4093);
    }
    return bytes;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // With the error code, a missing file leads to the empty result below instead of an exception.
    const auto size = std::filesystem::file_size(path, ec);
    if (!in || ec) {
        return {};
    }
    // Sized once: a growing buffer would hold up to twice the file at its peak.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Drops the zero-filled tail if fewer bytes were read than the size promised.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

MinisignKey make_minisign_key(const std::filesystem::path& dir, std::string_view name) {
    MinisignKey key;
    key.public_key_file = dir / (std::string(name) + ".pub");
    key.secret_key_file = dir / (std::string(name) + ".key");
    const std::string command = "minisign -G -W -p " + shell_quote(key.public_key_file.string()) + " -s " +
                                shell_quote(key.secret_key_file.string()) + " >/dev/null 2>&1";
    if (run_shell(command) != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    const auto bytes = read_bytes(key.public_key_file);
    key.public_key_base64 = encode_base64(bytes);
    return key;
}

std::string sign_file(const MinisignKey& key, const std::filesystem::path& file, SignatureForm form,
                      std::string_view trusted_comment) {
    // Appends to the full name, so app.tar gives app.tar.minisig and keeps its extension.
    const std::filesystem::path signature = file.string() + ".minisig";
    std::string command = "minisign -S ";
    if (form == SignatureForm::legacy) {
        command += "-l ";
    }
    // With input from /dev/null, a read from standard input ends at once instead of stalling the
    // test.
    command += "-s " + shell_quote(key.secret_key_file.string()) + " -m " + shell_quote(file.string()) +
               " -x " + shell_quote(signature.string()) + " -t " + shell_quote(trusted_comment) +
               " </dev/null >/dev/null 2>&1";
    if (run_shell(command) != 0) {
        throw std::runtime_error("minisign -S failed");
    }
    return encode_base64(read_bytes(signature));
}

}  // namespace zarn::test
