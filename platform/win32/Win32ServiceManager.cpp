/*
 * Implements IServiceManager over the system's service control functions. Most methods convert
 * handles and pass straight through, and the static checks let the portable status and config
 * records be handed to the system in place. The system's service main, control handler and
 * status-change callbacks cannot carry portable pointers, so bridge functions stand between them
 * and the program. The service main reaches the program through a file-wide variable set before
 * the dispatcher starts. Each control handler is reached through a record kept in this object, and
 * each status-change notification through a heap record the system holds until its callback runs.
 */
#include "platform/win32/Win32ServiceManager.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <cstddef>
#include <memory>

namespace kdx::win32
{

// ServiceStatus is SERVICE_STATUS field for field; the system reads and writes the caller's record directly.
static_assert(sizeof(ServiceStatus) == sizeof(SERVICE_STATUS));
static_assert(offsetof(ServiceStatus, dwServiceType) == offsetof(SERVICE_STATUS, dwServiceType));
static_assert(offsetof(ServiceStatus, dwCurrentState) == offsetof(SERVICE_STATUS, dwCurrentState));
static_assert(offsetof(ServiceStatus, dwControlsAccepted) == offsetof(SERVICE_STATUS, dwControlsAccepted));
static_assert(offsetof(ServiceStatus, dwWin32ExitCode) == offsetof(SERVICE_STATUS, dwWin32ExitCode));
static_assert(offsetof(ServiceStatus, dwServiceSpecificExitCode) ==
              offsetof(SERVICE_STATUS, dwServiceSpecificExitCode));
static_assert(offsetof(ServiceStatus, dwCheckPoint) == offsetof(SERVICE_STATUS, dwCheckPoint));
static_assert(offsetof(ServiceStatus, dwWaitHint) == offsetof(SERVICE_STATUS, dwWaitHint));
// ServiceStatusProcess is SERVICE_STATUS_PROCESS: the same fields in the same order, all DWORDs.
static_assert(sizeof(ServiceStatusProcess) == sizeof(SERVICE_STATUS_PROCESS));
static_assert(offsetof(ServiceStatusProcess, dwProcessId) == offsetof(SERVICE_STATUS_PROCESS, dwProcessId));
static_assert(offsetof(ServiceStatusProcess, dwServiceFlags) ==
              offsetof(SERVICE_STATUS_PROCESS, dwServiceFlags));
// ServiceConfig is QUERY_SERVICE_CONFIGW: wchar_t is the system's WCHAR in this build.
static_assert(sizeof(ServiceConfig) == sizeof(QUERY_SERVICE_CONFIGW));
static_assert(offsetof(ServiceConfig, lpBinaryPathName) == offsetof(QUERY_SERVICE_CONFIGW, lpBinaryPathName));
static_assert(offsetof(ServiceConfig, dwTagId) == offsetof(QUERY_SERVICE_CONFIGW, dwTagId));
static_assert(offsetof(ServiceConfig, lpServiceStartName) ==
              offsetof(QUERY_SERVICE_CONFIGW, lpServiceStartName));
static_assert(offsetof(ServiceConfig, lpDisplayName) == offsetof(QUERY_SERVICE_CONFIGW, lpDisplayName));

namespace
{

// The portable ServiceMain of the process's one service. The system's service main function receives no
// context, so the dispatcher's table of one entry reaches it through this variable, set before the dispatcher
// starts and read on the service's thread.
ServiceMainFunction s_pfnServiceMain = nullptr;

// Runs on the thread the dispatcher starts for the service; StartServiceCtrlDispatcherW has
// already set s_pfnServiceMain and rejected a null main function.
void WINAPI ServiceMainBridge(DWORD argc, LPWSTR* argv)
{
    s_pfnServiceMain(argc, argv);
}

// context is the CHandlerRecord that RegisterServiceCtrlHandlerExW gave the system; the portable
// handler receives its own context from it, and its return value goes back to the system
// unchanged.
DWORD WINAPI HandlerBridge(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context)
{
    auto* record = static_cast<CWin32ServiceManager::CHandlerRecord*>(context);
    return record->m_pfnHandler(control, eventType, eventData, record->m_pContext);
}

// One armed status-change notification: the system's record, which the system fills and hands to the bridge,
// and the portable record the program armed, which the bridge fills from it before it calls the program's
// callback. Owned by the system between a successful arming and its callback.
struct CNotifyRecord
{
    SERVICE_NOTIFYW m_native;
    // The caller's record, which the bridge writes; it must outlive the callback.
    ServiceNotify* m_pPortable;
};
// The system hands the bridge the address of m_native; because m_native sits at offset zero, that
// same address is the CNotifyRecord, so the bridge can cast it back.
static_assert(offsetof(CNotifyRecord, m_native) == 0);

void CALLBACK NotifyBridge(PVOID parameter)
{
    // Takes back the ownership that NotifyServiceStatusChangeW released when arming succeeded, so
    // the record is freed exactly once.
    std::unique_ptr<CNotifyRecord> record(static_cast<CNotifyRecord*>(parameter));
    ServiceNotify* notify = record->m_pPortable;
    notify->dwNotificationStatus = record->m_native.dwNotificationStatus;
    const SERVICE_STATUS_PROCESS& status = record->m_native.ServiceStatus;
    notify->ServiceStatus = ServiceStatusProcess{status.dwServiceType,
                                                 status.dwCurrentState,
                                                 status.dwControlsAccepted,
                                                 status.dwWin32ExitCode,
                                                 status.dwServiceSpecificExitCode,
                                                 status.dwCheckPoint,
                                                 status.dwWaitHint,
                                                 status.dwProcessId,
                                                 status.dwServiceFlags};
    notify->dwNotificationTriggered = record->m_native.dwNotificationTriggered;
    // Only the pointer is copied: the names' buffer is separate from the record freed next.
    notify->pszServiceNames = record->m_native.pszServiceNames;
    // The native record is freed before the program's callback runs, so a callback that re-arms
    // the same portable record gets a fresh native one and the old one is already gone.
    record.reset();
    notify->pfnNotifyCallback(notify);
}

// Valid because the static checks above give ServiceStatus and SERVICE_STATUS the same layout.
SERVICE_STATUS* ToStatus(ServiceStatus* status)
{
    return reinterpret_cast<SERVICE_STATUS*>(status);
}

} // namespace

ScHandle CWin32ServiceManager::OpenSCManagerW(const wchar_t* machineName, const wchar_t* databaseName,
                                              uint32_t access)
{
    return HandleCast<ScHandle>(::OpenSCManagerW(machineName, databaseName, access));
}

ScHandle CWin32ServiceManager::CreateServiceW(ScHandle manager, const wchar_t* serviceName,
                                              const wchar_t* displayName, uint32_t desiredAccess,
                                              uint32_t serviceType, uint32_t startType, uint32_t errorControl,
                                              const wchar_t* binaryPathName, const wchar_t* loadOrderGroup,
                                              const wchar_t* dependencies, const wchar_t* serviceStartName,
                                              const wchar_t* password)
{
    // The tag id argument is passed as null, so no tag is requested or returned.
    return HandleCast<ScHandle>(::CreateServiceW(
        HandleCast<SC_HANDLE>(manager), serviceName, displayName, desiredAccess, serviceType, startType,
        errorControl, binaryPathName, loadOrderGroup, nullptr, dependencies, serviceStartName, password));
}

ScHandle CWin32ServiceManager::OpenServiceW(ScHandle manager, const wchar_t* serviceName,
                                            uint32_t desiredAccess)
{
    return HandleCast<ScHandle>(::OpenServiceW(HandleCast<SC_HANDLE>(manager), serviceName, desiredAccess));
}

bool CWin32ServiceManager::ControlService(ScHandle service, uint32_t control, ServiceStatus* status)
{
    return ::ControlService(HandleCast<SC_HANDLE>(service), control, ToStatus(status)) != FALSE;
}

bool CWin32ServiceManager::QueryServiceStatus(ScHandle service, ServiceStatus* status)
{
    return ::QueryServiceStatus(HandleCast<SC_HANDLE>(service), ToStatus(status)) != FALSE;
}

bool CWin32ServiceManager::QueryServiceStatusEx(ScHandle service, ServiceStatusProcess* status)
{
    DWORD needed = 0;
    // The buffer is exactly one SERVICE_STATUS_PROCESS, which the static checks make the size of
    // the portable record, so the needed-size output is discarded.
    return ::QueryServiceStatusEx(HandleCast<SC_HANDLE>(service), SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<LPBYTE>(status), sizeof(*status), &needed) != FALSE;
}

bool CWin32ServiceManager::QueryServiceConfigW(ScHandle service, ServiceConfig* config, uint32_t bufSize,
                                               uint32_t* bytesNeeded)
{
    DWORD needed = 0;
    // bytesNeeded is written whether or not the call succeeds, so it must not be null; a call with
    // a buffer that is too small fails and reports the size to allocate for a second call.
    const BOOL queried = ::QueryServiceConfigW(
        HandleCast<SC_HANDLE>(service), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config), bufSize, &needed);
    *bytesNeeded = needed;
    return queried != FALSE;
}

