/*
 * Implements ISecurity by passing each call to the system's token and SID functions, converting
 * portable handles, flags and pointers to the system's types. The static checks keep the portable
 * TokenUser record and constants identical to the system's, so the system can fill the caller's
 * buffer directly.
 */
#include "platform/win32/Win32Security.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <cstddef>

namespace kdx::win32
{

// TokenUser is TOKEN_USER (one SID_AND_ATTRIBUTES) field for field: the system fills the caller's buffer.
static_assert(sizeof(TokenUser) == sizeof(TOKEN_USER));
static_assert(offsetof(TokenUser, Sid) == offsetof(TOKEN_USER, User.Sid));
static_assert(offsetof(TokenUser, Attributes) == offsetof(TOKEN_USER, User.Attributes));
// The portable class number and access right are passed through unchanged, so they must equal the
// system's own values.
static_assert(kTokenUser == ::TokenUser &&
              kProcessQueryLimitedInformation == PROCESS_QUERY_LIMITED_INFORMATION);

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
    // isMember is written only when the check itself succeeds; on failure it keeps whatever the
    // caller put there.
    if (!::CheckTokenMembership(HandleCast<HANDLE>(token), const_cast<void*>(sid), &member))
    {
        return false;
    }
    *isMember = member != FALSE;
    return true;
}

// Called with a buffer that is too small, the call fails and returnLength receives the size
// needed, so a first call can size the buffer for a second.
bool CWin32Security::GetTokenInformation(KernelHandle token, uint32_t infoClass, void* info, uint32_t length,
                                         uint32_t* returnLength)
{
    return ::GetTokenInformation(HandleCast<HANDLE>(token), static_cast<TOKEN_INFORMATION_CLASS>(infoClass),
                                 info, length, AsDword(returnLength)) != FALSE;
}

bool CWin32Security::EqualSid(const void* sid1, const void* sid2)
{
    return ::EqualSid(const_cast<void*>(sid1), const_cast<void*>(sid2)) != FALSE;
}

} // namespace kdx::win32
