// Conversions between the ports' types and the system's at the call: the values are the system's own, only
// the C++ types differ (our handle tags, uint32_t for DWORD, our records of the system's layout).
#pragma once

#include "platform/WinTypes.h"
#include "platform/win32/Windows.h"

#include <cstdint>

namespace kdx::win32
{

// DWORD is unsigned long on Windows, a type apart from uint32_t of the same size. The system writes such
// out-arguments from another module through its own declaration, so the caller's variable is handed on as it
// is: the call neither reads nor writes more or other than the caller's four bytes.
static_assert(sizeof(DWORD) == sizeof(uint32_t) && sizeof(LONG) == sizeof(int32_t));
inline DWORD* AsDword(uint32_t* value)
{
    return reinterpret_cast<DWORD*>(value);
}
inline ULONG* AsUlong(uint32_t* value)
{
    return reinterpret_cast<ULONG*>(value);
}

// Handles: both sides are pointers; the port's tag types keep the kinds apart in portable code.
template <class To, class From> To HandleCast(From handle)
{
    static_assert(sizeof(To) == sizeof(From));
    return reinterpret_cast<To>(handle);
}

} // namespace kdx::win32
