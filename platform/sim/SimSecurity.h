// Who runs what on the simulated notebook: accounts (each with a SID of its own), the identity (account and
// session) each simulated process runs as, the identity a thread takes on while it serves a call, and the
// tokens that show them: a thread's while it serves a call, and each running process's own, which any process
// may open and read. Services run as the account their record names (LocalSystem unless set otherwise) in
// session 0; the programs of the user signed in at the console run as that user in session 1.
#pragma once

#include "platform/Security.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimScheduler.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kdx::sim
{

struct SimAccount
{
    std::wstring name;
    bool localSystem = false;   // the system's own account (S-1-5-18), which is also an administrator
    bool administrator = false; // a member of Administrators (S-1-5-32-544)
    bool interactive = false;   // signs in at the console: its programs' tokens hold INTERACTIVE (S-1-5-4)
};

// What a process runs as.
struct SimIdentity
{
    SimAccount account;
    uint32_t session = 0;
};

// The accounts every simulated notebook has.
inline constexpr wchar_t kSimLocalSystem[] = L"SYSTEM";
inline constexpr wchar_t kSimLocalService[] = L"LOCAL SERVICE";
inline constexpr wchar_t kSimNetworkService[] = L"NETWORK SERVICE";
inline constexpr wchar_t kSimConsoleUser[] = L"User"; // the notebook's owner: signs in, an administrator
inline constexpr uint32_t kSimServicesSession = 0;
inline constexpr uint32_t kSimConsoleSession = 1;

class CSimSecurity final : public ISecurity
{
  public:
    CSimSecurity(CSimScheduler& scheduler, CSimKernel& kernel);
    CSimSecurity(const CSimSecurity&) = delete;
    CSimSecurity& operator=(const CSimSecurity&) = delete;

    // Accounts by name (compared without regard to case).
    void AddAccount(SimAccount account);
    std::optional<SimAccount> Account(const std::wstring& name) const;
    // The identity a program of this account gets: session 0 unless it signs in interactively. Throws
    // std::invalid_argument for an account the notebook does not have.
    SimIdentity IdentityOf(const std::wstring& accountName) const;

    // The identity of each process (kept after it ends). Unknown processes run as LocalSystem.
    void SetProcessIdentity(uint32_t pid, SimIdentity identity);
    SimIdentity ProcessIdentity(uint32_t pid) const;
    // The account's SID (its user in a token): the system's own for LocalSystem, LOCAL SERVICE and NETWORK
    // SERVICE, a local account's of the notebook for the others. Empty for an account the notebook lacks.
    std::vector<uint8_t> AccountSid(const std::wstring& name) const;

    // The RPC runtime's side: the thread takes on the caller's identity at an impersonation level, and gives
    // it back.
    void Impersonate(uint32_t threadId, const SimIdentity& identity, uint32_t impersonationLevel);
    void RevertToSelf(uint32_t threadId);
    std::optional<SimIdentity> ImpersonatedIdentity(uint32_t threadId) const;

    // ISecurity.
    bool OpenThreadToken(uint32_t desiredAccess, bool openAsSelf, KernelHandle* token) override;
    bool CreateWellKnownSid(uint32_t sidType, void* sid, uint32_t* size) override;
    bool CheckTokenMembership(KernelHandle token, const void* sid, bool* isMember) override;
    bool GetTokenInformation(KernelHandle token, uint32_t infoClass, void* info, uint32_t length,
                             uint32_t* returnLength) override;
    bool EqualSid(const void* sid1, const void* sid2) override;

    // Tokens of processes and signed-in users, for the sessions port. Lock held.
    KernelHandle CreateToken(const std::unique_lock<std::mutex>& lock, const SimIdentity& identity,
                             bool primary);
    // Whose a token is, whether it is a primary token and its enabled privileges; nothing for a handle that
    // is no token.
    struct TokenView
    {
        SimIdentity identity;
        bool primary = false;
        std::set<std::wstring> enabledPrivileges;
    };
    std::optional<TokenView> ViewToken(const std::unique_lock<std::mutex>& lock, KernelHandle token) const;
    // Changes the token behind the handle, as every handle to it then shows; false for a handle that is no
    // token.
    bool SetTokenSession(const std::unique_lock<std::mutex>& lock, KernelHandle token, uint32_t session);
    bool EnableTokenPrivilege(const std::unique_lock<std::mutex>& lock, KernelHandle token,
                              const std::wstring& privilege);

    struct Token;

  private:
    struct Impersonation
    {
        SimIdentity identity;
        uint32_t level = 0;
    };

    std::shared_ptr<const Token> MakeToken(const SimIdentity& identity, bool impersonation,
                                           uint32_t level) const;

    CSimScheduler& m_scheduler;
    CSimKernel& m_kernel;
    // Under the scheduler's lock.
    std::map<std::wstring, SimAccount> m_accounts;       // by upper-cased name
    std::map<std::wstring, std::vector<uint8_t>> m_sids; // by upper-cased name
    uint32_t m_nextRid = 1000;                           // a local account's last subauthority
    std::map<uint32_t, SimIdentity> m_processes;         // each process's account and session
    std::map<uint32_t, Impersonation> m_threads;
};

// The SID of a well-known group or account, in the system's binary layout; empty for a type not known here.
std::vector<uint8_t> WellKnownSid(uint32_t sidType);

} // namespace kdx::sim
