#include "protocol/CallerCheck.h"

namespace kdx::protocol
{

namespace
{

bool TokenHoldsAny(CPlatform& platform, std::span<const uint32_t> wellKnownSids)
{
    ISecurity& security = platform.Security();
    // Opened as the service itself: the caller may have given only the right to be identified.
    CKernelHandle token(platform.Kernel());
    if (!security.OpenThreadToken(kTokenQuery, true, token.Put()))
    {
        return false;
    }
    for (uint32_t sidType : wellKnownSids)
    {
        alignas(8) uint8_t sid[kSecurityMaxSidSize];
        uint32_t size = sizeof(sid);
        bool isMember = false;
        if (security.CreateWellKnownSid(sidType, sid, &size) &&
            security.CheckTokenMembership(token.Get(), sid, &isMember) && isMember)
        {
            return true;
        }
    }
    return false;
}

} // namespace

RpcStatus CheckCaller(CPlatform& platform, std::span<const uint32_t> wellKnownSids)
{
    IRpc& rpc = platform.Rpc();
    if (rpc.RpcImpersonateClient(nullptr) != kRpcSOk)
    {
        return kRpcSAccessDenied;
    }
    bool allowed = TokenHoldsAny(platform, wellKnownSids);
    // Nothing may run as the caller past this point; a failed revert leaves the thread unusable for us.
    if (rpc.RpcRevertToSelf() != kRpcSOk)
    {
        return kRpcSAccessDenied;
    }
    return allowed ? kRpcSOk : kRpcSAccessDenied;
}

} // namespace kdx::protocol
