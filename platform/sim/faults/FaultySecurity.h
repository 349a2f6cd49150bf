// Tokens and SIDs behind the fault layer: each call asks by its name and fails with false and the code as the
// last error.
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
};

} // namespace kdx::sim
