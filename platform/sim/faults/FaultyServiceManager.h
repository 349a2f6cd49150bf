// The service control manager and device-interface notifications behind the fault layer. Every call asks by
// its Windows name (CreateServiceW and OpenServiceW with the service name as detail) and fails with a null
// handle or false and the code as the last error.
#pragma once

#include "platform/sim/SimServiceManager.h"
#include "platform/sim/faults/FaultLayer.h"

namespace kdx::sim
{

// Each override hands LastError the call's Windows name, a detail for rules to match, the value to
// answer when a fault fires, and the interface member with its arguments, which runs on the model
// when nothing fires; the class adds no state of its own.
class CFaultyServiceManager final : public IServiceManager, private CFaultLayer<CSimServiceManager>
{
  public:
    using CFaultLayer::CFaultLayer;

    ScHandle OpenSCManagerW(const wchar_t* machineName, const wchar_t* databaseName, uint32_t access) override
    {
        // The detail is empty, so a rule with a non-empty detailContains never matches this call,
        // since an empty text contains no non-empty part.
        return LastError(L"OpenSCManagerW", {}, nullptr, &IServiceManager::OpenSCManagerW, machineName,
                         databaseName, access);
    }
    ScHandle CreateServiceW(ScHandle manager, const wchar_t* serviceName, const wchar_t* displayName,
                            uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                            uint32_t errorControl, const wchar_t* binaryPathName,
                            const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                            const wchar_t* serviceStartName, const wchar_t* password) override
    {
        // The service name is the detail, matched case-insensitively as a substring: a rule with
        // detail L"svc" fires for a service named "TestSvc".
        return LastError(L"CreateServiceW", DetailText(serviceName), nullptr,
                         &IServiceManager::CreateServiceW, manager, serviceName, displayName, desiredAccess,
                         serviceType, startType, errorControl, binaryPathName, loadOrderGroup, dependencies,
                         serviceStartName, password);
    }
    ScHandle OpenServiceW(ScHandle manager, const wchar_t* serviceName, uint32_t desiredAccess) override
    {
        // A rule with operation L"*" and a service-name detail matches both this and
        // CreateServiceW for that name, and one seen count runs across both.
        return LastError(L"OpenServiceW", DetailText(serviceName), nullptr, &IServiceManager::OpenServiceW,
                         manager, serviceName, desiredAccess);
    }
    bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) override
    {
        return LastError(L"ControlService", {}, false, &IServiceManager::ControlService, service, control,
                         status);
    }
    bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override
    {
        return LastError(L"QueryServiceStatus", {}, false, &IServiceManager::QueryServiceStatus, service,
                         status);
    }
    bool QueryServiceStatusEx(ScHandle service, ServiceStatusProcess* status) override
    {
        return LastError(L"QueryServiceStatusEx", {}, false, &IServiceManager::QueryServiceStatusEx, service,
                         status);
    }
    bool QueryServiceConfigW(ScHandle service, ServiceConfig* config, uint32_t bufSize,
                             uint32_t* bytesNeeded) override
    {
        // The fault is checked before the model runs, so a fault gives the caller no size through
        // bytesNeeded from the model.
        return LastError(L"QueryServiceConfigW", {}, false, &IServiceManager::QueryServiceConfigW, service,
                         config, bufSize, bytesNeeded);
    }
    bool DeleteService(ScHandle service) override
    {
        return LastError(L"DeleteService", {}, false, &IServiceManager::DeleteService, service);
    }
    Win32Error NotifyServiceStatusChangeW(ScHandle service, uint32_t notifyMask,
                                          ServiceNotify* notify) override
    {
        // Goes through Code, not LastError, because NotifyServiceStatusChangeW returns its error
        // as the result instead of setting the last error; the result type is Win32Error, not
        // bool.
        return Code(L"NotifyServiceStatusChangeW", {}, &IServiceManager::NotifyServiceStatusChangeW, service,
                    notifyMask, notify);
    }
    bool CloseServiceHandle(ScHandle handle) override
    {
        return LastError(L"CloseServiceHandle", {}, false, &IServiceManager::CloseServiceHandle, handle);
    }
    bool StartServiceCtrlDispatcherW(const ServiceTableEntry* table) override
    {
        return LastError(L"StartServiceCtrlDispatcherW", {}, false,
                         &IServiceManager::StartServiceCtrlDispatcherW, table);
    }
    StatusHandle RegisterServiceCtrlHandlerExW(const wchar_t* serviceName, HandlerFunctionEx handler,
                                               void* context) override
    {
        // Its serviceName is not passed as the detail, so rules for this call can only be told
        // apart by name and call count.
        return LastError(L"RegisterServiceCtrlHandlerExW", {}, nullptr,
                         &IServiceManager::RegisterServiceCtrlHandlerExW, serviceName, handler, context);
    }
    bool SetServiceStatus(StatusHandle status, const ServiceStatus* serviceStatus) override
    {
        return LastError(L"SetServiceStatus", {}, false, &IServiceManager::SetServiceStatus, status,
                         serviceStatus);
    }
};

// Layered over the same model type as the service manager, but serving the device-notification
// interface; its two calls follow the same pattern.
class CFaultyDeviceNotification final : public IDeviceNotification, private CFaultLayer<CSimServiceManager>
{
  public:
    using CFaultLayer::CFaultLayer;

    DevNotifyHandle RegisterDeviceNotificationW(StatusHandle recipient, const void* filter,
                                                uint32_t flags) override
    {
        // A fault answers a null notification handle.
        return LastError(L"RegisterDeviceNotificationW", {}, nullptr,
                         &IDeviceNotification::RegisterDeviceNotificationW, recipient, filter, flags);
    }
    bool UnregisterDeviceNotification(DevNotifyHandle handle) override
    {
        return LastError(L"UnregisterDeviceNotification", {}, false,
                         &IDeviceNotification::UnregisterDeviceNotification, handle);
    }
};

} // namespace kdx::sim
