#pragma once
#include <glib-object.h>
#include <utility>

// Owns one reference to a GObject (GMime objects are GObjects) and drops it on scope exit.
template <class T> class GObjectPtr {
public:
    GObjectPtr() = default;
    explicit GObjectPtr(T *owned) : m_ptr(owned) { }
    GObjectPtr(const GObjectPtr &) = delete;
    GObjectPtr &operator=(const GObjectPtr &) = delete;
    GObjectPtr(GObjectPtr &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) { }
    GObjectPtr &operator=(GObjectPtr &&other) noexcept
    {
        reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset(T *owned = nullptr)
    {
        if (m_ptr)
            g_object_unref(m_ptr);
        m_ptr = owned;
    }
    T *get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T *m_ptr = nullptr;
};
