/*
 * Free functions that read and set the calling thread's Windows last-error value.
 */
#include "platform/LastError.h"
#include "platform/win32/Windows.h"

namespace kdx
{

Win32Error GetThreadLastError()
{
    return ::GetLastError();
}

void SetThreadLastError(Win32Error error)
{
    ::SetLastError(error);
}

} // namespace kdx
