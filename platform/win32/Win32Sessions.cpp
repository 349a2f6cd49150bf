/*
 * Implements ISessions over the system's session, process snapshot, token and process creation
 * calls. The snapshot, WTS and environment functions are declared here by hand in extern "C" form.
 * Each process entry is copied from the system's record into the portable one, which carries only
 * the process id and executable name. Handles from the snapshot, token and process calls go back
 * to the caller as KernelHandle values for the later calls. The environment block from
 * CreateEnvironmentBlock is meant for CreateProcessAsUserW and is returned with
 * DestroyEnvironmentBlock.
 */
#include "platform/win32/Win32Sessions.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <cwchar>

// The declarations this file needs beyond windows.h, written from the calls' documented shapes: the process
// snapshot (tlhelp32), the session's user token (wtsapi32) and the environment block (userenv).
extern "C"
{
    // Must match the system's PROCESSENTRY32W member for member, since the system fills it through
    // the declarations below.
    struct KdxProcessEntry32W
    {
        DWORD dwSize;
        DWORD cntUsage;
        DWORD th32ProcessID;
        ULONG_PTR th32DefaultHeapID;
        DWORD th32ModuleID;
        DWORD cntThreads;
        DWORD th32ParentProcessID;
        LONG pcPriClassBase;
        DWORD dwFlags;
        WCHAR szExeFile[MAX_PATH];
    };
    __declspec(dllimport) HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
    __declspec(dllimport) BOOL WINAPI Process32FirstW(HANDLE snapshot, KdxProcessEntry32W* entry);
    __declspec(dllimport) BOOL WINAPI Process32NextW(HANDLE snapshot, KdxProcessEntry32W* entry);
    __declspec(dllimport) BOOL WINAPI WTSQueryUserToken(ULONG sessionId, HANDLE* token);
    __declspec(dllimport) BOOL WINAPI CreateEnvironmentBlock(void** environment, HANDLE token, BOOL inherit);
    __declspec(dllimport) BOOL WINAPI DestroyEnvironmentBlock(void* environment);
}

namespace kdx::win32
{

namespace
{

// The port's entry carries the members the programs read; the system's carries them among others.
bool Walk(BOOL(WINAPI* step)(HANDLE, KdxProcessEntry32W*), KernelHandle snapshot, ProcessEntry* entry)
{
    // The caller sets dwSize to sizeof(ProcessEntry) before each call; any other value fails with
    // ERROR_BAD_LENGTH, and the snapshot is not advanced.
    if (entry->dwSize != sizeof(ProcessEntry))
    {
        ::SetLastError(ERROR_BAD_LENGTH);
        return false;
    }
    // A fresh zeroed record is used for each step, because the walk's position is held in the
    // snapshot, not in the entry.
    KdxProcessEntry32W system{};
    system.dwSize = sizeof(system);
    if (!step(HandleCast<HANDLE>(snapshot), &system))
    {
        return false;
    }
    entry->th32ProcessID = system.th32ProcessID;
    // A name longer than kMaxPath - 1 characters is cut to that length, and the last slot is
    // always set, so the result is always terminated.
    std::wcsncpy(entry->szExeFile, system.szExeFile, kMaxPath - 1);
    entry->szExeFile[kMaxPath - 1] = L'\0';
    return true;
}

} // namespace

uint32_t CWin32Sessions::WTSGetActiveConsoleSessionId()
{
    // Returns the system's value unchanged, including its no-session value when no session is
    // attached to the console.
    return ::WTSGetActiveConsoleSessionId();
}

KernelHandle CWin32Sessions::CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId)
{
    return HandleCast<KernelHandle>(::CreateToolhelp32Snapshot(flags, processId));
}

bool CWin32Sessions::Process32FirstW(KernelHandle snapshot, ProcessEntry* entry)
{
    return Walk(&::Process32FirstW, snapshot, entry);
}

bool CWin32Sessions::Process32NextW(KernelHandle snapshot, ProcessEntry* entry)
{
    return Walk(&::Process32NextW, snapshot, entry);
}

bool CWin32Sessions::ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId)
{
    return ::ProcessIdToSessionId(processId, AsDword(sessionId)) != FALSE;
}

bool CWin32Sessions::WTSQueryUserToken(uint32_t sessionId, KernelHandle* token)
{
    // The system hands out the session user's token only to a caller that holds the TCB privilege;
    // the token written to *token is the caller's to close.
    return ::WTSQueryUserToken(sessionId, reinterpret_cast<HANDLE*>(token)) != FALSE;
}

KernelHandle CWin32Sessions::OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId)
{
    return HandleCast<KernelHandle>(::OpenProcess(desiredAccess, inheritHandle ? TRUE : FALSE, processId));
}

