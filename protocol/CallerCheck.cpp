#include "protocol/CallerCheck.h"

namespace kdx::protocol
{

namespace
{

bool TokenHoldsAny(CPlatform& platform, KernelHandle token, std::span<const uint32_t> wellKnownSids)
{
    for (uint32_t sidType : wellKnownSids)
    {
        alignas(8) uint8_t sid[kSecurityMaxSidSize];
        uint32_t size = sizeof(sid);
        bool isMember = false;
        if (platform.Security().CreateWellKnownSid(sidType, sid, &size) &&
            platform.Security().CheckTokenMembership(token, sid, &isMember) && isMember)
        {
            return true;
        }
    }
    return false;
}

// Takes on the caller's identity, opens its token and answers 0 when `allowed` says yes of it.
template <class Allowed> RpcStatus CheckCallerToken(CPlatform& platform, Allowed allowed)
{
    IRpc& rpc = platform.Rpc();
    if (rpc.RpcImpersonateClient(nullptr) != kRpcSOk)
    {
        return kRpcSAccessDenied;
    }
    bool isAllowed = false;
    {
        // Opened as the process itself: the caller may have given only the right to be identified.
        CKernelHandle token(platform.Kernel());
        isAllowed =
            platform.Security().OpenThreadToken(kTokenQuery, true, token.Put()) && allowed(token.Get());
    }
    // Nothing may run as the caller past this point; a failed revert leaves the thread unusable for us.
    if (rpc.RpcRevertToSelf() != kRpcSOk)
    {
        return kRpcSAccessDenied;
    }
    return isAllowed ? kRpcSOk : kRpcSAccessDenied;
}

} // namespace

RpcStatus CheckCaller(CPlatform& platform, std::span<const uint32_t> wellKnownSids)
{
    return CheckCallerToken(platform, [&](KernelHandle token)
                            { return TokenHoldsAny(platform, token, wellKnownSids); });
}

bool CTokenAccount::Read(ISecurity& security, KernelHandle token)
{
    uint32_t length = 0;
    return security.GetTokenInformation(token, kTokenUser, m_record, sizeof(m_record), &length);
}

bool CTokenAccount::SetWellKnown(ISecurity& security, uint32_t sidType)
{
    auto* record = reinterpret_cast<TokenUser*>(m_record);
    record->Sid = m_record + sizeof(TokenUser);
    record->Attributes = 0;
    uint32_t size = kSecurityMaxSidSize;
    return security.CreateWellKnownSid(sidType, record->Sid, &size);
}

const void* CTokenAccount::Sid() const
{
    return reinterpret_cast<const TokenUser*>(m_record)->Sid;
}

RpcStatus CheckCallerAccount(CPlatform& platform, const CTokenAccount& account)
{
    return CheckCallerToken(platform,
                            [&](KernelHandle token)
                            {
                                CTokenAccount caller;
                                return caller.Read(platform.Security(), token) &&
                                       platform.Security().EqualSid(caller.Sid(), account.Sid());
                            });
}

} // namespace kdx::protocol
