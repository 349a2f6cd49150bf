// The one include point of windows.h for the Windows implementation: every file here includes this header, so
// that the system's headers are configured alike everywhere, and no other file of the project includes them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// Windows 7 is the oldest system served; RegGetValueW, RegSetKeyValueW, RegDeleteKeyValueW and
// SetupDiGetDevicePropertyW need Vista. MinGW's C++ library headers choose Windows 10 when nothing is defined
// before them, so the build defines the version for every file of this library and this header checks it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#elif _WIN32_WINNT != 0x0601
#error "_WIN32_WINNT must be 0x0601: define it in the build, or include this header before any other"
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif

#include <windows.h>

namespace kdx::win32
{

// The interlocked calls are macros on MinGW, and IKernel has methods of the same names: reach them through
// these functions, and take the macros away so that the port's method names stay as declared.
inline LONG AtomicIncrement(volatile LONG* addend)
{
    return InterlockedIncrement(addend);
}
inline LONG AtomicDecrement(volatile LONG* addend)
{
    return InterlockedDecrement(addend);
}
inline LONG AtomicCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand)
{
    return InterlockedCompareExchange(destination, exchange, comparand);
}

} // namespace kdx::win32

#undef InterlockedIncrement
#undef InterlockedDecrement
#undef InterlockedCompareExchange
