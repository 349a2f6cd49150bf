// ISessions with the real calls.
#pragma once

#include "platform/Sessions.h"

namespace kdx::win32
{

// Keeps no state: each method converts its portable arguments and forwards to the system call of
// the same name.
class CWin32Sessions final : public ISessions
{
  public:
    uint32_t WTSGetActiveConsoleSessionId() override;
    // The returned snapshot is read with Process32FirstW and then Process32NextW.
    KernelHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId) override;
    // Both walk methods require entry->dwSize to equal sizeof(ProcessEntry), and they fill only
    // the process id and the executable name.
    bool Process32FirstW(KernelHandle snapshot, ProcessEntry* entry) override;
    bool Process32NextW(KernelHandle snapshot, ProcessEntry* entry) override;
    bool ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId) override;
    bool WTSQueryUserToken(uint32_t sessionId, KernelHandle* token) override;
    // A zero handle means failure; the caller closes any handle returned.
    KernelHandle OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId) override;
    bool OpenProcessToken(KernelHandle process, uint32_t desiredAccess, KernelHandle* token) override;
    bool LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, Luid* luid) override;
    bool DuplicateTokenEx(KernelHandle token, uint32_t desiredAccess, uint32_t impersonationLevel,
                          uint32_t tokenType, KernelHandle* newToken) override;
    bool SetTokenInformation(KernelHandle token, uint32_t informationClass, const void* information,
                             uint32_t length) override;
    // Sets a single privilege; with disableAllPrivileges true, the system disables all of them
    // instead.
    bool AdjustTokenPrivileges(KernelHandle token, bool disableAllPrivileges,
                               const TokenPrivilege* newState) override;
    bool CreateEnvironmentBlock(void** environment, KernelHandle token, bool inherit) override;
    bool DestroyEnvironmentBlock(void* environment) override;
    // Only lpDesktop is used from startupInfo; on success processInformation holds two handles for
    // the caller to close.
    bool CreateProcessAsUserW(KernelHandle token, const wchar_t* applicationName, wchar_t* commandLine,
                              bool inheritHandles, uint32_t creationFlags, void* environment,
                              const wchar_t* currentDirectory, const StartupInfo* startupInfo,
                              ProcessInformation* processInformation) override;
    // exitCode receives the process's exit code, or the system's still-active value while the
    // process runs.
    bool GetExitCodeProcess(KernelHandle process, uint32_t* exitCode) override;
};

} // namespace kdx::win32
