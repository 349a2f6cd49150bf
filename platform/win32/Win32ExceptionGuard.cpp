#include "platform/win32/Win32ExceptionGuard.h"

namespace kdx::win32
{

// C++ exceptions only, for now: MinGW's g++ has no __try, so a processor fault inside the routine still ends
// the process as an unhandled exception. Catching those needs a vectored exception handler that resumes the
// guarded thread at Run's frame; that is left open.
bool CWin32ExceptionGuard::Run(GuardedRoutine routine, void* context, uint32_t* exceptionCode)
{
    try
    {
        routine(context);
        return true;
    }
    catch (...)
    {
        if (exceptionCode != nullptr)
        {
            *exceptionCode = kCppExceptionCode;
        }
        return false;
    }
}

} // namespace kdx::win32
