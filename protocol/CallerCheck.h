// Who may call: a procedure asks whether the caller it serves belongs to one of a few well-known groups or
// accounts, by the caller's own token, before it acts.
#pragma once

#include "platform/Handles.h"

#include <span>

namespace kdx::protocol
{

// The callers ServiceControl serves: LocalSystem, administrators and users signed in interactively.
inline constexpr uint32_t kServiceControlCallers[] = {kWinLocalSystemSid, kWinBuiltinAdministratorsSid,
                                                      kWinInteractiveSid};

// Takes on the identity of the caller of the call this thread serves, opens that token, looks for each
// well-known SID in it and gives the identity back. Answers 0 when one is there; kRpcSAccessDenied when none
// is, or when the caller's identity cannot be learnt (it is then not known to be one of them).
RpcStatus CheckCaller(CPlatform& platform, std::span<const uint32_t> wellKnownSids);

} // namespace kdx::protocol
