// Who may call: a procedure asks whether the caller it serves belongs to one of a few well-known groups or
// accounts, or is a given account, by the caller's own token, before it acts.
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

// An account: a token's user record, which holds the SID, or a well-known account's SID in the same record.
// Never copied, since the record points into itself.
class CTokenAccount
{
  public:
    CTokenAccount() = default;
    CTokenAccount(const CTokenAccount&) = delete;
    CTokenAccount& operator=(const CTokenAccount&) = delete;

    // Reads the token's user; false (last error set) when it cannot be read.
    bool Read(ISecurity& security, KernelHandle token);
    // Takes a well-known account (a kWin...Sid); false (last error set) when the system does not know it.
    bool SetWellKnown(ISecurity& security, uint32_t sidType);
    // The SID read; valid only after a successful Read.
    const void* Sid() const;

  private:
    alignas(TokenUser) uint8_t m_record[sizeof(TokenUser) + kSecurityMaxSidSize] = {};
};

// As CheckCaller, for one account: 0 when the caller's token belongs to it; kRpcSAccessDenied when it belongs
// to another or cannot be read.
RpcStatus CheckCallerAccount(CPlatform& platform, const CTokenAccount& account);

} // namespace kdx::protocol
