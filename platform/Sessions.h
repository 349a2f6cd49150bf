// Sessions, the process list, process tokens, environment blocks and starting a program as another user in
// another session: what the service needs to start a program on the desktop of the user signed in at the
// console. Shaped after WTSGetActiveConsoleSessionId, CreateToolhelp32Snapshot, Process32FirstW/NextW,
// ProcessIdToSessionId, WTSQueryUserToken, OpenProcess, OpenProcessToken, LookupPrivilegeValueW,
// DuplicateTokenEx, SetTokenInformation, AdjustTokenPrivileges, CreateEnvironmentBlock,
// DestroyEnvironmentBlock, CreateProcessAsUserW and GetExitCodeProcess. Process, thread, token and snapshot
// handles are kernel handles, closed with IKernel::CloseHandle.
#pragma once

#include "platform/Security.h" // process access rights and tokens
#include "platform/WinTypes.h"

namespace kdx
{

inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorBadLength = 24;
inline constexpr Win32Error kErrorPrivilegeNotHeld = 1314;
inline constexpr Win32Error kErrorNoSuchPrivilege = 1313;

// No session is attached to the console (WTSGetActiveConsoleSessionId).
inline constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;

inline constexpr uint32_t kTh32csSnapProcess = 0x00000002;

// Access rights.
inline constexpr uint32_t kMaximumAllowed = 0x02000000;
inline constexpr uint32_t kTokenAllAccess = 0x000F01FF;
inline constexpr uint32_t kSynchronize = 0x00100000;

// DuplicateTokenEx: SECURITY_IMPERSONATION_LEVEL and TOKEN_TYPE.
inline constexpr uint32_t kSecurityIdentification = 1;
inline constexpr uint32_t kTokenTypePrimary = 1;
// SetTokenInformation: TOKEN_INFORMATION_CLASS.
inline constexpr uint32_t kTokenSessionId = 12;
// AdjustTokenPrivileges.
inline constexpr uint32_t kSePrivilegeEnabled = 0x00000002;
inline constexpr wchar_t kSeDebugName[] = L"SeDebugPrivilege";

// CreateProcessAsUserW creation flags.
inline constexpr uint32_t kCreateNewConsole = 0x00000010;
inline constexpr uint32_t kNormalPriorityClass = 0x00000020;
inline constexpr uint32_t kCreateUnicodeEnvironment = 0x00000400;

// GetExitCodeProcess of a process that still runs.
inline constexpr uint32_t kStillActive = 259;

inline constexpr uint32_t kMaxPath = 260;

// PROCESSENTRY32W: the members the programs read. dwSize is set to the structure's size before the first
// call.
struct ProcessEntry
{
    uint32_t dwSize = 0;
    uint32_t th32ProcessID = 0;
    wchar_t szExeFile[kMaxPath] = {};
};

struct Luid
{
    uint32_t LowPart = 0;
    int32_t HighPart = 0;
};

// TOKEN_PRIVILEGES with its one privilege.
struct TokenPrivilege
{
    uint32_t PrivilegeCount = 1;
    Luid luid;
    uint32_t Attributes = 0;
};

// STARTUPINFOW: everything zero but its size and the desktop.
struct StartupInfo
{
    uint32_t cb = 0;
    const wchar_t* lpDesktop = nullptr;
};

struct ProcessInformation
{
    KernelHandle hProcess = nullptr;
    KernelHandle hThread = nullptr;
    uint32_t dwProcessId = 0;
    uint32_t dwThreadId = 0;
};

class ISessions
{
  public:
    virtual ~ISessions() = default;

    // The session attached to the console, or kNoConsoleSession.
    KDX_NODISCARD virtual uint32_t WTSGetActiveConsoleSessionId() = 0;

    // A snapshot of the running processes (flags kTh32csSnapProcess); kInvalidHandleValue on failure (last
    // error set). The walk answers false with kErrorNoMoreFiles after the last entry, and fails with
    // kErrorBadLength when the entry's dwSize is not the structure's size.
    KDX_NODISCARD virtual KernelHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t processId) = 0;
    KDX_NODISCARD virtual bool Process32FirstW(KernelHandle snapshot, ProcessEntry* entry) = 0;
    KDX_NODISCARD virtual bool Process32NextW(KernelHandle snapshot, ProcessEntry* entry) = 0;
    KDX_NODISCARD virtual bool ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId) = 0;

    // The primary token of the user signed in to the session; false with kErrorNoToken when nobody is.
    KDX_NODISCARD virtual bool WTSQueryUserToken(uint32_t sessionId, KernelHandle* token) = 0;

    // Null on failure (last error set).
    KDX_NODISCARD virtual KernelHandle OpenProcess(uint32_t desiredAccess, bool inheritHandle,
                                                   uint32_t processId) = 0;
    KDX_NODISCARD virtual bool OpenProcessToken(KernelHandle process, uint32_t desiredAccess,
                                                KernelHandle* token) = 0;
    KDX_NODISCARD virtual bool LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name,
                                                     Luid* luid) = 0;
    // No security attributes.
    KDX_NODISCARD virtual bool DuplicateTokenEx(KernelHandle token, uint32_t desiredAccess,
                                                uint32_t impersonationLevel, uint32_t tokenType,
                                                KernelHandle* newToken) = 0;
    KDX_NODISCARD virtual bool SetTokenInformation(KernelHandle token, uint32_t informationClass,
                                                   const void* information, uint32_t length) = 0;
    // No previous state.
    KDX_NODISCARD virtual bool AdjustTokenPrivileges(KernelHandle token, bool disableAllPrivileges,
                                                     const TokenPrivilege* newState) = 0;

    // The environment of the token's user, freed with DestroyEnvironmentBlock.
    KDX_NODISCARD virtual bool CreateEnvironmentBlock(void** environment, KernelHandle token,
                                                      bool inherit) = 0;
    KDX_NODISCARD virtual bool DestroyEnvironmentBlock(void* environment) = 0;

    // Starts a program as the token's user in the token's session. No security attributes; the command line
    // may be changed by the call, as on Windows. With applicationName null the program is the command line's
    // first word (quoted, or up to the first blank that leaves the name of an existing program).
    KDX_NODISCARD virtual bool CreateProcessAsUserW(KernelHandle token, const wchar_t* applicationName,
                                                    wchar_t* commandLine, bool inheritHandles,
                                                    uint32_t creationFlags, void* environment,
                                                    const wchar_t* currentDirectory,
                                                    const StartupInfo* startupInfo,
                                                    ProcessInformation* processInformation) = 0;

    // kStillActive while the process runs.
    KDX_NODISCARD virtual bool GetExitCodeProcess(KernelHandle process, uint32_t* exitCode) = 0;
};

} // namespace kdx
