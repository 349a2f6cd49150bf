// Starting the external updater, update.exe in the service's own folder, on the desktop of the user signed
// in at the console, with a token of that session's logon process; one thread per start waits for its end and
// records the outcome.
#include "service/Service.h"

#include "platform/Text.h"

#include <memory>
#include <string>

using namespace kdx;

namespace
{

constexpr wchar_t kLogonProcessName[] = L"winlogon.exe";
constexpr wchar_t kUpdaterName[] = L"\\update.exe";
constexpr wchar_t kUpdaterDesktop[] = L"winsta0\\default";

// The folder of the executable's path: everything before its last backslash.
std::wstring FolderOf(const wchar_t* path)
{
    std::wstring folder = path;
    size_t slash = folder.find_last_of(L'\\');
    folder.erase(slash == std::wstring::npos ? 0 : slash);
    return folder;
}

} // namespace

bool CService::FindConsoleLogonProcess(uint32_t session, uint32_t* processId, uint32_t* error)
{
    IKernel& kernel = m_platform.Kernel();
    ISessions& sessions = m_platform.Sessions();
    CSnapshotHandle snapshot(kernel, sessions.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0));
    if (!snapshot)
    {
        *error = kernel.GetLastError();
        return false;
    }
    ProcessEntry entry;
    entry.dwSize = sizeof(entry);
    if (!sessions.Process32FirstW(snapshot.Get(), &entry))
    {
        *error = kernel.GetLastError();
        return false;
    }
    *processId = 0;
    do
    {
        uint32_t processSession = 0;
        if (EqualsIgnoreCase(entry.szExeFile, kLogonProcessName) &&
            sessions.ProcessIdToSessionId(entry.th32ProcessID, &processSession) && processSession == session)
        {
            *processId = entry.th32ProcessID;
            break;
        }
    } while (sessions.Process32NextW(snapshot.Get(), &entry));
    return true;
}

uint32_t CService::Update(uint32_t silent, uint32_t restart)
{
    LogEventFormat(kLogInformation, L"Entering CService::Update(%d, %d)", static_cast<int>(silent),
                   static_cast<int>(restart));
    IKernel& kernel = m_platform.Kernel();
    ISessions& sessions = m_platform.Sessions();

    uint32_t session = sessions.WTSGetActiveConsoleSessionId();
    uint32_t logonProcessId = 0;
    uint32_t listError = 0;
    if (!FindConsoleLogonProcess(session, &logonProcessId, &listError))
    {
        return listError;
    }
    if (logonProcessId == 0)
    {
        return 0;
    }

    // Only a test that somebody is signed in at the console.
    CKernelHandle userToken(kernel);
    if (!sessions.WTSQueryUserToken(session, userToken.Put()))
    {
        return 0;
    }

    CKernelHandle logonProcess(kernel, sessions.OpenProcess(kMaximumAllowed, false, logonProcessId));
    if (!logonProcess)
    {
        return 0;
    }
    CKernelHandle logonToken(kernel);
    if (!sessions.OpenProcessToken(logonProcess.Get(), kTokenAllAccess, logonToken.Put()))
    {
        return 0;
    }
    TokenPrivilege debug;
    if (!sessions.LookupPrivilegeValueW(nullptr, kSeDebugName, &debug.luid))
    {
        return 0;
    }
    CKernelHandle token(kernel);
    if (!sessions.DuplicateTokenEx(logonToken.Get(), kMaximumAllowed, kSecurityIdentification,
                                   kTokenTypePrimary, token.Put()))
    {
        return 0;
    }
    if (!sessions.SetTokenInformation(token.Get(), kTokenSessionId, &session, sizeof(session)))
    {
        return 0;
    }
    debug.PrivilegeCount = 1;
    debug.Attributes = kSePrivilegeEnabled;
    // The updater runs without the privilege when it cannot be enabled; the start goes on either way.
    Unchecked(sessions.AdjustTokenPrivileges(token.Get(), false, &debug));

    CEnvironmentBlock environment(sessions);
    uint32_t flags = kNormalPriorityClass | kCreateNewConsole;
    if (sessions.CreateEnvironmentBlock(environment.Put(), token.Get(), true))
    {
        flags |= kCreateUnicodeEnvironment;
    }

    // The program is named in full, so that the one in the service's folder is started and no other; the
    // command line quotes its path, since the folder may hold blanks ("C:\Program Files\...").
    bool created = false;
    ProcessInformation process;
    wchar_t modulePath[kMaxPath] = {};
    uint32_t length = m_platform.Process().GetModuleFileNameW(modulePath, kMaxPath);
    if (length != 0 && length < kMaxPath)
    {
        std::wstring program = FolderOf(modulePath) + kUpdaterName;
        std::wstring commandLine = L"\"" + program + L"\"";
        if (restart != 0)
        {
            commandLine += L" /restart";
        }
        if (silent != 0)
        {
            commandLine += L" /silent";
        }
        StartupInfo startup;
        startup.cb = sizeof(startup);
        startup.lpDesktop = kUpdaterDesktop;
        created = sessions.CreateProcessAsUserW(token.Get(), program.c_str(), commandLine.data(), false,
                                                flags, environment.Get(), nullptr, &startup, &process);
    }
    else if (length == kMaxPath)
    {
        kernel.SetLastError(kErrorInsufficientBuffer); // a path cut short names another program
    }
    uint32_t startError = kernel.GetLastError();
    environment.Reset();
    m_bUpdateStarted = created ? 1 : 0;

    if (created)
    {
        CKernelHandle thread(kernel, process.hThread);
        SetRegistryDword(L"Updating", 1);
        StartUpdateWait(process);
    }
    kernel.SetLastError(startError);
    NotifyUpdateStarted(startError);
    return 0;
}

