// ISecurity with the real calls.
#pragma once

#include "platform/Security.h"

namespace kdx::win32
{

// Keeps no state: the methods forward to the system calls of the same name, with nothing carried
// between calls.
class CWin32Security final : public ISecurity
{
  public:
    bool OpenThreadToken(uint32_t desiredAccess, bool openAsSelf, KernelHandle* token) override;
    // size holds the buffer's bytes on entry and the bytes the SID needs on return.
    bool CreateWellKnownSid(uint32_t sidType, void* sid, uint32_t* size) override;
    bool CheckTokenMembership(KernelHandle token, const void* sid, bool* isMember) override;
    bool GetTokenInformation(KernelHandle token, uint32_t infoClass, void* info, uint32_t length,
                             uint32_t* returnLength) override;
    bool EqualSid(const void* sid1, const void* sid2) override;
};

} // namespace kdx::win32
