// The owner of what a Windows call hands out, declared in one line per kind where one is needed (CBstr):
// the handle type, the call that closes it and the value that means "none" (null for most kinds,
// INVALID_HANDLE_VALUE for files and device-info sets).
#pragma once

#include "platform/win32/Windows.h"

#include <cstdint>
#include <utility>

namespace kdx::win32
{

// The all-ones handle value that INVALID_HANDLE_VALUE stands for; a template argument must be an integer.
inline constexpr uintptr_t kInvalidHandleBits = ~uintptr_t{0};

template <class Handle, auto pfnClose, uintptr_t invalidBits = 0> class CUniqueHandle
{
  public:
    static Handle Invalid() { return reinterpret_cast<Handle>(invalidBits); }

    CUniqueHandle() = default;
    explicit CUniqueHandle(Handle handle) : m_h(handle) {}
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_h(std::exchange(other.m_h, Invalid())) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept
    {
        if (this != &other)
        {
            Reset(std::exchange(other.m_h, Invalid()));
        }
        return *this;
    }
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;
    ~CUniqueHandle() { Reset(); }

    Handle Get() const { return m_h; }
    explicit operator bool() const { return m_h != Invalid(); }
    // For out-parameters: closes what is held and answers the slot to fill.
    Handle* Put()
    {
        Reset();
        return &m_h;
    }
    // Closing keeps the thread's last error: a caller reads it after the failing call, not after cleanup.
    void Reset(Handle handle = Invalid())
    {
        if (m_h != Invalid())
        {
            DWORD error = ::GetLastError();
            pfnClose(m_h);
            ::SetLastError(error);
        }
        m_h = handle;
    }
    [[nodiscard]] Handle Release() { return std::exchange(m_h, Invalid()); }

  private:
    Handle m_h = Invalid();
};

} // namespace kdx::win32
