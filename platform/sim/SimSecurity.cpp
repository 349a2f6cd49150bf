/*
 * Keeps the notebook's security state: accounts and their SIDs, the identity each process runs as,
 * the identity a thread takes on while impersonating, and tokens held as kernel data objects of
 * kind "token". AddAccount gives each account name a SID once. MakeToken builds a Token from an
 * identity, looks up the user's SID and derives the groups, and the token calls wrap that Token in
 * a kernel object. OpenThreadToken, CheckTokenMembership and GetTokenInformation report failures
 * through SetSimLastError. Every map is read and written under the scheduler's one lock, and the
 * methods that take a lock argument expect the caller to hold it.
 */
#include "platform/sim/SimSecurity.h"

#include "platform/Rpc.h"
#include "platform/Text.h"
#include "platform/sim/SimLastError.h"
#include "platform/sim/Utf16.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kdx::sim
{

namespace
{

// S-R-I-S...: revision 1, the count of subauthorities, the 48-bit authority (big-endian), then each
// subauthority (little-endian).
std::vector<uint8_t> MakeSid(uint8_t authority, std::initializer_list<uint32_t> subauthorities)
{
    // Revision, count, then the six authority bytes, of which only the last is set, so an
    // authority must fit in one byte. Example: MakeSid(5, {32, 544}) gives 1,2,0,0,0,0,0,5, then
    // 32,0,0,0 and 32,2,0,0, which is 16 bytes.
    std::vector<uint8_t> sid = {1, static_cast<uint8_t>(subauthorities.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t sub : subauthorities)
    {
        // Low byte first: each subauthority is written little-endian, four bytes each.
        for (int shift = 0; shift < 32; shift += 8)
        {
            sid.push_back(static_cast<uint8_t>(sub >> shift));
        }
    }
    return sid;
}

// The kind passed to the kernel. ObjectData with this kind answers null for a handle of any other
// kind, which is how the token calls turn away handles that are not tokens.
constexpr char kTokenKind[] = "token";
constexpr uint8_t kWorldAuthority = 1;
constexpr uint8_t kNtAuthority = 5;
constexpr uint32_t kWinWorldSid = 1;
constexpr uint32_t kWinAuthenticatedUserSid = 17;
constexpr uint32_t kLocalServiceRid = 19;
constexpr uint32_t kNetworkServiceRid = 20;
// The notebook's own identifier: S-1-5-21-X-Y-Z is its domain of local accounts.
constexpr uint32_t kNotebookDomain[] = {21, 3141592653, 589793238, 462643383};

// The length comes from the count byte alone: 8 fixed bytes plus 4 per subauthority, so a count of
// 5 gives 28. The pointer must reach at least a full two-byte header.
size_t SidLength(const uint8_t* sid)
{
    return 8 + 4 * static_cast<size_t>(sid[1]);
}

} // namespace

std::vector<uint8_t> WellKnownSid(uint32_t sidType)
{
    // A type missing from the cases answers an empty vector, which CreateWellKnownSid turns into
    // ERROR_INVALID_PARAMETER.
    switch (sidType)
    {
        case kWinWorldSid:
            return MakeSid(kWorldAuthority, {0});
        case kWinInteractiveSid:
            return MakeSid(kNtAuthority, {4});
        case kWinAuthenticatedUserSid:
            return MakeSid(kNtAuthority, {11});
        case kWinLocalSystemSid:
            return MakeSid(kNtAuthority, {18});
        case kWinLocalServiceSid:
            return MakeSid(kNtAuthority, {kLocalServiceRid});
        case kWinNetworkServiceSid:
            return MakeSid(kNtAuthority, {kNetworkServiceRid});
        case kWinBuiltinAdministratorsSid:
            return MakeSid(kNtAuthority, {32, 544});
        default:
            return {};
    }
}

// What a token shows: whose it is, and at which level a server may use it.
struct CSimSecurity::Token
{
    // The session and the privileges change through SetTokenInformation and AdjustTokenPrivileges, under the
    // scheduler's lock.
    mutable SimIdentity identity;
    // False marks a primary token, which CheckTokenMembership refuses and ViewToken reports as
    // primary.
    bool impersonation = false;
    uint32_t level = kRpcCImpLevelImpersonate;
    // Empty when the account had no SID in m_sids at the moment the token was made.
    std::vector<uint8_t> user;
    std::vector<std::vector<uint8_t>> groups;
    // Mutable because tokens are shared as pointer-to-const. EnableTokenPrivilege inserts through
    // that pointer, so every handle to the same object sees the change.
    mutable std::set<std::wstring> enabledPrivileges;

    Token(const SimIdentity& who, bool isImpersonation, uint32_t impersonationLevel, std::vector<uint8_t> sid)
        : identity(who), impersonation(isImpersonation), level(impersonationLevel), user(std::move(sid))
    {
        // Every token holds World and Authenticated Users. The user's own SID is not put among the
        // groups, so CheckTokenMembership tests only against these.
        groups.push_back(WellKnownSid(kWinWorldSid));
        groups.push_back(WellKnownSid(kWinAuthenticatedUserSid));
        if (who.account.localSystem)
        {
            groups.push_back(WellKnownSid(kWinLocalSystemSid));
        }
        if (who.account.localSystem || who.account.administrator)
        {
            groups.push_back(WellKnownSid(kWinBuiltinAdministratorsSid));
        }
        // INTERACTIVE is added only outside session 0. The console User in session 1 ends with
        // four groups (World, Authenticated Users, Administrators, Interactive); the same account
        // in session 0 ends with three.
        if (who.account.interactive && who.session != kSimServicesSession)
        {
            groups.push_back(WellKnownSid(kWinInteractiveSid));
        }
    }
};

CSimSecurity::CSimSecurity(CSimScheduler& scheduler, CSimKernel& kernel)
    : m_scheduler(scheduler), m_kernel(kernel)
{
    // The fields are name, localSystem, administrator and interactive. User is the first account
    // here that gets a local SID, so its last subauthority is 1000.
    AddAccount({kSimLocalSystem, true, true, false});
    AddAccount({kSimLocalService, false, false, false});
    AddAccount({kSimNetworkService, false, false, false});
    AddAccount({kSimConsoleUser, false, true, true});
}

void CSimSecurity::AddAccount(SimAccount account)
{
    auto lock = m_scheduler.Lock();
    std::wstring key = AsciiUpper(account.name);
    // A SID is given only on the first add of a name. Adding the name again replaces the flags but
    // keeps the SID, and it does not advance m_nextRid.
    if (m_sids.find(key) == m_sids.end())
    {
        if (account.localSystem)
        {
            m_sids[key] = WellKnownSid(kWinLocalSystemSid);
        }
        else if (key == AsciiUpper(kSimLocalService) || key == AsciiUpper(kSimNetworkService))
        {
            // These two names get their well-known SIDs whatever their flags say.
            m_sids[key] = WellKnownSid(key == AsciiUpper(kSimLocalService) ? kWinLocalServiceSid
                                                                           : kWinNetworkServiceSid);
        }
        else
        {
            // Other accounts get the notebook domain prefix plus the next RID, handed out as 1000,
            // 1001 and so on, in the order of first add.
            m_sids[key] = MakeSid(kNtAuthority, {kNotebookDomain[0], kNotebookDomain[1], kNotebookDomain[2],
                                                 kNotebookDomain[3], m_nextRid++});
        }
    }
    m_accounts[key] = std::move(account);
}

std::vector<uint8_t> CSimSecurity::AccountSid(const std::wstring& name) const
{
    auto lock = m_scheduler.Lock();
    auto it = m_sids.find(AsciiUpper(name));
    return it == m_sids.end() ? std::vector<uint8_t>{} : it->second;
}

// Takes no lock because it reads m_sids: every caller already holds the scheduler's lock. An
// account with no SID yields a token with an empty user.
std::shared_ptr<const CSimSecurity::Token> CSimSecurity::MakeToken(const SimIdentity& identity,
                                                                   bool impersonation, uint32_t level) const
{
    auto it = m_sids.find(AsciiUpper(identity.account.name));
    return std::make_shared<const Token>(identity, impersonation, level,
                                         it == m_sids.end() ? std::vector<uint8_t>{} : it->second);
}

std::optional<SimAccount> CSimSecurity::Account(const std::wstring& name) const
{
    auto lock = m_scheduler.Lock();
    auto it = m_accounts.find(AsciiUpper(name));
    if (it == m_accounts.end())
    {
        return std::nullopt;
    }
    return it->second;
}

SimIdentity CSimSecurity::IdentityOf(const std::wstring& accountName) const
{
    std::optional<SimAccount> account = Account(accountName);
    if (!account)
    {
        throw std::invalid_argument("the simulated notebook has no such account");
    }
    // Interactive accounts go to the console session and all others to the services session.
    uint32_t session = account->interactive ? kSimConsoleSession : kSimServicesSession;
    return SimIdentity{*account, session};
}

void CSimSecurity::SetProcessIdentity(uint32_t pid, SimIdentity identity)
{
    auto lock = m_scheduler.Lock();
    m_processes[pid] = std::move(identity);
}

SimIdentity CSimSecurity::ProcessIdentity(uint32_t pid) const
{
    auto lock = m_scheduler.Lock();
    auto it = m_processes.find(pid);
    if (it != m_processes.end())
    {
        return it->second;
    }
    // Unknown pids fall back to SYSTEM in session 0. The constructor always adds SYSTEM, so at()
    // finds it.
    return SimIdentity{m_accounts.at(AsciiUpper(kSimLocalSystem)), kSimServicesSession};
}

void CSimSecurity::Impersonate(uint32_t threadId, const SimIdentity& identity, uint32_t impersonationLevel)
{
    auto lock = m_scheduler.Lock();
    // A thread has one impersonation record at most: a new call replaces the earlier one rather
    // than nesting.
    m_threads[threadId] = Impersonation{identity, impersonationLevel};
}

void CSimSecurity::RevertToSelf(uint32_t threadId)
{
    auto lock = m_scheduler.Lock();
    // Erasing a thread that is not impersonating does nothing.
    m_threads.erase(threadId);
}

std::optional<SimIdentity> CSimSecurity::ImpersonatedIdentity(uint32_t threadId) const
{
    auto lock = m_scheduler.Lock();
    auto it = m_threads.find(threadId);
    if (it == m_threads.end())
    {
        return std::nullopt;
    }
    return it->second.identity;
}

bool CSimSecurity::OpenThreadToken(uint32_t /*desiredAccess*/, bool /*openAsSelf*/, KernelHandle* token)
{
    auto lock = m_scheduler.Lock();
    // Only a thread that is impersonating has a thread token. desiredAccess and openAsSelf play no
    // part.
    auto it = m_threads.find(m_scheduler.CurrentThreadId());
    if (it == m_threads.end())
    {
        SetSimLastError(kErrorNoToken);
        return false;
    }
    // An anonymous impersonation cannot be opened. At any other level the caller gets a new token
    // object built from a copy of the identity, so SetTokenSession on it leaves the thread's
    // impersonation record as it was.
    if (it->second.level == kRpcCImpLevelAnonymous)
    {
        SetSimLastError(kErrorCantOpenAnonymous);
        return false;
    }
    *token =
        m_kernel.CreateDataObject(lock, kTokenKind, MakeToken(it->second.identity, true, it->second.level),
                                  "token of " + WideToUtf8(it->second.identity.account.name));
    return true;
}

KernelHandle CSimSecurity::CreateToken(const std::unique_lock<std::mutex>& lock, const SimIdentity& identity,
                                       bool primary)
{
    // A primary token is marked as not impersonation, with the default level. The object's name
    // tells the two kinds apart for diagnostics.
    return m_kernel.CreateDataObject(
        lock, kTokenKind, MakeToken(identity, !primary, kRpcCImpLevelImpersonate),
        (primary ? "primary token of " : "token of ") + WideToUtf8(identity.account.name));
}

std::optional<CSimSecurity::TokenView> CSimSecurity::ViewToken(const std::unique_lock<std::mutex>& lock,
                                                               KernelHandle token) const
{
    // The cast is sound because ObjectData only answers data of kind "token".
    auto data = std::static_pointer_cast<const Token>(m_kernel.ObjectData(lock, token, kTokenKind));
    if (!data)
    {
        return std::nullopt;
    }
    return TokenView{data->identity, !data->impersonation, data->enabledPrivileges};
}

bool CSimSecurity::SetTokenSession(const std::unique_lock<std::mutex>& lock, KernelHandle token,
                                   uint32_t session)
{
    auto data = std::static_pointer_cast<const Token>(m_kernel.ObjectData(lock, token, kTokenKind));
    if (!data)
    {
        return false;
    }
    // Writes the shared Token through its mutable field. The process identity in m_processes does
    // not change.
    data->identity.session = session;
    return true;
}

bool CSimSecurity::EnableTokenPrivilege(const std::unique_lock<std::mutex>& lock, KernelHandle token,
                                        const std::wstring& privilege)
{
    auto data = std::static_pointer_cast<const Token>(m_kernel.ObjectData(lock, token, kTokenKind));
    if (!data)
    {
        return false;
    }
    // A set: enabling a privilege twice leaves one entry.
    data->enabledPrivileges.insert(privilege);
    return true;
}

bool CSimSecurity::CreateWellKnownSid(uint32_t sidType, void* sid, uint32_t* size)
{
    std::vector<uint8_t> bytes = WellKnownSid(sidType);
    if (bytes.empty())
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    // On a short buffer the call reports the size it needs. Example: the World SID is 12 bytes, so
    // an input size of 8 becomes 12 and the call fails with ERROR_INSUFFICIENT_BUFFER.
    if (*size < bytes.size())
    {
        *size = static_cast<uint32_t>(bytes.size());
        SetSimLastError(kErrorInsufficientBuffer);
        return false;
    }
    std::memcpy(sid, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return true;
}

bool CSimSecurity::CheckTokenMembership(KernelHandle token, const void* sid, bool* isMember)
{
    auto lock = m_scheduler.Lock();
    std::shared_ptr<const Token> checked;
    // A null handle means the calling thread's effective identity, built into a temporary token
    // that is never registered with the kernel.
    if (token == nullptr)
    {
        // The thread's effective identity: the one it impersonates, else its process's.
        auto it = m_threads.find(m_scheduler.CurrentThreadId());
        if (it != m_threads.end())
        {
            checked = MakeToken(it->second.identity, true, it->second.level);
        }
        else
        {
            // ProcessIdentity takes the lock itself and std::mutex is not recursive, so the lock
            // is released first. The iterator is not used after this point.
            lock.unlock();
            SimIdentity own = ProcessIdentity(m_scheduler.CurrentProcessId());
            lock.lock();
            checked = MakeToken(own, true, kRpcCImpLevelImpersonate);
        }
    }
    else
    {
        checked = std::static_pointer_cast<const Token>(m_kernel.ObjectData(lock, token, kTokenKind));
        if (!checked)
        {
            SetSimLastError(kErrorInvalidHandle);
            return false;
        }
    }
    // Membership is answered only for impersonation tokens, so a primary token from CreateToken
    // fails here.
    if (!checked->impersonation)
    {
        SetSimLastError(kErrorNoImpersonationToken);
        return false;
    }
    // Anonymous impersonation falls below Identify and is refused, including for a thread that
    // impersonates at that level.
    if (checked->level < kRpcCImpLevelIdentify)
    {
        SetSimLastError(kErrorBadImpersonationLevel);
        return false;
    }
    const auto* wanted = static_cast<const uint8_t*>(sid);
    *isMember = std::any_of(checked->groups.begin(), checked->groups.end(),
                            [&](const std::vector<uint8_t>& group) {
                                // The sizes are compared first, using the count byte of the wanted
                                // SID, so memcmp never reads past a group's bytes.
                                return group.size() == SidLength(wanted) &&
                                       std::memcmp(group.data(), wanted, group.size()) == 0;
                            });
    return true;
}

bool CSimSecurity::GetTokenInformation(KernelHandle token, uint32_t infoClass, void* info, uint32_t length,
                                       uint32_t* returnLength)
{
    auto lock = m_scheduler.Lock();
    auto read = std::static_pointer_cast<const Token>(m_kernel.ObjectData(lock, token, kTokenKind));
    if (!read)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    if (infoClass != kTokenUser || returnLength == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    // The record plus the SID bytes: for User's 28-byte SID that is sizeof(TokenUser) + 28.
    // *returnLength is set before the size check, so a failing call still tells the caller what to
    // allocate.
    const uint32_t needed = static_cast<uint32_t>(sizeof(TokenUser) + read->user.size());
    *returnLength = needed;
    if (info == nullptr || length < needed)
    {
        SetSimLastError(kErrorInsufficientBuffer);
        return false;
    }
    auto* record = static_cast<TokenUser*>(info);
    // The SID is placed right after the record inside the caller's buffer, so Sid stays valid only
    // as long as that buffer does.
    record->Sid = static_cast<uint8_t*>(info) + sizeof(TokenUser);
    record->Attributes = 0;
    std::memcpy(record->Sid, read->user.data(), read->user.size());
    return true;
}

bool CSimSecurity::EqualSid(const void* sid1, const void* sid2)
{
    const auto* first = static_cast<const uint8_t*>(sid1);
    const auto* second = static_cast<const uint8_t*>(sid2);
    // Both lengths come from the count bytes. Equal lengths let one memcmp cover the revision, the
    // authority and every subauthority.
    return SidLength(first) == SidLength(second) && std::memcmp(first, second, SidLength(first)) == 0;
}

} // namespace kdx::sim
