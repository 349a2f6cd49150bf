// The service control manager: installing, opening, controlling and deleting services, and the calls a
// service process makes to run under it (the dispatcher, the control handler and status reports).
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

// Access rights and registration values.
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceInteractiveProcess = 0x100;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceErrorNormal = 1;

// States.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;

// Access rights a service handle is opened with.
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceQueryConfig = 0x0001;

// Controls.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlDeviceEvent = 11;
inline constexpr uint32_t kServiceControlPowerEvent = 13;

// Controls accepted.
inline constexpr uint32_t kServiceAcceptStop = 0x1;
inline constexpr uint32_t kServiceAcceptPowerEvent = 0x40;

// The SERVICE_STATUS record.
struct ServiceStatus
{
    uint32_t dwServiceType = 0;
    uint32_t dwCurrentState = 0;
    uint32_t dwControlsAccepted = 0;
    uint32_t dwWin32ExitCode = 0;
    uint32_t dwServiceSpecificExitCode = 0;
    uint32_t dwCheckPoint = 0;
    uint32_t dwWaitHint = 0;
};

// SERVICE_STATUS_PROCESS: the status record with the service's process.
struct ServiceStatusProcess
{
    uint32_t dwServiceType = 0;
    uint32_t dwCurrentState = 0;
    uint32_t dwControlsAccepted = 0;
    uint32_t dwWin32ExitCode = 0;
    uint32_t dwServiceSpecificExitCode = 0;
    uint32_t dwCheckPoint = 0;
    uint32_t dwWaitHint = 0;
    uint32_t dwProcessId = 0;
    uint32_t dwServiceFlags = 0;
};

// A service's configuration (QUERY_SERVICE_CONFIGW). Its strings lie in the caller's buffer, after the
// record.
struct ServiceConfig
{
    uint32_t dwServiceType = 0;
    uint32_t dwStartType = 0;
    uint32_t dwErrorControl = 0;
    wchar_t* lpBinaryPathName = nullptr;
    wchar_t* lpLoadOrderGroup = nullptr;
    uint32_t dwTagId = 0;
    wchar_t* lpDependencies = nullptr;
    wchar_t* lpServiceStartName = nullptr; // the account the service runs as
    wchar_t* lpDisplayName = nullptr;
};

// Status-change notifications: the states a notification waits for (one bit per state, the state's number
// minus one), and the record the platform fills and hands to the callback (SERVICE_NOTIFYW, version 2).
inline constexpr uint32_t kServiceNotifyStopped = 0x1;
inline constexpr uint32_t kServiceNotifyStartPending = 0x2;
inline constexpr uint32_t kServiceNotifyStopPending = 0x4;
inline constexpr uint32_t kServiceNotifyRunning = 0x8;
inline constexpr uint32_t kServiceNotifyStatusChange = 2;
struct ServiceNotify;
using ServiceNotifyCallbackFunction = void (*)(ServiceNotify* notify);
struct ServiceNotify
{
    uint32_t dwVersion = kServiceNotifyStatusChange;
    ServiceNotifyCallbackFunction pfnNotifyCallback = nullptr;
    void* pContext = nullptr;
    uint32_t dwNotificationStatus = 0; // 0, or the error that ended the watch
    ServiceStatusProcess ServiceStatus;
    uint32_t dwNotificationTriggered = 0; // the state's bit
    wchar_t* pszServiceNames = nullptr;   // not used for a service's own notifications
};

// LPSERVICE_MAIN_FUNCTIONW and LPHANDLER_FUNCTION_EX. The Windows implementation bridges the calling
// conventions; the programs' functions are plain C++ functions.
using ServiceMainFunction = void (*)(uint32_t argc, wchar_t** argv);
using HandlerFunctionEx = uint32_t (*)(uint32_t control, uint32_t eventType, void* eventData, void* context);

// SERVICE_TABLE_ENTRYW; a table ends with an entry of two nulls.
struct ServiceTableEntry
{
    const wchar_t* serviceName;
    ServiceMainFunction serviceProc;
};

class IServiceManager
{
  public:
    virtual ~IServiceManager() = default;

    // Handles are null on failure, with the last error set; the BOOL calls answer false likewise.
    KDX_NODISCARD virtual ScHandle OpenSCManagerW(const wchar_t* machineName, const wchar_t* databaseName,
                                                  uint32_t access) = 0;
    // lpdwTagId is always null; dependencies is a double-terminated list or null.
    KDX_NODISCARD virtual ScHandle CreateServiceW(ScHandle manager, const wchar_t* serviceName,
                                                  const wchar_t* displayName, uint32_t desiredAccess,
                                                  uint32_t serviceType, uint32_t startType,
                                                  uint32_t errorControl, const wchar_t* binaryPathName,
                                                  const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                                                  const wchar_t* serviceStartName,
                                                  const wchar_t* password) = 0;
    KDX_NODISCARD virtual ScHandle OpenServiceW(ScHandle manager, const wchar_t* serviceName,
                                                uint32_t desiredAccess) = 0;
    KDX_NODISCARD virtual bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) = 0;
    KDX_NODISCARD virtual bool QueryServiceStatus(ScHandle service, ServiceStatus* status) = 0;
    // QueryServiceStatusEx of SC_STATUS_PROCESS_INFO: the status with the service's process (0 while none
    // runs).
    KDX_NODISCARD virtual bool QueryServiceStatusEx(ScHandle service, ServiceStatusProcess* status) = 0;
    // The configuration into a buffer of bufSize bytes that begins with the record; *bytesNeeded receives the
    // bytes needed, and kErrorInsufficientBuffer answers a buffer too small.
    KDX_NODISCARD virtual bool QueryServiceConfigW(ScHandle service, ServiceConfig* config, uint32_t bufSize,
                                                   uint32_t* bytesNeeded) = 0;
    KDX_NODISCARD virtual bool DeleteService(ScHandle service) = 0;
    // Arms one notification: when the service is in (or next enters) a state of the mask, the platform fills
    // the record and queues its callback as an asynchronous procedure call to the calling thread, which runs
    // it in an alertable wait. One-shot: arm again for the next one. Answers 0 or a Win32 error; the record
    // must live until the callback has run.
    KDX_NODISCARD virtual Win32Error NotifyServiceStatusChangeW(ScHandle service, uint32_t notifyMask,
                                                                ServiceNotify* notify) = 0;
    KDX_NODISCARD virtual bool CloseServiceHandle(ScHandle handle) = 0;

    // In a service process: blocks until the process's services have stopped.
    KDX_NODISCARD virtual bool StartServiceCtrlDispatcherW(const ServiceTableEntry* table) = 0;
    KDX_NODISCARD virtual StatusHandle RegisterServiceCtrlHandlerExW(const wchar_t* serviceName,
                                                                     HandlerFunctionEx handler,
                                                                     void* context) = 0;
    KDX_NODISCARD virtual bool SetServiceStatus(StatusHandle status, const ServiceStatus* serviceStatus) = 0;
};

} // namespace kdx
