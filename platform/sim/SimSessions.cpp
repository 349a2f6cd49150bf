/*
 * Simulates the session, process-list and token calls of ISessions for a simulated notebook,
 * taking running processes, program lookup, program starts and exit codes from a SimProcessTable
 * and tokens from CSimSecurity. Shared state (console session, signed-in accounts, sessions
 * without winlogon, recorded starts, environment blocks) is read and written only under the
 * scheduler's lock. The table's running, programExists and start are called with the lock
 * released, and exitCodeLocked with it held. Snapshots and process handles are kernel data objects
 * whose payloads (Snapshot, ProcessObject) are fetched back by kind tag. The process list is
 * rebuilt on every call: one winlogon.exe per interactive session, then the table's processes.
 */
#include "platform/sim/SimSessions.h"

#include "platform/Text.h"
#include "platform/sim/SimLastError.h"
#include "platform/sim/Utf16.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace kdx::sim
{

namespace
{

// Kind tags given both to CreateDataObject and to ObjectData; the static_pointer_cast calls below
// depend on the tag used at lookup naming the payload type made at creation.
constexpr char kSnapshotKind[] = "process snapshot";
constexpr char kProcessKind[] = "process";
// Set by CreateProcessAsUserW when the token it is given is not a primary token.
constexpr Win32Error kErrorBadTokenType = 1349;

// The privileges the notebook knows, with the identifiers the system gives them.
const std::map<std::wstring, uint32_t>& Privileges()
{
    // Built once on first use. The map compares names case-sensitively, so LookupPrivilegeValueW
    // walks it with EqualsIgnoreCase rather than calling find, and AdjustTokenPrivileges walks it
    // to go from value back to name.
    static const std::map<std::wstring, uint32_t> privileges = {{L"SeTcbPrivilege", 7},
                                                                {L"SeBackupPrivilege", 17},
                                                                {L"SeShutdownPrivilege", 19},
                                                                {L"SeDebugPrivilege", 20},
                                                                {L"SeImpersonatePrivilege", 29}};
    return privileges;
}

// Text after the last backslash or slash, e.g. "C:\\Windows\\System32\\winlogon.exe" gives
// "winlogon.exe". A path with no separator comes back whole, and one ending in a separator gives
// an empty name.
std::wstring FileName(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::wstring> ResolveProgram(const wchar_t* applicationName, const std::wstring& commandLine,
                                           const std::function<bool(const std::wstring&)>& programExists)
{
    // An explicit application name is checked exactly as given: no ".exe" is added and the command
    // line plays no part.
    if (applicationName != nullptr)
    {
        return programExists(applicationName) ? std::optional<std::wstring>(applicationName)
                                                      : std::nullopt;
    }
    // Quoted: the path runs from after the first quote to the next quote, or to the end of the
    // line if no quote closes it. No extension is added here.
    if (!commandLine.empty() && commandLine[0] == L'"')
    {
        size_t end = commandLine.find(L'"', 1);
        std::wstring path = commandLine.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
        return programExists(path) ? std::optional<std::wstring>(path) : std::nullopt;
    }
    // Each pass tries the prefix up to the next blank. For "C:\\Program Files\\App\\run.exe -x"
    // the first try is "C:\\Program.exe" and the second is "C:\\Program Files\\App\\run.exe". An
    // empty line tries only ".exe".
    for (size_t end = commandLine.find(L' ');; end = commandLine.find(L' ', end + 1))
    {
        std::wstring candidate = commandLine.substr(0, end);
        std::wstring name = FileName(candidate);
        // Only the file-name part is checked for a dot, so a dot in a folder name does not stop
        // ".exe" from being added.
        if (name.find(L'.') == std::wstring::npos)
        {
            candidate += L".exe";
        }
        if (programExists(candidate))
        {
            return candidate;
        }
        // The last pass used npos and so tried the whole line.
        if (end == std::wstring::npos)
        {
            return std::nullopt;
        }
    }
}

// The process list as it was when the snapshot was taken, and how far a walk has come.
struct CSimSessions::Snapshot
{
    std::vector<SimProcessInfo> processes;
    // Mutable because ObjectData's payload is taken as const. The position belongs to the
    // snapshot, so every caller using the same handle shares one walk.
    mutable size_t next = 0; // under the scheduler's lock
};

struct CSimSessions::ProcessObject
{
    // The process the handle names. The handle keeps this pid after the process ends, and
    // GetExitCodeProcess reads its exit code through it.
    uint32_t pid = 0;
};

CSimSessions::CSimSessions(CSimScheduler& scheduler, CSimKernel& kernel, CSimSecurity& security,
                           SimProcessTable table)
    : m_scheduler(scheduler), m_kernel(kernel), m_security(security), m_table(std::move(table))
{
    // The console session starts with the console user signed in.
    m_signedIn[kSimConsoleSession] = kSimConsoleUser;
}

void CSimSessions::SetConsoleSession(uint32_t session)
{
    auto lock = m_scheduler.Lock();
    m_consoleSession = session;
}

uint32_t CSimSessions::ConsoleSession() const
{
    auto lock = m_scheduler.Lock();
    return m_consoleSession;
}

void CSimSessions::SetWinlogonRunning(uint32_t session, bool running)
{
    auto lock = m_scheduler.Lock();
    if (running)
    {
        m_noWinlogon.erase(session);
    }
    else
    {
        m_noWinlogon.insert(session);
    }
    // Unlike the other setters here, this one reports the change to the scheduler, passing the
    // lock it holds.
    m_scheduler.Changed(lock);
}

bool CSimSessions::IsWinlogonRunning(uint32_t session) const
{
    // Answered from the built process list rather than from m_noWinlogon, so it is false for a
    // session that is neither at the console nor signed in to. Session 2 is found by pid 500 + 4*2
    // = 508.
    for (const SimProcessInfo& process : AllProcesses())
    {
        if (process.pid == kFirstWinlogonPid + 4 * session)
        {
            return true;
        }
    }
    return false;
}

void CSimSessions::SignIn(uint32_t session, const std::wstring& accountName)
{
    // The account is resolved before the lock is taken. The name stored is the one security
    // returns, not the text passed in.
    SimAccount account = m_security.IdentityOf(accountName).account; // throws for an unknown account
    auto lock = m_scheduler.Lock();
    m_signedIn[session] = account.name;
}

void CSimSessions::SignOut(uint32_t session)
{
    auto lock = m_scheduler.Lock();
    // Erasing a session nobody is signed in to does nothing.
    m_signedIn.erase(session);
}

std::optional<std::wstring> CSimSessions::SignedIn(uint32_t session) const
{
    auto lock = m_scheduler.Lock();
    auto it = m_signedIn.find(session);
    if (it == m_signedIn.end())
    {
        return std::nullopt;
    }
    return it->second;
}

std::vector<SimProgramStart> CSimSessions::ProgramStarts() const
{
    auto lock = m_scheduler.Lock();
    return m_starts;
}

void CSimSessions::SetStartCallback(std::function<void(const SimProgramStart&)> callback)
{
    auto lock = m_scheduler.Lock();
    m_startCallback = std::move(callback);
}

size_t CSimSessions::OutstandingEnvironmentBlocks() const
{
    auto lock = m_scheduler.Lock();
    return m_environmentBlocks.size();
}

std::vector<SimProcessInfo> CSimSessions::AllProcesses() const
{
    std::vector<SimProcessInfo> processes;
    // Fetched before the lock; only its session is changed for each winlogon entry.
    SimIdentity system = m_security.IdentityOf(kSimLocalSystem);
    {
        // The logon process of every interactive session: the console's and each one somebody signed in to.
        auto lock = m_scheduler.Lock();
        // A set, so a session that is both at the console and signed in gives one winlogon, and
        // the entries come out in ascending session order.
        std::set<uint32_t> interactive;
        if (m_consoleSession != kNoConsoleSession)
        {
            interactive.insert(m_consoleSession);
        }
        for (const auto& [session, account] : m_signedIn)
        {
            interactive.insert(session);
        }
        for (uint32_t session : interactive)
        {
            // The services session never gets one, and neither does a session switched off with
            // SetWinlogonRunning.
            if (session != kSimServicesSession && m_noWinlogon.count(session) == 0)
            {
                system.session = session;
                // The pid comes from the session, so session 1 always shows pid 504.
                processes.push_back(
                    {kFirstWinlogonPid + 4 * session, L"C:\\Windows\\System32\\winlogon.exe", system});
            }
        }
    }
    // Called after the lock is released, as SimProcessTable requires for running.
    std::vector<SimProcessInfo> running = m_table.running();
    processes.insert(processes.end(), running.begin(), running.end());
    return processes;
}

std::optional<SimProcessInfo> CSimSessions::FindProcess(uint32_t pid) const
{
    // The first match wins, and winlogon entries come before the table's processes.
    for (SimProcessInfo& process : AllProcesses())
    {
        if (process.pid == pid)
        {
            return process;
        }
    }
    return std::nullopt;
}

SimIdentity CSimSessions::CallerIdentity() const
{
    // The identity of whichever simulated process the scheduler is currently running.
    return m_security.ProcessIdentity(m_scheduler.CurrentProcessId());
}

uint32_t CSimSessions::WTSGetActiveConsoleSessionId()
{
    return ConsoleSession();
}

KernelHandle CSimSessions::CreateToolhelp32Snapshot(uint32_t flags, uint32_t /*processId*/)
{
    // Only the process flag is checked; processId is ignored and the snapshot always holds every
    // process.
    if ((flags & kTh32csSnapProcess) == 0)
    {
        SetSimLastError(kErrorInvalidParameter);
        return kInvalidHandleValue;
    }
    auto data = std::make_shared<Snapshot>();
    // Copied before the lock is taken. Later starts and exits do not show in this snapshot.
    data->processes = AllProcesses();
    auto lock = m_scheduler.Lock();
    return m_kernel.CreateDataObject(lock, kSnapshotKind, std::move(data), "process snapshot");
}

bool CSimSessions::Process32FirstW(KernelHandle snapshot, ProcessEntry* entry)
{
    {
        auto lock = m_scheduler.Lock();
        auto data =
            std::static_pointer_cast<const Snapshot>(m_kernel.ObjectData(lock, snapshot, kSnapshotKind));
        if (!data)
        {
            SetSimLastError(kErrorInvalidHandle);
            return false;
        }
        // Rewinds the walk. The lock is released before Process32NextW is called because that
        // method takes the same lock itself.
        data->next = 0;
    }
    return Process32NextW(snapshot, entry);
}

bool CSimSessions::Process32NextW(KernelHandle snapshot, ProcessEntry* entry)
{
    auto lock = m_scheduler.Lock();
    auto data = std::static_pointer_cast<const Snapshot>(m_kernel.ObjectData(lock, snapshot, kSnapshotKind));
    if (!data)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // Checked before the walk advances, so a wrong dwSize fails without using up an entry.
    if (entry->dwSize != sizeof(ProcessEntry))
    {
        SetSimLastError(kErrorBadLength);
        return false;
    }
    // At the end the position stays put, so each further call also reports no more files.
    if (data->next >= data->processes.size())
    {
        SetSimLastError(kErrorNoMoreFiles);
        return false;
    }
    const SimProcessInfo& process = data->processes[data->next++];
    entry->th32ProcessID = process.pid;
    std::wstring name = FileName(process.imagePath);
    // At most kMaxPath - 1 characters are copied. wcsncpy leaves no terminator when the name is
    // that long, which is why the next line writes one.
    std::wcsncpy(entry->szExeFile, name.c_str(), kMaxPath - 1);
    entry->szExeFile[kMaxPath - 1] = L'\0';
    return true;
}

bool CSimSessions::ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId)
{
    // An unknown pid fails with invalid parameter rather than invalid handle.
    std::optional<SimProcessInfo> process = FindProcess(processId);
    if (!process)
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    *sessionId = process->identity.session;
    return true;
}

bool CSimSessions::WTSQueryUserToken(uint32_t sessionId, KernelHandle* token)
{
    // Only the system's own account may take a signed-in user's token.
    if (!CallerIdentity().account.localSystem)
    {
        SetSimLastError(kErrorPrivilegeNotHeld);
        return false;
    }
    // SignedIn takes the lock itself, so it is called before this method locks.
    std::optional<std::wstring> account = SignedIn(sessionId);
    if (!account)
    {
        SetSimLastError(kErrorNoToken);
        return false;
    }
    // The token gets the requested session even though the account's identity is looked up on its
    // own.
    SimIdentity user{m_security.IdentityOf(*account).account, sessionId};
    auto lock = m_scheduler.Lock();
    *token = m_security.CreateToken(lock, user, true);
    return true;
}

KernelHandle CSimSessions::NewProcessHandle(const std::unique_lock<std::mutex>& lock, uint32_t pid)
{
    auto data = std::make_shared<ProcessObject>();
    data->pid = pid;
    // The function is copied into the lambda, so the handle's end check does not reach through
    // this object's table.
    std::function<std::optional<int>(uint32_t)> exitCode = m_table.exitCodeLocked;
    // The winlogon.exe processes never end.
    std::function<bool()> ended = [exitCode, pid]() { return exitCode(pid).has_value(); };
    return m_kernel.CreateDataObject(lock, kProcessKind, std::move(data), "process " + std::to_string(pid),
                                     std::move(ended));
}

KernelHandle CSimSessions::OpenProcess(uint32_t /*desiredAccess*/, bool /*inheritHandle*/, uint32_t processId)
{
    std::optional<SimProcessInfo> process = FindProcess(processId);
    if (!process)
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    SimIdentity caller = CallerIdentity();
    // Local system may open any process; any other caller may open only processes whose account
    // name matches its own, ignoring case. Sessions are not compared, and desiredAccess is
    // ignored.
    if (!caller.account.localSystem && !EqualsIgnoreCase(caller.account.name, process->identity.account.name))
    {
        SetSimLastError(kErrorAccessDenied);
        return nullptr;
    }
    auto lock = m_scheduler.Lock();
    return NewProcessHandle(lock, processId);
}

bool CSimSessions::OpenProcessToken(KernelHandle process, uint32_t /*desiredAccess*/, KernelHandle* token)
{
    uint32_t pid = 0;
    {
        auto lock = m_scheduler.Lock();
        auto data =
            std::static_pointer_cast<const ProcessObject>(m_kernel.ObjectData(lock, process, kProcessKind));
        if (!data)
        {
            SetSimLastError(kErrorInvalidHandle);
            return false;
        }
        pid = data->pid;
    }
    // The pid may have left the list (e.g. the program has ended), in which case the identity
    // comes from security instead. The token made is primary.
    std::optional<SimProcessInfo> found = FindProcess(pid);
    SimIdentity identity = found ? found->identity : m_security.ProcessIdentity(pid);
    auto lock = m_scheduler.Lock();
    *token = m_security.CreateToken(lock, identity, true);
    return true;
}

bool CSimSessions::LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, Luid* luid)
{
    // A null or empty system name means the local machine; any other name fails.
    if (systemName != nullptr && *systemName != L'\0')
    {
        SetSimLastError(kErrorRpcServerUnavailable); // the notebook is alone on its network
        return false;
    }
    for (const auto& [privilege, value] : Privileges())
    {
        // A null name matches nothing and falls through to no-such-privilege. HighPart is always
        // 0.
        if (name != nullptr && EqualsIgnoreCase(privilege.c_str(), name))
        {
            luid->LowPart = value;
            luid->HighPart = 0;
            return true;
        }
    }
    SetSimLastError(kErrorNoSuchPrivilege);
    return false;
}

bool CSimSessions::DuplicateTokenEx(KernelHandle token, uint32_t /*desiredAccess*/,
                                    uint32_t /*impersonationLevel*/, uint32_t tokenType,
                                    KernelHandle* newToken)
{
    auto lock = m_scheduler.Lock();
    std::optional<CSimSecurity::TokenView> view = m_security.ViewToken(lock, token);
    if (!view)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // Whether the copy is primary depends only on tokenType. The identity and the enabled
    // privileges carry over, all done under one lock.
    KernelHandle copy = m_security.CreateToken(lock, view->identity, tokenType == kTokenTypePrimary);
    for (const std::wstring& privilege : view->enabledPrivileges)
    {
        m_security.EnableTokenPrivilege(lock, copy, privilege);
    }
    *newToken = copy;
    return true;
}

bool CSimSessions::SetTokenInformation(KernelHandle token, uint32_t informationClass, const void* information,
                                       uint32_t length)
{
    // The checks run in this order, so a non-system caller passing a wrong length gets bad length,
    // not privilege-not-held.
    if (informationClass != kTokenSessionId)
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    if (length != sizeof(uint32_t))
    {
        SetSimLastError(kErrorBadLength);
        return false;
    }
    // Moving a token to another session takes the system's own account.
    if (!CallerIdentity().account.localSystem)
    {
        SetSimLastError(kErrorPrivilegeNotHeld);
        return false;
    }
    uint32_t session = 0;
    // Copied byte by byte, so information need not be aligned for uint32_t.
    std::memcpy(&session, information, sizeof(session));
    auto lock = m_scheduler.Lock();
    if (!m_security.SetTokenSession(lock, token, session))
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

bool CSimSessions::AdjustTokenPrivileges(KernelHandle token, bool /*disableAllPrivileges*/,
                                         const TokenPrivilege* newState)
{
    std::wstring name;
    // Finds the name by its LUID. An unknown LUID leaves name empty.
    for (const auto& [privilege, value] : Privileges())
    {
        if (newState->luid.LowPart == value && newState->luid.HighPart == 0)
        {
            name = privilege;
        }
    }
    auto lock = m_scheduler.Lock();
    if (!m_security.ViewToken(lock, token))
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // Only enabling has an effect. A disable request or an unknown LUID leaves the token as it
    // was, yet the call still succeeds.
    if ((newState->Attributes & kSePrivilegeEnabled) != 0 && !name.empty())
    {
        m_security.EnableTokenPrivilege(lock, token, name);
    }
    // Set explicitly so a caller reading the last error after a true return finds no leftover
    // error.
    SetSimLastError(kErrorSuccess);
    return true;
}

bool CSimSessions::CreateEnvironmentBlock(void** environment, KernelHandle token, bool /*inherit*/)
{
    auto lock = m_scheduler.Lock();
    std::optional<CSimSecurity::TokenView> view = m_security.ViewToken(lock, token);
    if (!view)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // The user's variables, each ending with a zero, and a zero after the last.
    std::wstring text =
        L"USERNAME=" + view->identity.account.name + L'\0' + L"SystemRoot=C:\\Windows" + L'\0';
    // One more zero after the text's own final zero ends the block with two zeros, e.g.
    // "USERNAME=name\0SystemRoot=C:\\Windows\0\0".
    auto* block = new wchar_t[text.size() + 1];
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = L'\0';
    // Tracked so DestroyEnvironmentBlock deletes only blocks made here and
    // OutstandingEnvironmentBlocks can count them.
    m_environmentBlocks.insert(block);
    *environment = block;
    return true;
}

bool CSimSessions::DestroyEnvironmentBlock(void* environment)
{
    auto lock = m_scheduler.Lock();
    // An unknown pointer, or one already destroyed, is refused without deleting it, so destroying
    // a block twice fails the second time.
    if (m_environmentBlocks.erase(environment) == 0)
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    delete[] static_cast<wchar_t*>(environment);
    return true;
}

bool CSimSessions::CreateProcessAsUserW(KernelHandle token, const wchar_t* applicationName,
                                        wchar_t* commandLine, bool /*inheritHandles*/, uint32_t creationFlags,
                                        void* environment, const wchar_t* /*currentDirectory*/,
                                        const StartupInfo* startupInfo,
                                        ProcessInformation* processInformation)
{
    std::optional<CSimSecurity::TokenView> view;
    {
        // The lock covers only the token read. ResolveProgram and start call into the table, which
        // must be done without it.
        auto lock = m_scheduler.Lock();
        view = m_security.ViewToken(lock, token);
    }
    if (!view)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    if (!view->primary)
    {
        SetSimLastError(kErrorBadTokenType);
        return false;
    }
    // A null command line is treated as empty, which leaves an explicit application name as the
    // only way to start something.
    std::wstring line = commandLine != nullptr ? commandLine : L"";
    std::optional<std::wstring> imagePath = ResolveProgram(applicationName, line, m_table.programExists);
    if (!imagePath)
    {
        SetSimLastError(kErrorFileNotFound);
        return false;
    }
    // A pid of 0 means the table could not start the program, which is also reported as file not
    // found.
    uint32_t pid = m_table.start(*imagePath, line, view->identity);
    if (pid == 0)
    {
        SetSimLastError(kErrorFileNotFound);
        return false;
    }
    // Only whether an environment block was passed is recorded; its contents are not read. The
    // desktop is empty when there is no startup info or no desktop.
    SimProgramStart start{pid,
                          *imagePath,
                          line,
                          view->identity,
                          creationFlags,
                          startupInfo != nullptr && startupInfo->lpDesktop != nullptr ? startupInfo->lpDesktop
                                                                                      : L"",
                          environment != nullptr};
    std::function<void(const SimProgramStart&)> callback;
    {
        auto lock = m_scheduler.Lock();
        // Both handles name the same pid, so each one ends when the process ends.
        processInformation->hProcess = NewProcessHandle(lock, pid);
        processInformation->hThread = NewProcessHandle(lock, pid); // ends with the process's one thread
        processInformation->dwProcessId = pid;
        // The thread id is made from the pid, e.g. pid 1000 gives thread 1001.
        processInformation->dwThreadId = pid + 1;
        m_starts.push_back(start);
        // Copied under the lock and called after it is released, so the callback may call back
        // into this object, which takes the lock again.
        callback = m_startCallback;
    }
    if (callback)
    {
        callback(start);
    }
    SetSimLastError(kErrorSuccess);
    return true;
}

bool CSimSessions::GetExitCodeProcess(KernelHandle process, uint32_t* exitCode)
{
    auto lock = m_scheduler.Lock();
    auto data =
        std::static_pointer_cast<const ProcessObject>(m_kernel.ObjectData(lock, process, kProcessKind));
    if (!data)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // Called with the lock held, as exitCodeLocked requires. A running process, a winlogon.exe or
    // an unknown pid all give kStillActive. A negative code wraps on the cast, so -1 becomes
    // 0xFFFFFFFF.
    std::optional<int> code = m_table.exitCodeLocked(data->pid);
    *exitCode = code ? static_cast<uint32_t>(*code) : kStillActive;
    return true;
}

} // namespace kdx::sim