bool CWin32Sessions::OpenProcessToken(KernelHandle process, uint32_t desiredAccess, KernelHandle* token)
{
    return ::OpenProcessToken(HandleCast<HANDLE>(process), desiredAccess, reinterpret_cast<HANDLE*>(token)) !=
           FALSE;
}

bool CWin32Sessions::LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, Luid* luid)
{
    // luid is written only when the lookup succeeds; a null systemName looks the name up on the
    // local system.
    LUID system{};
    if (!::LookupPrivilegeValueW(systemName, name, &system))
    {
        return false;
    }
    luid->LowPart = system.LowPart;
    luid->HighPart = system.HighPart;
    return true;
}

bool CWin32Sessions::DuplicateTokenEx(KernelHandle token, uint32_t desiredAccess, uint32_t impersonationLevel,
                                      uint32_t tokenType, KernelHandle* newToken)
{
    // The security attributes are null, so the new token gets a default security descriptor and
    // its handle is not inheritable.
    return ::DuplicateTokenEx(HandleCast<HANDLE>(token), desiredAccess, nullptr,
                              static_cast<SECURITY_IMPERSONATION_LEVEL>(impersonationLevel),
                              static_cast<TOKEN_TYPE>(tokenType),
                              reinterpret_cast<HANDLE*>(newToken)) != FALSE;
}

bool CWin32Sessions::SetTokenInformation(KernelHandle token, uint32_t informationClass,
                                         const void* information, uint32_t length)
{
    return ::SetTokenInformation(HandleCast<HANDLE>(token),
                                 static_cast<TOKEN_INFORMATION_CLASS>(informationClass),
                                 const_cast<void*>(information), length) != FALSE;
}

bool CWin32Sessions::AdjustTokenPrivileges(KernelHandle token, bool disableAllPrivileges,
                                           const TokenPrivilege* newState)
{
    // Exactly one privilege is set, taken from newState. No previous state is asked for, so the
    // buffer length is zero and both out pointers are null. A true result can still mean the
    // privilege was not assigned, which the system reports through the last error.
    TOKEN_PRIVILEGES system{};
    system.PrivilegeCount = 1;
    system.Privileges[0].Luid.LowPart = newState->luid.LowPart;
    system.Privileges[0].Luid.HighPart = newState->luid.HighPart;
    system.Privileges[0].Attributes = newState->Attributes;
    return ::AdjustTokenPrivileges(HandleCast<HANDLE>(token), disableAllPrivileges ? TRUE : FALSE, &system, 0,
                                   nullptr, nullptr) != FALSE;
}

bool CWin32Sessions::CreateEnvironmentBlock(void** environment, KernelHandle token, bool inherit)
{
    return ::CreateEnvironmentBlock(environment, HandleCast<HANDLE>(token), inherit ? TRUE : FALSE) != FALSE;
}

bool CWin32Sessions::DestroyEnvironmentBlock(void* environment)
{
    return ::DestroyEnvironmentBlock(environment) != FALSE;
}

bool CWin32Sessions::CreateProcessAsUserW(KernelHandle token, const wchar_t* applicationName,
                                          wchar_t* commandLine, bool inheritHandles, uint32_t creationFlags,
                                          void* environment, const wchar_t* currentDirectory,
                                          const StartupInfo* startupInfo,
                                          ProcessInformation* processInformation)
{
    // Only the desktop is taken from startupInfo; every other STARTUPINFOW member is zero, with cb
    // set as the system requires.
    STARTUPINFOW system{};
    system.cb = sizeof(system);
    system.lpDesktop = const_cast<wchar_t*>(startupInfo->lpDesktop);
    PROCESS_INFORMATION created{};
    // Both security attribute arguments are null, so the new process and thread handles get
    // default security and are not inheritable.
    if (!::CreateProcessAsUserW(HandleCast<HANDLE>(token), applicationName, commandLine, nullptr, nullptr,
                                inheritHandles ? TRUE : FALSE, creationFlags, environment, currentDirectory,
                                &system, &created))
    {
        return false;
    }
    // The new process and thread handles pass to the caller, who must close both.
    processInformation->hProcess = HandleCast<KernelHandle>(created.hProcess);
    processInformation->hThread = HandleCast<KernelHandle>(created.hThread);
    processInformation->dwProcessId = created.dwProcessId;
    processInformation->dwThreadId = created.dwThreadId;
    return true;
}

bool CWin32Sessions::GetExitCodeProcess(KernelHandle process, uint32_t* exitCode)
{
    return ::GetExitCodeProcess(HandleCast<HANDLE>(process), AsDword(exitCode)) != FALSE;
}

} // namespace kdx::win32