void CService::StartUpdateWait(const ProcessInformation& created)
{
    IKernel& kernel = m_platform.Kernel();
    // The wait thread gets a handle of its own to this start's process: a later start replaces
    // m_hUpdateProcess, and this start's end must still be seen.
    KernelHandle waitHandle = m_platform.Sessions().OpenProcess(
        kSynchronize | kProcessQueryLimitedInformation, false, created.dwProcessId);
    CCriticalSectionLock lock(kernel, m_updateLock);
    m_hUpdateProcess.Reset(created.hProcess);
    if (waitHandle == nullptr)
    {
        return; // the updater runs on; its end is not reported
    }
    auto wait = std::make_unique<CUpdateWait>(CUpdateWait{this, waitHandle});
    CKernelHandle thread(kernel, kernel.CreateThread(&CService::UpdateThreadProc, wait.get(), nullptr));
    if (!thread)
    {
        Unchecked(kernel.CloseHandle(waitHandle)); // an owner's close: nothing left to undo
        return;
    }
    (void)wait.release(); // the thread frees it
    // Threads that have ended are forgotten; the rest are waited for at stop.
    std::erase_if(m_updateThreads, [&kernel](const CKernelHandle& running)
                  { return kernel.WaitForSingleObject(running.Get(), 0) == kWaitObject0; });
    m_updateThreads.push_back(std::move(thread));
}

uint32_t CService::UpdateThreadProc(void* parameter)
{
    std::unique_ptr<CUpdateWait> wait(static_cast<CUpdateWait*>(parameter));
    CService& service = *wait->pService;
    IKernel& kernel = service.m_platform.Kernel();
    CKernelHandle process(kernel, wait->hProcess);

    const KernelHandle handles[] = {service.m_hStopEvent.Get(), process.Get()};
    uint32_t result = kernel.WaitForMultipleObjects(2, handles, false, kInfinite);
    if (result == kWaitObject0)
    {
        service.LogEvent(
            L"CService::UpdateThreadProc() - service terminated while update process still running.",
            kLogWarning);
    }
    else if (result == kWaitObject0 + 1)
    {
        uint32_t exitCode = 0;
        if (!service.m_platform.Sessions().GetExitCodeProcess(process.Get(), &exitCode))
        {
            exitCode = kernel.GetLastError();
        }
        service.OnUpdateComplete(exitCode);
    }
    return 0;
}

void CService::OnUpdateComplete(uint32_t exitCode)
{
    if (exitCode == 0)
    {
        SetRegistryDword(L"Updating", 0);
        LogEvent(L"CService::OnUpdateComplete - update process finished and no update available.",
                 kLogInformation);
    }
    else if (exitCode == kErrorUpdateAvailable)
    {
        LogEvent(L"CService::OnUpdateComplete - update process finished and update available.",
                 kLogInformation);
    }
    else
    {
        SetRegistryDword(L"Updating", 0);
        LogEventFormat(kLogInformation,
                       L"CService::OnUpdateComplete - update process failed with code 0x%08X.", exitCode);
    }
    NotifyUpdateFinished(exitCode);
}

void CService::EndUpdateWaits()
{
    IKernel& kernel = m_platform.Kernel();
    // The loop may also have ended on a failed wait: the threads must wake either way.
    Unchecked(kernel.SetEvent(m_hStopEvent.Get())); // the service's own event: cannot fail
    std::vector<CKernelHandle> threads;
    {
        CCriticalSectionLock lock(kernel, m_updateLock);
        threads.swap(m_updateThreads);
    }
    for (const CKernelHandle& thread : threads)
    {
        // Each thread ends on the stop event or at its updater's end; either way it has ended here.
        Unchecked(kernel.WaitForSingleObject(thread.Get(), kInfinite));
    }
}
