// Tokens and SIDs behind the fault layer: each call asks by its name (CreateWellKnownSid and
// GetTokenInformation with their class as detail) and fails with false or a null handle and the code as the
// last error. EqualSid cannot fail on Windows and never asks.
#pragma once

#include "platform/sim/SimSecurity.h"
#include "platform/sim/faults/FaultLayer.h"

namespace kdx::sim
{

class CFaultySecurity final : public ISecurity, private CFaultLayer<CSimSecurity>
{
  public:
    using CFaultLayer::CFaultLayer;

    bool OpenThreadToken(uint32_t desiredAccess, bool openAsSelf, KernelHandle* token) override
    {
        ClearOut(token);
        return LastError(L"OpenThreadToken", {}, false, &ISecurity::OpenThreadToken, desiredAccess,
                         openAsSelf, token);
    }
    bool CreateWellKnownSid(uint32_t sidType, void* sid, uint32_t* size) override
    {
        return LastError(L"CreateWellKnownSid", std::to_wstring(sidType), false,
                         &ISecurity::CreateWellKnownSid, sidType, sid, size);
    }
    bool CheckTokenMembership(KernelHandle token, const void* sid, bool* isMember) override
    {
        return LastError(L"CheckTokenMembership", {}, false, &ISecurity::CheckTokenMembership, token, sid,
                         isMember);
    }
    bool GetTokenInformation(KernelHandle token, uint32_t infoClass, void* info, uint32_t length,
                             uint32_t* returnLength) override
    {
        return LastError(L"GetTokenInformation", std::to_wstring(infoClass), false,
                         &ISecurity::GetTokenInformation, token, infoClass, info, length, returnLength);
    }
    bool EqualSid(const void* sid1, const void* sid2) override { return m_model.EqualSid(sid1, sid2); }
};

} // namespace kdx::sim