Win32Error CWin32ServiceManager::NotifyServiceStatusChangeW(ScHandle service, uint32_t notifyMask,
                                                            ServiceNotify* notify)
{
    if (notify == nullptr)
    {
        // A null record has nowhere to put the results, so it is refused before anything is
        // allocated.
        return ERROR_INVALID_PARAMETER;
    }
    auto record = std::make_unique<CNotifyRecord>();
    record->m_native.dwVersion = notify->dwVersion;
    // The system is given NotifyBridge, not the portable callback; the bridge calls
    // notify->pfnNotifyCallback after copying the results back.
    record->m_native.pfnNotifyCallback = NotifyBridge;
    record->m_native.pContext = notify->pContext;
    record->m_pPortable = notify;
    const DWORD result =
        ::NotifyServiceStatusChangeW(HandleCast<SC_HANDLE>(service), notifyMask, &record->m_native);
    // On success the system owns the record until NotifyBridge runs and frees it; on failure the
    // unique_ptr frees it here when it leaves scope.
    if (result == ERROR_SUCCESS)
    {
        [[maybe_unused]] CNotifyRecord* armed = record.release(); // the bridge takes it back
    }
    return result;
}

bool CWin32ServiceManager::DeleteService(ScHandle service)
{
    // This only marks the service for deletion; open handles to it, this one included, still need
    // CloseServiceHandle.
    return ::DeleteService(HandleCast<SC_HANDLE>(service)) != FALSE;
}

