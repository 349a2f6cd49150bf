// The simulated service control manager: the services' records under
// HKLM\SYSTEM\CurrentControlSet\Services\NAME as on Windows, starting a service's process with arguments (the
// name first), the dispatcher that runs ServiceMain on a thread of its own and delivers controls to the
// handler on the dispatcher's thread, every status report, device-interface notifications to services, and
// status-change notifications to programs: each arming is one-shot, fires at once when the service is already
// in a state it waits for, and runs its callback as an asynchronous procedure call on the arming thread.
// State lives under the scheduler's lock; callers wait through it, so runs stay deterministic.
#pragma once

#include "platform/DeviceNotification.h"
#include "platform/ServiceManager.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimScheduler.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kdx::sim
{

// One SetServiceStatus call, as the manager received it.
struct StatusReport
{
    int64_t timeMs = 0;
    ServiceStatus status;
};

class CSimServiceManager final : public IServiceManager, public IDeviceNotification
{
  public:
    // Starts the process of a service's image path as the account its record names (ObjectName, as
    // CreateServiceW wrote it: "LocalSystem", "NT AUTHORITY\LocalService", ".\name"); answers its process
    // id, or 0 when nothing runs there or the account cannot run it.
    using ProcessLauncher =
        std::function<uint32_t(const std::wstring& imagePath, const std::wstring& account)>;

    CSimServiceManager(CSimScheduler& scheduler, CSimKernel& kernel, CSimRegistry& registry);
    ~CSimServiceManager() override;
    CSimServiceManager(const CSimServiceManager&) = delete;
    CSimServiceManager& operator=(const CSimServiceManager&) = delete;

    void SetProcessLauncher(ProcessLauncher launcher);
    // Called for every status a service reports, and when a service's process or dispatcher ends while the
    // service has not reported itself stopped (reported false: it is stopped now, without a word). Called
    // under the manager's lock: the observer keeps what it is told and calls nothing of the notebook. An
    // empty function removes it.
    using StatusObserver =
        std::function<void(const std::wstring& name, const StatusReport& report, bool reported)>;
    void SetStatusObserver(StatusObserver observer);
    // A process ended (returned from its entry, or crashed): the services it ran are stopped.
    void OnProcessEnded(uint32_t pid);

    // --- IServiceManager: what the programs call.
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

    // --- IDeviceNotification: service handles as recipients only.
    DevNotifyHandle RegisterDeviceNotificationW(StatusHandle recipient, const void* filter,
                                                uint32_t flags) override;
    bool UnregisterDeviceNotification(DevNotifyHandle handle) override;

    // --- What an administrator, the system or a test does. Codes are Win32 errors, 0 for success.
    // StartServiceW: starts the service's process; the service then reports its own progress.
    Win32Error StartService(const std::wstring& name, const std::vector<std::wstring>& args = {});
    // ControlService from outside: waits until the handler has run.
    Win32Error Control(const std::wstring& name, uint32_t control, ServiceStatus* status = nullptr);
    // Waits until the service reports the state; false at the timeout (simulated ms; none waits for ever).
    bool WaitForState(const std::wstring& name, uint32_t state,
                      std::optional<int64_t> timeoutMs = std::nullopt);
    // Device-interface and power events as the system sends them, to every service that asked for them;
    // delivered on each service's dispatcher thread without waiting for the handler.
    void BroadcastDeviceEvent(uint32_t eventType, const std::wstring& devicePath,
                              const Guid& interfaceClass = kGuidDevInterfaceNet);
    void BroadcastPowerEvent(uint32_t eventType);

    ServiceStatus Status(const std::wstring& name) const;
    std::vector<StatusReport> StatusReports(const std::wstring& name) const;
    bool IsInstalled(const std::wstring& name) const;
    uint32_t ServiceProcess(const std::wstring& name) const; // 0 when not running
    size_t OpenHandleCount() const;
    size_t DeviceNotificationCount() const;
    // Status-change notifications armed and not yet delivered.
    size_t ArmedNotificationCount() const;

  private:
    struct Request;
    struct Runtime;
    struct Handle
    {
        bool isService = false;
        std::wstring service; // upper-cased name
    };

    static std::wstring Key(const std::wstring& name);
    static std::wstring RecordPath(const std::wstring& name);
    bool InstalledLocked(const std::wstring& name) const;
    Runtime& RuntimeOf(const std::wstring& name);
    const Runtime* FindRuntime(const std::wstring& name) const;
    Handle* FindHandle(ScHandle handle);
    Runtime* RuntimeOfProcess(uint32_t pid);
    void TryRemoveLocked(const std::wstring& key);
    Win32Error ControlLocked(std::unique_lock<std::mutex>& lock, Runtime& runtime, uint32_t control,
                             ServiceStatus* status);
    void EnqueueLocked(Runtime& runtime, std::shared_ptr<Request> request);
    void StopRuntimeLocked(Runtime& runtime);
    // Delivers the armed notifications of the service that its present state (or its deletion) ends.
    void NotifyLocked(const std::unique_lock<std::mutex>& lock, const std::wstring& key);

    CSimScheduler& m_scheduler;
    CSimKernel& m_kernel;
    CSimRegistry& m_registry;
    ProcessLauncher m_launcher;
    StatusObserver m_statusObserver; // under the scheduler's lock

    // Under the scheduler's lock.
    std::map<std::wstring, std::unique_ptr<Runtime>> m_runtimes; // by upper-cased name, never erased
    std::map<uintptr_t, Handle> m_handles;
    std::map<uintptr_t, std::wstring> m_statusHandles; // -> upper-cased name
    struct Registration
    {
        std::wstring service;
        Guid interfaceClass;
    };
    std::map<uintptr_t, Registration> m_registrations;
    struct Arming
    {
        uintptr_t handle = 0;
        std::wstring service; // upper-cased name
        uint32_t mask = 0;
        ServiceNotify* pNotify = nullptr;
        uint32_t threadId = 0;
    };
    std::vector<Arming> m_armings;
    uintptr_t m_nextHandle = 0x100;
};

} // namespace kdx::sim
