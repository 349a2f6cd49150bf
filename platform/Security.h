// Tokens and security identifiers: the calling thread's token, whether a token holds a group, and a token's
// user (the account another process runs as, with the process and its token opened through the sessions
// port). Shaped after OpenThreadToken, CreateWellKnownSid, CheckTokenMembership, GetTokenInformation and
// EqualSid. A token is a kernel handle, closed with IKernel::CloseHandle (CKernelHandle).
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

inline constexpr Win32Error kErrorNoToken = 1008;
inline constexpr Win32Error kErrorNoImpersonationToken = 1309;
inline constexpr Win32Error kErrorBadImpersonationLevel = 1346;
inline constexpr Win32Error kErrorCantOpenAnonymous = 1347;

inline constexpr uint32_t kTokenQuery = 0x0008;
inline constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;

// TOKEN_INFORMATION_CLASS: the one class read here, and its record (TOKEN_USER): the SID points into the
// caller's buffer, right after the record.
inline constexpr uint32_t kTokenUser = 1;
struct TokenUser
{
    void* Sid = nullptr;
    uint32_t Attributes = 0;
};

// WELL_KNOWN_SID_TYPE values.
inline constexpr uint32_t kWinInteractiveSid = 4;
inline constexpr uint32_t kWinLocalSystemSid = 22;
inline constexpr uint32_t kWinLocalServiceSid = 23;
inline constexpr uint32_t kWinNetworkServiceSid = 24;
inline constexpr uint32_t kWinBuiltinAdministratorsSid = 26;

// SECURITY_MAX_SID_SIZE: room for any SID.
inline constexpr uint32_t kSecurityMaxSidSize = 68;

class ISecurity
{
  public:
    virtual ~ISecurity() = default;

    // The calling thread's impersonation token; false with kErrorNoToken when the thread impersonates no one.
    // openAsSelf: the access check is made against the process's own identity, not the impersonated one.
    KDX_NODISCARD virtual bool OpenThreadToken(uint32_t desiredAccess, bool openAsSelf,
                                               KernelHandle* token) = 0;

    // The SID of a well-known group or account (no domain) into sid, of *size bytes; on success *size is the
    // SID's length. kErrorInsufficientBuffer (with the size needed) when it does not fit.
    KDX_NODISCARD virtual bool CreateWellKnownSid(uint32_t sidType, void* sid, uint32_t* size) = 0;

    // Whether the SID is an enabled group of the impersonation token (null: the calling thread's).
    KDX_NODISCARD virtual bool CheckTokenMembership(KernelHandle token, const void* sid, bool* isMember) = 0;

    // The token's information of one class into info, of length bytes; *returnLength receives the bytes
    // needed, and kErrorInsufficientBuffer answers a buffer too small.
    KDX_NODISCARD virtual bool GetTokenInformation(KernelHandle token, uint32_t infoClass, void* info,
                                                   uint32_t length, uint32_t* returnLength) = 0;
    // Whether two valid SIDs are the same.
    virtual bool EqualSid(const void* sid1, const void* sid2) = 0;
};

} // namespace kdx