bool CWin32ServiceManager::CloseServiceHandle(ScHandle handle)
{
    return ::CloseServiceHandle(HandleCast<SC_HANDLE>(handle)) != FALSE;
}

bool CWin32ServiceManager::StartServiceCtrlDispatcherW(const ServiceTableEntry* table)
{
    // One service per process: the bridge can carry one main function.
    if (table == nullptr || table[0].serviceName == nullptr || table[0].serviceProc == nullptr ||
        table[1].serviceName != nullptr)
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Set before the dispatcher starts, so ServiceMainBridge never reads it unset.
    s_pfnServiceMain = table[0].serviceProc;
    // Example: a table {{L"svc", Main}, {null, null}} becomes this pair, with Main reached through
    // ServiceMainBridge. A local array is enough because the dispatcher call does not return until
    // the service stops.
    SERVICE_TABLE_ENTRYW entries[] = {{const_cast<LPWSTR>(table[0].serviceName), &ServiceMainBridge},
                                      {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(entries) != FALSE;
}

StatusHandle CWin32ServiceManager::RegisterServiceCtrlHandlerExW(const wchar_t* serviceName,
                                                                 HandlerFunctionEx handler, void* context)
{
    // Each record is allocated on its own so that its address, given to the system as context,
    // stays fixed while the vector grows.
    CHandlerRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_handlersLock);
        m_handlers.push_back(std::make_unique<CHandlerRecord>(CHandlerRecord{handler, context}));
        record = m_handlers.back().get();
    }
    // Called outside the lock, since the record's address is already fixed.
    SERVICE_STATUS_HANDLE status = ::RegisterServiceCtrlHandlerExW(serviceName, &HandlerBridge, record);
    if (status == nullptr)
    {
        // The last error is saved and restored around the cleanup, so the caller sees why
        // registration failed; the unused record is removed so a failed call leaves nothing
        // behind.
        DWORD error = ::GetLastError();
        {
            std::lock_guard<std::mutex> lock(m_handlersLock);
            std::erase_if(m_handlers, [record](const auto& held) { return held.get() == record; });
        }
        ::SetLastError(error);
    }
    return HandleCast<StatusHandle>(status);
}

bool CWin32ServiceManager::SetServiceStatus(StatusHandle status, const ServiceStatus* serviceStatus)
{
    // The const_cast is needed only because the system's signature takes a non-const pointer; the
    // status is read, not written.
    return ::SetServiceStatus(HandleCast<SERVICE_STATUS_HANDLE>(status),
                              ToStatus(const_cast<ServiceStatus*>(serviceStatus))) != FALSE;
}

} // namespace kdx::win32
