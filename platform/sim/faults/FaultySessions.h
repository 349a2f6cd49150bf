// Sessions, the process list, tokens and process creation behind the fault layer: each call asks by its name
// and fails in its own shape with the code as the last error. Releases go through whatever fires.
#pragma once

#include "platform/sim/SimSessions.h"
#include "platform/sim/faults/FaultLayer.h"

namespace kdx::sim
{

// Every method but one asks the fault layer first; the detail is a string form of the argument a
// test would pick a call by, such as a process ID, session ID or command line.
class CFaultySessions final : public ISessions, private CFaultLayer<CSimSessions>
{
  public:
    using CFaultLayer::CFaultLayer;

    // Cannot fail on Windows.
    uint32_t WTSGetActiveConsoleSessionId() override { return m_model.WTSGetActiveConsoleSessionId(); }

    KernelHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId) override
    {
        // Answers kInvalidHandleValue on a fault rather than a null handle, because
        // CreateToolhelp32Snapshot reports failure with INVALID_HANDLE_VALUE, unlike OpenProcess
        // below.
        return LastError(L"CreateToolhelp32Snapshot", {}, kInvalidHandleValue,
                         &ISessions::CreateToolhelp32Snapshot, flags, processId);
    }
    bool Process32FirstW(KernelHandle snapshot, ProcessEntry* entry) override
    {
        return LastError(L"Process32FirstW", {}, false, &ISessions::Process32FirstW, snapshot, entry);
    }
    bool Process32NextW(KernelHandle snapshot, ProcessEntry* entry) override
    {
        // All Process32NextW calls share a rule's seen count: FailNth(L"Process32NextW", 3, code)
        // fails the third Next call counted for that rule, not a call of a particular walk.
        return LastError(L"Process32NextW", {}, false, &ISessions::Process32NextW, snapshot, entry);
    }
    bool ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId) override
    {
        // The process ID in decimal is the detail, and matching is by substring, so a rule with
        // detail L"4" matches IDs 4, 14 and 40 alike.
        return LastError(L"ProcessIdToSessionId", std::to_wstring(processId), false,
                         &ISessions::ProcessIdToSessionId, processId, sessionId);
    }
    bool WTSQueryUserToken(uint32_t sessionId, KernelHandle* token) override
    {
        // ClearOut is applied to the out-argument before the fault check, so it acts whether the
        // call then fails by fault or reaches the model.
        ClearOut(token);
        return LastError(L"WTSQueryUserToken", std::to_wstring(sessionId), false,
                         &ISessions::WTSQueryUserToken, sessionId, token);
    }
    KernelHandle OpenProcess(uint32_t desiredAccess, bool inheritHandle, uint32_t processId) override
    {
        // OpenProcess fails with a null KernelHandle, as the system call does.
        return LastError(L"OpenProcess", std::to_wstring(processId), KernelHandle{}, &ISessions::OpenProcess,
                         desiredAccess, inheritHandle, processId);
    }
    bool OpenProcessToken(KernelHandle process, uint32_t desiredAccess, KernelHandle* token) override
    {
        ClearOut(token);
        return LastError(L"OpenProcessToken", {}, false, &ISessions::OpenProcessToken, process, desiredAccess,
                         token);
    }
    bool LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, Luid* luid) override
    {
        // The privilege name is the detail, so one privilege's lookup can be failed while others
        // succeed.
        return LastError(L"LookupPrivilegeValueW", DetailText(name), false, &ISessions::LookupPrivilegeValueW,
                         systemName, name, luid);
    }
    bool DuplicateTokenEx(KernelHandle token, uint32_t desiredAccess, uint32_t impersonationLevel,
                          uint32_t tokenType, KernelHandle* newToken) override
    {
        ClearOut(newToken);
        return LastError(L"DuplicateTokenEx", {}, false, &ISessions::DuplicateTokenEx, token, desiredAccess,
                         impersonationLevel, tokenType, newToken);
    }
    bool SetTokenInformation(KernelHandle token, uint32_t informationClass, const void* information,
                             uint32_t length) override
    {
        // The information class number, in decimal, is the detail.
        return LastError(L"SetTokenInformation", std::to_wstring(informationClass), false,
                         &ISessions::SetTokenInformation, token, informationClass, information, length);
    }
    bool AdjustTokenPrivileges(KernelHandle token, bool disableAllPrivileges,
                               const TokenPrivilege* newState) override
    {
        return LastError(L"AdjustTokenPrivileges", {}, false, &ISessions::AdjustTokenPrivileges, token,
                         disableAllPrivileges, newState);
    }
    bool CreateEnvironmentBlock(void** environment, KernelHandle token, bool inherit) override
    {
        ClearOut(environment);
        return LastError(L"CreateEnvironmentBlock", {}, false, &ISessions::CreateEnvironmentBlock,
                         environment, token, inherit);
    }
    bool DestroyEnvironmentBlock(void* environment) override
    {
        // Goes through ReleaseLastError rather than LastError, the form used for releasing what an
        // earlier call created.
        return ReleaseLastError(L"DestroyEnvironmentBlock", {}, false, &ISessions::DestroyEnvironmentBlock,
                                environment);
    }
    bool CreateProcessAsUserW(KernelHandle token, const wchar_t* applicationName, wchar_t* commandLine,
                              bool inheritHandles, uint32_t creationFlags, void* environment,
                              const wchar_t* currentDirectory, const StartupInfo* startupInfo,
                              ProcessInformation* processInformation) override
    {
        // The command line is the detail: a rule with detail L"notepad" matches
        // "C:\\Windows\\notepad.exe /x".
        return LastError(L"CreateProcessAsUserW", DetailText(commandLine), false,
                         &ISessions::CreateProcessAsUserW, token, applicationName, commandLine,
                         inheritHandles, creationFlags, environment, currentDirectory, startupInfo,
                         processInformation);
    }
    bool GetExitCodeProcess(KernelHandle process, uint32_t* exitCode) override
    {
        return LastError(L"GetExitCodeProcess", {}, false, &ISessions::GetExitCodeProcess, process, exitCode);
    }
};

} // namespace kdx::sim
