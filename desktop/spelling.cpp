/*
 * Filters the locale's names down to plain language names and gives them to a WebKit context,
 * which is changed only while its spell checking is still off.
 */
#include "desktop/spelling.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <string_view>

namespace zarn::desktop {

std::vector<std::string> spelling_languages(std::span<const char* const> names) {
    std::vector<std::string> out;
    for (const char* name : names) {
        if (name == nullptr) {
            continue;
        }
        const std::string_view text(name);
        // "de_CH.UTF-8" is dropped for its dot, while "de_CH" and "de" pass.
        if (text.empty() || text == "C" || text == "POSIX" ||
            text.find_first_of(".@") != std::string_view::npos) {
            continue;
        }
        if (std::find(out.begin(), out.end(), text) == out.end()) {
            out.emplace_back(text);
        }
    }
    return out;
}

void enable_spell_checking(WebKitWebContext* context) {
    if (webkit_web_context_get_spell_checking_enabled(context) != FALSE) {
        return;
    }
    const char* const* names = g_get_language_names();
    std::size_t count = 0;
    while (names[count] != nullptr) {
        ++count;
    }
    const auto languages = spelling_languages({names, count});
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // A plain C locale leaves no languages; checking is then on, but the context's language list
    // stays untouched.
    if (!languages.empty()) {
        std::vector<const char*> list;
        for (const auto& language : languages) {
            // These pointers borrow from `languages`, which must stay unchanged until the call
            // below returns.
            list.push_back(language.c_str());
        }
        list.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context, list.data());
    }
}

}  // namespace zarn::desktop
