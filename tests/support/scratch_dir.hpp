#pragma once

// The one scratch directory of the tests: made fresh by mkdtemp (so private to the user, and
// never a folder another test or run is using), removed with everything in it when the object
// goes, also when a test fails half-way.

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zarn::test {

class ScratchDir {
public:
    /// A new directory `<temporary folder>/<stem>-XXXXXX`. Throws when it cannot be made, which
    /// fails the test that wanted it.
    explicit ScratchDir(std::string_view stem = "zarn-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch directory " + pattern + ": " +
                                     std::strerror(errno));
        }
        m_path = pattern;
    }

    ~ScratchDir() {
        std::error_code ec;
        if (std::filesystem::remove_all(m_path, ec) == static_cast<std::uintmax_t>(-1) || ec) {
            // A test may have taken the write bit from a folder it made; give it back and retry.
            for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_directory(ec) && !it->is_symlink(ec)) {
                    ::chmod(it->path().c_str(), S_IRWXU);
                }
            }
            ::chmod(m_path.c_str(), S_IRWXU);
            std::filesystem::remove_all(m_path, ec);
        }
    }

    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
    [[nodiscard]] std::string string() const { return m_path.string(); }
    /// The path of `name` inside the directory.
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace zarn::test
