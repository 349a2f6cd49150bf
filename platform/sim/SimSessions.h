// Sessions on the simulated notebook: the console session and who is signed in to it, a winlogon.exe per
// interactive session, process and user tokens, the process list, environment blocks and programs started as
// a user in a session. The processes themselves are the notebook's; this model sees them through
// SimProcessTable.
#pragma once

#include "platform/Sessions.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimScheduler.h"
#include "platform/sim/SimSecurity.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kdx::sim
{

// The program a command line starts, found as the system finds it when no application name is given: a
// quoted first argument is the path; unquoted, each blank may end the program's name and the first prefix that
// names a program wins (".exe" added when the prefix has no extension). Nothing when no program is found.
std::optional<std::wstring> ResolveProgram(const wchar_t* applicationName, const std::wstring& commandLine,
                                           const std::function<bool(const std::wstring&)>& programExists);

// A process as the process list shows it.
struct SimProcessInfo
{
    uint32_t pid = 0;
    std::wstring imagePath;
    SimIdentity identity;
};

// What the notebook lends the sessions model. Each is called without the scheduler's lock, except
// ExitCodeLocked, which is called with it held.
struct SimProcessTable
{
    std::function<std::vector<SimProcessInfo>()> running;
    std::function<bool(const std::wstring& imagePath)> programExists;
    // Starts the program at imagePath with the command line as the identity; answers its pid, 0 on failure.
    std::function<uint32_t(const std::wstring& imagePath, const std::wstring& commandLine,
                           const SimIdentity&)>
        start;
    // The exit code of an ended process; nothing while it runs or for an unknown one.
    std::function<std::optional<int>(uint32_t pid)> exitCodeLocked;
};

// A program started with CreateProcessAsUserW.
struct SimProgramStart
{
    uint32_t pid = 0;
    std::wstring imagePath;
    std::wstring commandLine;
    SimIdentity identity;
    uint32_t creationFlags = 0;
    std::wstring desktop;
    bool environment = false; // started with an environment block
};

class CSimSessions final : public ISessions
{
  public:
    static constexpr uint32_t kFirstWinlogonPid = 500;

    CSimSessions(CSimScheduler& scheduler, CSimKernel& kernel, CSimSecurity& security, SimProcessTable table);
    CSimSessions(const CSimSessions&) = delete;
    CSimSessions& operator=(const CSimSessions&) = delete;

    // The session at the console (kSimConsoleSession at first; kNoConsoleSession for none). Each interactive
    // session (any but the services' session) has its winlogon.exe unless a test takes it away.
    void SetConsoleSession(uint32_t session);
    uint32_t ConsoleSession() const;
    void SetWinlogonRunning(uint32_t session, bool running);
    bool IsWinlogonRunning(uint32_t session) const;
    // Who is signed in to a session (the notebook's owner at the console at first); SignOut leaves nobody
    // and ends no program (CSimNotebook::SignOut is the user's sign-out, which ends them too).
    void SignIn(uint32_t session, const std::wstring& accountName);
    void SignOut(uint32_t session);
    std::optional<std::wstring> SignedIn(uint32_t session) const;

    // The programs started as a user, in order; the callback sees each start as it happens.
    std::vector<SimProgramStart> ProgramStarts() const;
    void SetStartCallback(std::function<void(const SimProgramStart&)> callback);
    // Environment blocks handed out and not yet destroyed (leak checks).
    size_t OutstandingEnvironmentBlocks() const;

    // ISessions.
    uint32_t WTSGetActiveConsoleSessionId() override;
    KernelHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId) override;
    bool Process32FirstW(KernelHandle snapshot, ProcessEntry* entry) override;
    bool Process32NextW(KernelHandle snapshot, ProcessEntry* entry) override;
    bool ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId) override;
    bool WTSQueryUserToken(uint32_t sessionId, KernelHandle* token) override;
    KernelHandle OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId) override;
    bool OpenProcessToken(KernelHandle process, uint32_t desiredAccess, KernelHandle* token) override;
    bool LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, Luid* luid) override;
    bool DuplicateTokenEx(KernelHandle token, uint32_t desiredAccess, uint32_t impersonationLevel,
                          uint32_t tokenType, KernelHandle* newToken) override;
    bool SetTokenInformation(KernelHandle token, uint32_t informationClass, const void* information,
                             uint32_t length) override;
    bool AdjustTokenPrivileges(KernelHandle token, bool disableAllPrivileges,
                               const TokenPrivilege* newState) override;
    bool CreateEnvironmentBlock(void** environment, KernelHandle token, bool inherit) override;
    bool DestroyEnvironmentBlock(void* environment) override;
    bool CreateProcessAsUserW(KernelHandle token, const wchar_t* applicationName, wchar_t* commandLine,
                              bool inheritHandles, uint32_t creationFlags, void* environment,
                              const wchar_t* currentDirectory, const StartupInfo* startupInfo,
                              ProcessInformation* processInformation) override;
    bool GetExitCodeProcess(KernelHandle process, uint32_t* exitCode) override;

  private:
    struct Snapshot;
    struct ProcessObject;
    std::vector<SimProcessInfo> AllProcesses() const; // the notebook's and the winlogon.exe processes
    std::optional<SimProcessInfo> FindProcess(uint32_t pid) const;
    SimIdentity CallerIdentity() const;
    KernelHandle NewProcessHandle(const std::unique_lock<std::mutex>& lock, uint32_t pid);

    CSimScheduler& m_scheduler;
    CSimKernel& m_kernel;
    CSimSecurity& m_security;
    SimProcessTable m_table;
    // Under the scheduler's lock.
    uint32_t m_consoleSession = kSimConsoleSession;
    std::set<uint32_t> m_noWinlogon;
    std::map<uint32_t, std::wstring> m_signedIn;
    std::vector<SimProgramStart> m_starts;
    std::function<void(const SimProgramStart&)> m_startCallback;
    std::set<void*> m_environmentBlocks;
};

} // namespace kdx::sim
