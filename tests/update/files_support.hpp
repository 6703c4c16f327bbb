#pragma once

// Small helpers for tests that work with real files and the real minisign tool.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace zarn::test {

/// Runs a shell command line; returns its exit status (or -1 when it did not exit normally).
int run_shell(const std::string& command);

/// Quotes one argument for /bin/sh.
std::string shell_quote(std::string_view text);

/// Deterministic, non-repeating-looking bytes for packages and AppImages.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_text(const std::filesystem::path& path, std::string_view text);

/// A minisign key pair made by `minisign -G -W` (no password) in its own directory.
struct MinisignKey {
    std::filesystem::path public_key_file;
    std::filesystem::path secret_key_file;
    /// The Base64 text of the public-key file, as the build setting holds it.
    std::string public_key_base64;
};

MinisignKey make_minisign_key(const std::filesystem::path& dir, std::string_view name);

enum class SignatureForm { prehashed, legacy };

/// Signs `file` with `minisign -S` (`-l` for the legacy form) and returns the Base64 text
/// of the signature file, as the update feed carries it.
std::string sign_file(const MinisignKey& key, const std::filesystem::path& file, SignatureForm form,
                      std::string_view trusted_comment = "test package");

}  // namespace zarn::test
