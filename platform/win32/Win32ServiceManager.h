// IServiceManager with the real calls. The system calls a service's main function and its control handler
// with its own calling convention; this class bridges both to the portable function pointers.
#pragma once

#include "platform/ServiceManager.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kdx::win32
{

class CWin32ServiceManager final : public IServiceManager
{
  public:
    ScHandle OpenSCManagerW(const wchar_t* machineName, const wchar_t* databaseName,
                            uint32_t access) override;
    ScHandle CreateServiceW(ScHandle manager, const wchar_t* serviceName, const wchar_t* displayName,
                            uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                            uint32_t errorControl, const wchar_t* binaryPathName,
                            const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                            const wchar_t* serviceStartName, const wchar_t* password) override;
    ScHandle OpenServiceW(ScHandle manager, const wchar_t* serviceName, uint32_t desiredAccess) override;
    bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) override;
    bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override;
    bool QueryServiceStatusEx(ScHandle service, ServiceStatusProcess* status) override;
    bool QueryServiceConfigW(ScHandle service, ServiceConfig* config, uint32_t bufSize,
                             uint32_t* bytesNeeded) override;
    bool DeleteService(ScHandle service) override;
    Win32Error NotifyServiceStatusChangeW(ScHandle service, uint32_t notifyMask,
                                          ServiceNotify* notify) override;
    bool CloseServiceHandle(ScHandle handle) override;
    bool StartServiceCtrlDispatcherW(const ServiceTableEntry* table) override;
    StatusHandle RegisterServiceCtrlHandlerExW(const wchar_t* serviceName, HandlerFunctionEx handler,
                                               void* context) override;
    bool SetServiceStatus(StatusHandle status, const ServiceStatus* serviceStatus) override;

    // The portable handler and its context, given to the system as the handler's context. Records live as
    // long as this object: the system may call a handler until the dispatcher returns.
    struct CHandlerRecord
    {
        HandlerFunctionEx m_pfnHandler;
        void* m_pContext;
    };

  private:
    std::mutex m_handlersLock;
    std::vector<std::unique_ptr<CHandlerRecord>> m_handlers;
};

} // namespace kdx::win32
