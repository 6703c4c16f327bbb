#pragma once

#include <glib-object.h>

#include <utility>

namespace zarn::platform {

/// Move-only owner of one GObject reference.
///
/// Two ways in, because GTK 3 widgets start with a floating reference:
/// `GObjectPtr<T>::adopt(p)` takes over a full reference the caller already owns (the result
/// of most `*_new` functions for non-widgets), and `GObjectPtr<T>::sink(p)` claims a floating
/// reference with `g_object_ref_sink` (widgets, or anything that may be floating).
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }

    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    [[nodiscard]] static GObjectPtr adopt(T* ptr) noexcept { return GObjectPtr(ptr); }
    [[nodiscard]] static GObjectPtr sink(T* ptr) noexcept {
        if (ptr != nullptr) {
            g_object_ref_sink(ptr);
        }
        return GObjectPtr(ptr);
    }
    /// Takes a new reference to an object someone else owns.
    [[nodiscard]] static GObjectPtr ref(T* ptr) noexcept {
        if (ptr != nullptr) {
            g_object_ref(ptr);
        }
        return GObjectPtr(ptr);
    }

    void reset() noexcept {
        if (m_ptr != nullptr) {
            g_object_unref(std::exchange(m_ptr, nullptr));
        }
    }
    [[nodiscard]] T* release() noexcept { return std::exchange(m_ptr, nullptr); }
    [[nodiscard]] T* get() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

private:
    explicit GObjectPtr(T* ptr) noexcept : m_ptr(ptr) {}
    T* m_ptr = nullptr;
};

}  // namespace zarn::platform
