#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace zarn::bridge {

/// Requests dropped for a wrong invoke key are kept unanswered, so the page's promise stays
/// pending (an answered or failed request would show the page that something happened). Holds
/// the transport's reply objects; the oldest are let go once `Limit` have piled up.
template <class T, std::size_t Limit = 256>
class Parked {
public:
    void park(T item) {
        const std::lock_guard lock(m_lock);
        m_items.push_back(std::move(item));
        while (m_items.size() > Limit) {
            m_items.pop_front();
        }
    }

private:
    std::mutex m_lock;
    std::deque<T> m_items;
};

}  // namespace zarn::bridge
