// Guards that catch every exception a procedure may end with: C++ exceptions and, on Windows, processor
// faults (structured exceptions such as access violations), reporting the exception's code.
#pragma once

#include "platform/WinTypes.h"

#include <type_traits>

namespace kdx
{

inline constexpr uint32_t kCppExceptionCode = 0xE06D7363; // the system's code for a C++ exception
inline constexpr uint32_t kAccessViolationCode = 0xC0000005;

using GuardedRoutine = void (*)(void* context);

class IExceptionGuard
{
  public:
    virtual ~IExceptionGuard() = default;

    // Runs routine(context). Answers true when it returned; false when it ended by an exception, with the
    // exception's code in *exceptionCode (kCppExceptionCode for a C++ exception).
    KDX_NODISCARD virtual bool Run(GuardedRoutine routine, void* context, uint32_t* exceptionCode) = 0;
};

// Runs a callable under the guard.
template <class F> KDX_NODISCARD bool RunGuarded(IExceptionGuard& guard, F&& body, uint32_t* exceptionCode)
{
    using Body = std::remove_reference_t<F>;
    return guard.Run([](void* context) { (*static_cast<Body*>(context))(); },
                     const_cast<void*>(static_cast<const void*>(&body)), exceptionCode);
}

} // namespace kdx
