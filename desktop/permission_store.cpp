#include "desktop/permission_store.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/small_file.hpp"

namespace zarn::desktop {
namespace {

// A line is an origin, a power and an answer; a few hundred of them fit well within this.
constexpr SmallFileKind permission_file_kind{
    .not_regular_text = "The permission path is not a regular file.",
    .max_size = std::size_t{64} * 1024,
    .too_large_text = "the permission file is too large",
};

}  // namespace

RememberedAnswers read_permission_file(const std::string& path) {
    auto text = read_small_file(path, permission_file_kind);
    if (!text) {
        return {};
    }
    auto answers = parse_answers(*text);
    return answers ? std::move(*answers) : RememberedAnswers{};
}

Result<void> remember_answer(const std::string& path, const std::string& origin, Power power, Answer answer) {
    RememberedAnswers answers = read_permission_file(path);
    answers[{origin, power}] = answer;
    const std::string text = format_answers(answers);
    return write_small_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            permission_file_kind);
}

}  // namespace zarn::desktop
