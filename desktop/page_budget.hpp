#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace zarn::desktop {

/// How many times one page load may ask for one kind of thing (a notification, a popup, a
/// permission question) before the shell stops answering it, and the one line that says so.
/// Main thread only; one per web view and kind.
class PageBudget {
public:
    PageBudget(unsigned limit, std::string what) : m_limit(limit), m_what(std::move(what)) {}

    /// A new page load: the count starts again.
    void reset() noexcept {
        m_used = 0;
        m_told = false;
    }

    /// Takes one; false once the load has used up its budget. The first refusal of a load
    /// writes one line to standard error.
    [[nodiscard]] bool take() {
        if (m_used < m_limit) {
            ++m_used;
            return true;
        }
        if (!m_told) {
            m_told = true;
            std::fprintf(stderr, "too many %s from one page load (more than %u); the rest are refused\n",
                         m_what.c_str(), m_limit);
            std::fflush(stderr);
        }
        return false;
    }

private:
    unsigned m_limit;
    std::string m_what;
    unsigned m_used = 0;
    bool m_told = false;
};

}  // namespace zarn::desktop
