#include "platform/win32/Win32Security.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

namespace kdx::win32
{

bool CWin32Security::OpenThreadToken(uint32_t desiredAccess, bool openAsSelf, KernelHandle* token)
{
    static_assert(sizeof(KernelHandle) == sizeof(HANDLE));
    return ::OpenThreadToken(::GetCurrentThread(), desiredAccess, openAsSelf ? TRUE : FALSE,
                             reinterpret_cast<HANDLE*>(token)) != FALSE;
}

bool CWin32Security::CreateWellKnownSid(uint32_t sidType, void* sid, uint32_t* size)
{
    return ::CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(sidType), nullptr, sid, AsDword(size)) !=
           FALSE;
}

bool CWin32Security::CheckTokenMembership(KernelHandle token, const void* sid, bool* isMember)
{
    BOOL member = FALSE;
    if (!::CheckTokenMembership(HandleCast<HANDLE>(token), const_cast<void*>(sid), &member))
    {
        return false;
    }
    *isMember = member != FALSE;
    return true;
}

} // namespace kdx::win32
