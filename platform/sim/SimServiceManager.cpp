/*
 * Simulates the Windows service control manager. Each service's record lives in the registry under
 * the Services key, and a Runtime per service keeps what the registry does not: its process, its
 * reported status, its control handler and a queue of pending controls. StartService reserves the
 * runtime and has the launcher make a process. That process calls StartServiceCtrlDispatcherW,
 * which spawns ServiceMain on its own thread and then runs the handler for each queued Request
 * until the service reports stopped or ServiceMain ends. ControlLocked and the broadcasts enqueue
 * Requests and call Changed so the dispatcher wakes. SetServiceStatus records reports, feeds the
 * observer and fires armed notifications as APCs. Deletion waits until the service has no process
 * and no open handles. All state is kept under the scheduler's lock.
 */
#include "platform/sim/SimServiceManager.h"

#include "platform/Text.h"
#include "platform/sim/RegTree.h"
#include "platform/sim/SimLastError.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace kdx::sim
{

namespace
{

// The prefix of every service record; RecordPath appends the name exactly as it is passed.
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
// How long a control's caller waits for the handler, in simulated milliseconds.
constexpr int64_t kControlTimeoutMs = 30000;

std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
    {
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return result;
}

// Handle values are counter values, not addresses. This file only casts them to the opaque handle
// types and looks them up again in its maps.
template <class T> T* AsHandle(uintptr_t value)
{
    return reinterpret_cast<T*>(value);
}

// Copies the status fields in order, adds the process id, and sets the final member to 0.
ServiceStatusProcess WithProcess(const ServiceStatus& status, uint32_t processId)
{
    return ServiceStatusProcess{status.dwServiceType,
                                status.dwCurrentState,
                                status.dwControlsAccepted,
                                status.dwWin32ExitCode,
                                status.dwServiceSpecificExitCode,
                                status.dwCheckPoint,
                                status.dwWaitHint,
                                processId,
                                0};
}

} // namespace

// A control waiting for its service's dispatcher.
struct CSimServiceManager::Request
{
    // One control sent to the dispatcher. done is set either by the dispatcher after the handler
    // returns or by StopRuntimeLocked when the service stops; the waiter in ControlLocked watches
    // it.
    uint32_t control = 0;
    uint32_t eventType = 0;
    std::vector<uint8_t> data; // the event's record, kept alive until the handler has returned
    bool done = false;
    uint32_t result = 0;
    ServiceStatus statusAfter; // the service's status when its handler returned
};

// What the manager knows of a service beyond its record in the registry.
struct CSimServiceManager::Runtime
{
    // Set when the runtime is made and overwritten with the caller's spelling by StartService.
    std::wstring name; // as the service was started
    ServiceStatus status{kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
    // 0 means no process. ~0 is reserved while StartService launches the process. Any other value
    // is the running process's id.
    uint32_t pid = 0;
    bool dispatcherConnected = false;
    bool serviceMainEnded = false;
    std::vector<std::wstring> args;
    // Pointers into args' strings, ending in a null pointer. They stay valid while args is
    // unchanged, and StartService only reassigns args once pid is back to 0.
    std::vector<wchar_t*> argv;
    HandlerFunctionEx handler = nullptr;
    void* context = nullptr;
    // 0 until RegisterServiceCtrlHandlerExW first hands out a status handle.
    uintptr_t statusHandle = 0;
    // Controls waiting for the dispatcher, handled first in, first out.
    std::deque<std::shared_ptr<Request>> queue;
    // Every SetServiceStatus report with its simulated time. Cleared at each start.
    std::vector<StatusReport> history;
    // Cleared again once TryRemoveLocked has deleted the record, so the name can be created
    // afresh. The Runtime itself stays in m_runtimes.
    bool markedForDelete = false;

    bool Running() const { return pid != 0 && status.dwCurrentState != kServiceStopped; }
    // What a query answers: the status reported, or stopped while no process runs it.
    ServiceStatus Current() const
    {
        // Keys on pid alone, so while the process is being made (pid ~0) it reports the pending
        // status StartService set.
        return pid != 0 ? status : ServiceStatus{kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
    }
    // The process running the service; 0 also while it is being made.
    uint32_t ProcessId() const { return pid != ~uint32_t{0} ? pid : 0; }
};

CSimServiceManager::CSimServiceManager(CSimScheduler& scheduler, CSimKernel& kernel, CSimRegistry& registry)
    : m_scheduler(scheduler), m_kernel(kernel), m_registry(registry)
{
}

CSimServiceManager::~CSimServiceManager() = default;

void CSimServiceManager::SetProcessLauncher(ProcessLauncher launcher)
{
    m_launcher = std::move(launcher);
}

void CSimServiceManager::SetStatusObserver(StatusObserver observer)
{
    auto lock = m_scheduler.Lock();
    m_statusObserver = std::move(observer);
}

// Upper-cased so that service names match without regard to case.
std::wstring CSimServiceManager::Key(const std::wstring& name)
{
    return AsciiUpper(name);
}

std::wstring CSimServiceManager::RecordPath(const std::wstring& name)
{
    return kServicesKey + name;
}

// A service counts as installed exactly when its record has an ImagePath value. Lock held.
bool CSimServiceManager::InstalledLocked(const std::wstring& name) const
{
    return m_registry.ReadValue(RecordPath(name), L"ImagePath").has_value();
}

// Creates the runtime on first use. Runtimes are held by unique_ptr and no method here erases one,
// so pointers to them, such as the one the ServiceMain thread captures, stay valid.
CSimServiceManager::Runtime& CSimServiceManager::RuntimeOf(const std::wstring& name)
{
    auto& runtime = m_runtimes[Key(name)];
    if (!runtime)
    {
        runtime = std::make_unique<Runtime>();
        runtime->name = name;
    }
    return *runtime;
}

const CSimServiceManager::Runtime* CSimServiceManager::FindRuntime(const std::wstring& name) const
{
    auto it = m_runtimes.find(Key(name));
    return it == m_runtimes.end() ? nullptr : it->second.get();
}

CSimServiceManager::Handle* CSimServiceManager::FindHandle(ScHandle handle)
{
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_handles.end() ? nullptr : &it->second;
}

// A linear scan. pid 0 is turned away at once because every service without a process has pid 0.
CSimServiceManager::Runtime* CSimServiceManager::RuntimeOfProcess(uint32_t pid)
{
    if (pid == 0)
    {
        return nullptr;
    }
    for (auto& [key, runtime] : m_runtimes)
    {
        if (runtime->pid == pid)
        {
            return runtime.get();
        }
    }
    return nullptr;
}

// A service marked for deletion goes once it is stopped and nobody holds a handle to it.
void CSimServiceManager::TryRemoveLocked(const std::wstring& key)
{
    // Removal needs the mark and no process (pid 0, which rules out the ~0 reservation too). After
    // that, any open service handle to this key holds it back.
    auto it = m_runtimes.find(key);
    if (it == m_runtimes.end() || !it->second->markedForDelete || it->second->pid != 0)
    {
        return;
    }
    for (const auto& [value, handle] : m_handles)
    {
        if (handle.isService && handle.service == key)
        {
            return;
        }
    }
    // Once the record is gone, InstalledLocked answers false, and the mark is cleared so
    // CreateServiceW accepts the name again.
    m_registry.DeleteKeyTree(RecordPath(it->second->name));
    it->second->markedForDelete = false;
}

// --- IServiceManager

ScHandle CSimServiceManager::OpenSCManagerW(const wchar_t* machineName, const wchar_t*, uint32_t)
{
    // Any non-empty machine name is refused.
    if (machineName != nullptr && *machineName != L'\0')
    {
        SetSimLastError(kErrorRpcServerUnavailable); // only this machine is simulated
        return nullptr;
    }
    auto lock = m_scheduler.Lock();
    // One counter serves manager, service, status and device notification handles, so values of
    // different kinds never collide.
    uintptr_t value = m_nextHandle++;
    m_handles[value] = Handle{false, {}};
    return AsHandle<ScHandleTag>(value);
}

ScHandle CSimServiceManager::CreateServiceW(ScHandle manager, const wchar_t* serviceName,
                                            const wchar_t* displayName, uint32_t, uint32_t serviceType,
                                            uint32_t startType, uint32_t errorControl,
                                            const wchar_t* binaryPathName, const wchar_t*,
                                            const wchar_t* dependencies, const wchar_t* serviceStartName,
                                            const wchar_t*)
{
    auto lock = m_scheduler.Lock();
    Handle* managerHandle = FindHandle(manager);
    if (managerHandle == nullptr || managerHandle->isService)
    {
        SetSimLastError(kErrorInvalidHandle);
        return nullptr;
    }
    // The name must be non-empty, contain no '\\' or '/', and be at most 256 characters.
    if (serviceName == nullptr || *serviceName == L'\0' || std::wcschr(serviceName, L'\\') != nullptr ||
        std::wcschr(serviceName, L'/') != nullptr || std::wcslen(serviceName) > 256)
    {
        SetSimLastError(kErrorInvalidName);
        return nullptr;
    }
    if (binaryPathName == nullptr || *binaryPathName == L'\0')
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::wstring name(serviceName);
    // A service deleted while still held open keeps its mark, so creating the same name fails
    // until TryRemoveLocked has run.
    if (RuntimeOf(name).markedForDelete)
    {
        SetSimLastError(kErrorServiceMarkedForDelete);
        return nullptr;
    }
    if (InstalledLocked(name))
    {
        SetSimLastError(kErrorServiceExists);
        return nullptr;
    }

    const std::wstring path = RecordPath(name);
    m_registry.WriteDword(path, L"Type", serviceType);
    m_registry.WriteDword(path, L"Start", startType);
    m_registry.WriteDword(path, L"ErrorControl", errorControl);
    // Stored as an expandable string.
    m_registry.WriteString(path, L"ImagePath", binaryPathName, kRegExpandSz);
    // With no display name given, the service name is used.
    m_registry.WriteString(path, L"DisplayName", displayName != nullptr ? displayName : serviceName);
    if (dependencies != nullptr && *dependencies != L'\0')
    {
        std::vector<std::wstring> names;
        // The dependencies are a double-null-terminated list: each step skips past one terminator,
        // and the loop stops at the empty string. Example: L"A\0B\0\0" gives {A, B}.
        for (const wchar_t* p = dependencies; *p != L'\0'; p += std::wcslen(p) + 1)
        {
            names.emplace_back(p);
        }
        m_registry.WriteValue(path,
                              RegTreeValue{L"DependOnService", kRegMultiSz, RegMultiStringBytes(names)});
    }
    // StartService passes this account to the launcher, with LocalSystem as the default.
    m_registry.WriteString(path, L"ObjectName",
                           serviceStartName != nullptr ? serviceStartName : L"LocalSystem");

    uintptr_t value = m_nextHandle++;
    m_handles[value] = Handle{true, Key(name)};
    return AsHandle<ScHandleTag>(value);
}

ScHandle CSimServiceManager::OpenServiceW(ScHandle manager, const wchar_t* serviceName, uint32_t)
{
    auto lock = m_scheduler.Lock();
    Handle* managerHandle = FindHandle(manager);
    if (managerHandle == nullptr || managerHandle->isService)
    {
        SetSimLastError(kErrorInvalidHandle);
        return nullptr;
    }
    // Only installed services open. RuntimeOf then makes sure a runtime exists, so every service
    // handle's key can be looked up with m_runtimes.at.
    if (serviceName == nullptr || !InstalledLocked(serviceName))
    {
        SetSimLastError(kErrorServiceDoesNotExist);
        return nullptr;
    }
    RuntimeOf(serviceName);
    uintptr_t value = m_nextHandle++;
    m_handles[value] = Handle{true, Key(serviceName)};
    return AsHandle<ScHandleTag>(value);
}

void CSimServiceManager::EnqueueLocked(Runtime& runtime, std::shared_ptr<Request> request)
{
    runtime.queue.push_back(std::move(request));
}

Win32Error CSimServiceManager::ControlLocked(std::unique_lock<std::mutex>& lock, Runtime& runtime,
                                             uint32_t control, ServiceStatus* status)
{
    auto fill = [&]()
    {
        if (status != nullptr)
        {
            *status = runtime.Running()
                          ? runtime.status
                          : ServiceStatus{kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
        }
    };
    // A service that is not running gets ERROR_SERVICE_NOT_ACTIVE. One that runs but has no
    // handler yet gets ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    if (!runtime.Running() || runtime.handler == nullptr)
    {
        fill();
        return runtime.Running() ? kErrorServiceCannotAcceptCtrl : kErrorServiceNotActive;
    }
    // A stop is refused while a start or stop is pending, and also when the service has not said
    // it accepts stop.
    if (control == kServiceControlStop)
    {
        if (runtime.status.dwCurrentState == kServiceStartPending ||
            runtime.status.dwCurrentState == kServiceStopPending)
        {
            fill();
            return kErrorServiceCannotAcceptCtrl;
        }
        if ((runtime.status.dwControlsAccepted & kServiceAcceptStop) == 0)
        {
            fill();
            return kErrorInvalidServiceControl;
        }
    }
    else if (control != kServiceControlInterrogate && (control < 128 || control > 255))
    {
        fill();
        return kErrorInvalidServiceControl;
    }

    // Shared so the request outlives a timed-out wait: the dispatcher can still complete it later
    // without touching freed memory.
    auto request = std::make_shared<Request>();
    request->control = control;
    EnqueueLocked(runtime, request);
    // Wakes the dispatcher, which waits for a non-empty queue.
    m_scheduler.Changed(lock);
    // As the system does, the caller waits 30 seconds for the handler at most: a handler that hangs, or whose
    // process has stopped for good, does not hold the caller for ever.
    if (!m_scheduler.BlockUntil(
            lock, [&request]() { return request->done; }, m_scheduler.NowMs() + kControlTimeoutMs,
            "control " + std::to_string(control) + " for " + Narrow(runtime.name)))
    {
        // The request stays queued or in its handler. Whatever it returns afterwards is not seen
        // by this caller.
        fill();
        return kErrorServiceRequestTimeout;
    }
    // The caller learns the status as it was when the handler returned, not what the service did since.
    if (status != nullptr)
    {
        *status = request->statusAfter;
    }
    return request->result;
}

bool CSimServiceManager::ControlService(ScHandle service, uint32_t control, ServiceStatus* status)
{
    auto lock = m_scheduler.Lock();
    Handle* handle = FindHandle(service);
    if (handle == nullptr || !handle->isService)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // The key always has a runtime because CreateServiceW and OpenServiceW both create one.
    Win32Error result = ControlLocked(lock, *m_runtimes.at(handle->service), control, status);
    if (result != kErrorSuccess)
    {
        SetSimLastError(result);
        return false;
    }
    return true;
}

bool CSimServiceManager::QueryServiceStatus(ScHandle service, ServiceStatus* status)
{
    auto lock = m_scheduler.Lock();
    Handle* handle = FindHandle(service);
    if (handle == nullptr || !handle->isService || status == nullptr)
    {
        // A handle that is not found gets ERROR_INVALID_HANDLE. A manager handle or a null status
        // gets ERROR_INVALID_PARAMETER.
        SetSimLastError(handle == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    *status = m_runtimes.at(handle->service)->Current();
    return true;
}

bool CSimServiceManager::QueryServiceStatusEx(ScHandle service, ServiceStatusProcess* status)
{
    auto lock = m_scheduler.Lock();
    Handle* handle = FindHandle(service);
    if (handle == nullptr || !handle->isService || status == nullptr)
    {
        SetSimLastError(handle == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    const Runtime& runtime = *m_runtimes.at(handle->service);
    *status = WithProcess(runtime.Current(), runtime.ProcessId());
    return true;
}

bool CSimServiceManager::QueryServiceConfigW(ScHandle service, ServiceConfig* config, uint32_t bufSize,
                                             uint32_t* bytesNeeded)
{
    auto lock = m_scheduler.Lock();
    Handle* handle = FindHandle(service);
    if (handle == nullptr || !handle->isService || bytesNeeded == nullptr)
    {
        SetSimLastError(handle == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
        return false;
    }
    // The record's strings, each with its terminator (the dependencies are a list, with two), as the system
    // packs them after the record.
    const std::wstring path = RecordPath(handle->service);
    auto text = [&](const wchar_t* name) { return m_registry.ReadString(path, name).value_or(L"") + L'\0'; };
    std::wstring dependencies;
    if (auto value = m_registry.ReadValue(path, L"DependOnService"))
    {
        const std::wstring list = RegBytesToWide(value->data);
        const wchar_t* const end = list.c_str() + list.size();
        for (const wchar_t* name = list.c_str(); name < end && *name != L'\0'; name += std::wcslen(name) + 1)
        {
            dependencies.append(name, std::wcslen(name) + 1); // with its terminator
        }
    }
    // The extra terminator closes the list. Example: dependencies A and B give L"A\0B\0\0" (5
    // characters); no dependencies give a single L'\0'.
    dependencies += L'\0';
    const std::wstring strings[] = {text(L"ImagePath"), text(L"Group"), dependencies, text(L"ObjectName"),
                                    text(L"DisplayName")};
    // The record's size plus every string with its terminators, counted in bytes. It is reported
    // even when the buffer is too small.
    size_t needed = sizeof(ServiceConfig);
    for (const std::wstring& string : strings)
    {
        needed += string.size() * sizeof(wchar_t);
    }
    *bytesNeeded = static_cast<uint32_t>(needed);
    if (config == nullptr || bufSize < needed)
    {
        SetSimLastError(kErrorInsufficientBuffer);
        return false;
    }
    // The strings are packed right after the record in the caller's buffer, and the pointers in
    // the record point there, so they live as long as that buffer.
    auto* next = reinterpret_cast<wchar_t*>(config + 1);
    wchar_t* placed[std::size(strings)];
    for (size_t i = 0; i < std::size(strings); ++i)
    {
        placed[i] = next;
        next = std::copy(strings[i].begin(), strings[i].end(), next);
    }
    *config = ServiceConfig{m_registry.ReadDword(path, L"Type").value_or(0),
                            m_registry.ReadDword(path, L"Start").value_or(0),
                            m_registry.ReadDword(path, L"ErrorControl").value_or(0),
                            placed[0],
                            placed[1],
                            0,
                            placed[2],
                            placed[3],
                            placed[4]};
    return true;
}

// Only marks the service. The record goes in TryRemoveLocked on the last close or at process end;
// here the caller still holds this handle, so removal could not happen yet anyway.
bool CSimServiceManager::DeleteService(ScHandle service)
{
    auto lock = m_scheduler.Lock();
    Handle* handle = FindHandle(service);
    if (handle == nullptr || !handle->isService)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    Runtime& runtime = *m_runtimes.at(handle->service);
    if (runtime.markedForDelete)
    {
        SetSimLastError(kErrorServiceMarkedForDelete);
        return false;
    }
    runtime.markedForDelete = true;
    // Any notification armed on this service fires at once with ERROR_SERVICE_MARKED_FOR_DELETE.
    NotifyLocked(lock, handle->service);
    return true;
}

Win32Error CSimServiceManager::NotifyServiceStatusChangeW(ScHandle service, uint32_t notifyMask,
                                                          ServiceNotify* notify)
{
    auto lock = m_scheduler.Lock();
    Handle* handle = FindHandle(service);
    if (handle == nullptr || !handle->isService)
    {
        return kErrorInvalidHandle;
    }
    // The record must be of the status-change version, have a callback, and ask for at least one
    // state.
    if (notify == nullptr || notify->dwVersion != kServiceNotifyStatusChange ||
        notify->pfnNotifyCallback == nullptr || notifyMask == 0)
    {
        return kErrorInvalidParameter;
    }
    if (m_runtimes.at(handle->service)->markedForDelete)
    {
        return kErrorServiceMarkedForDelete;
    }
    // Remembers the arming thread, because the callback is queued to that thread as an APC.
    m_armings.push_back(Arming{reinterpret_cast<uintptr_t>(service), handle->service, notifyMask, notify,
                               m_scheduler.CurrentThreadId()});
    // Checked at once, so a service already in a state the mask names fires without waiting for a
    // change.
    NotifyLocked(lock, handle->service);
    return kErrorSuccess;
}

void CSimServiceManager::NotifyLocked(const std::unique_lock<std::mutex>& lock, const std::wstring& key)
{
    const Runtime& runtime = *m_runtimes.at(key);
    const ServiceStatus status = runtime.Current();
    // States are numbered from 1, so each state maps to one bit. Example: state 4 gives bit 0x8.
    const uint32_t stateBit = 1u << (status.dwCurrentState - 1);
    for (auto it = m_armings.begin(); it != m_armings.end();)
    {
        // While the service is marked for deletion, every arming on it fires whatever its mask.
        if (it->service != key || (!runtime.markedForDelete && (it->mask & stateBit) == 0))
        {
            ++it;
            continue;
        }
        // The record is filled when the call is delivered, as the system does it; nothing else writes it
        // between the arming and the callback.
        ServiceNotify* notify = it->pNotify;
        const Win32Error result = runtime.markedForDelete ? kErrorServiceMarkedForDelete : kErrorSuccess;
        const ServiceStatusProcess record = WithProcess(status, runtime.ProcessId());
        m_kernel.QueueApc(lock, it->threadId,
                          [notify, record, stateBit, result]()
                          {
                              notify->dwNotificationStatus = result;
                              notify->ServiceStatus = record;
                              notify->dwNotificationTriggered = result == kErrorSuccess ? stateBit : 0;
                              notify->pfnNotifyCallback(notify);
                          });
        // Each arming fires once and is removed; the caller must arm again to hear of the next
        // change.
        it = m_armings.erase(it);
    }
}

bool CSimServiceManager::CloseServiceHandle(ScHandle handle)
{
    auto lock = m_scheduler.Lock();
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_handles.end())
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // The key is copied before the handle entry is erased, since erasing the entry destroys the
    // string it is kept in.
    std::wstring key = it->second.isService ? it->second.service : std::wstring();
    // Closing the handle cancels what was armed on it.
    std::erase_if(m_armings, [handle](const Arming& arming)
                  { return arming.handle == reinterpret_cast<uintptr_t>(handle); });
    m_handles.erase(it);
    if (!key.empty())
    {
        // Closing the last handle to a marked, processless service deletes its record.
        TryRemoveLocked(key);
    }
    return true;
}

bool CSimServiceManager::StartServiceCtrlDispatcherW(const ServiceTableEntry* table)
{
    auto lock = m_scheduler.Lock();
    const uint32_t pid = m_scheduler.CurrentProcessId();
    // The caller's process must be one StartService launched for a service, and only the first
    // call is accepted.
    Runtime* runtime = RuntimeOfProcess(pid);
    if (runtime == nullptr || runtime->dispatcherConnected)
    {
        // Not started by the service control manager: a program run from a console, say.
        SetSimLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    ServiceMainFunction serviceMain = nullptr;
    // The table ends at an entry with a null name. When several entries match, the last one wins.
    for (const ServiceTableEntry* entry = table; entry != nullptr && entry->serviceName != nullptr; ++entry)
    {
        if (EqualsIgnoreCase(entry->serviceName, runtime->name.c_str()))
        {
            serviceMain = entry->serviceProc;
        }
    }
    if (serviceMain == nullptr)
    {
        SetSimLastError(kErrorServiceNotInExe);
        return false;
    }
    runtime->dispatcherConnected = true;

    // StartService put the service name in args[0]. argv is kept in the runtime so the pointers
    // outlive this call for ServiceMain.
    runtime->argv.clear();
    for (std::wstring& arg : runtime->args)
    {
        runtime->argv.push_back(arg.data());
    }
    runtime->argv.push_back(nullptr);
    const uint32_t argc = static_cast<uint32_t>(runtime->args.size());
    wchar_t** argv = runtime->argv.data();
    // ServiceMain runs on its own thread of the same process. When it returns, serviceMainEnded
    // plus Changed wakes the dispatcher below.
    m_scheduler.Spawn(lock, pid, Narrow(runtime->name) + " service thread",
                      [this, runtime, serviceMain, argc, argv]()
                      {
                          serviceMain(argc, argv);
                          auto endLock = m_scheduler.Lock();
                          runtime->serviceMainEnded = true;
                          m_scheduler.Changed(endLock);
                      });

    // The dispatcher: runs the handler for every control on this thread until the service has reported that
    // it stopped, or its ServiceMain has ended. As on Windows, it returns as soon as the report is made,
    // while the service's thread may still be on its way out of the call that made it.
    for (;;)
    {
        auto stopped = [runtime]() { return runtime->status.dwCurrentState == kServiceStopped; };
        m_scheduler.BlockUntil(
            lock,
            [runtime, stopped]()
            { return !runtime->queue.empty() || runtime->serviceMainEnded || stopped(); },
            std::nullopt, "dispatcher of " + Narrow(runtime->name));
        // The loop ends on a stopped report even with controls still queued; those are then failed
        // by StopRuntimeLocked. After ServiceMain ends, queued controls are still handled until
        // the queue is empty.
        if (runtime->queue.empty() || stopped())
        {
            break;
        }
        std::shared_ptr<Request> request = runtime->queue.front();
        runtime->queue.pop_front();
        // Copied under the lock, which is then released because the handler may call
        // SetServiceStatus or RegisterServiceCtrlHandlerExW, and both take it.
        HandlerFunctionEx handler = runtime->handler;
        void* context = runtime->context;
        uint32_t result = kErrorServiceCannotAcceptCtrl;
        if (handler != nullptr)
        {
            lock.unlock();
            result = handler(request->control, request->eventType,
                             request->data.empty() ? nullptr : request->data.data(), context);
            lock.lock();
        }
        request->result = result;
        // The status the caller of ControlLocked receives, fixed at the moment the handler
        // returned.
        request->statusAfter = runtime->status;
        request->done = true;
        m_scheduler.Changed(lock);
    }
    // The process keeps its pid here; OnProcessEnded clears it when the process really ends.
    StopRuntimeLocked(*runtime);
    NotifyLocked(lock, Key(runtime->name));
    m_scheduler.Changed(lock);
    return true;
}

void CSimServiceManager::StopRuntimeLocked(Runtime& runtime)
{
    // The observer hears of a forced stop only when no stopped report came in, with false marking
    // it as not reported by the service.
    if (runtime.status.dwCurrentState != kServiceStopped)
    {
        runtime.status = ServiceStatus{kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
        if (m_statusObserver)
        {
            m_statusObserver(runtime.name, StatusReport{m_scheduler.NowMs(), runtime.status}, false);
        }
    }
    // Every control still waiting fails with ERROR_SERVICE_NOT_ACTIVE, and its waiter wakes at the
    // next Changed.
    for (auto& request : runtime.queue)
    {
        request->result = kErrorServiceNotActive;
        request->statusAfter = runtime.status;
        request->done = true;
    }
    runtime.queue.clear();
    runtime.handler = nullptr;
    // After this, SetServiceStatus on the old handle fails, and the service's device notification
    // registrations go with it.
    m_statusHandles.erase(runtime.statusHandle);
    for (auto it = m_registrations.begin(); it != m_registrations.end();)
    {
        it = it->second.service == Key(runtime.name) ? m_registrations.erase(it) : std::next(it);
    }
}

StatusHandle CSimServiceManager::RegisterServiceCtrlHandlerExW(const wchar_t* serviceName,
                                                               HandlerFunctionEx handler, void* context)
{
    auto lock = m_scheduler.Lock();
    Runtime* runtime = RuntimeOfProcess(m_scheduler.CurrentProcessId());
    // The caller's process must be running a service of this name.
    if (runtime == nullptr || serviceName == nullptr || !EqualsIgnoreCase(serviceName, runtime->name.c_str()))
    {
        SetSimLastError(kErrorServiceDoesNotExist);
        return nullptr;
    }
    if (handler == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    runtime->handler = handler;
    runtime->context = context;
    // A status handle still valid is handed out again. After a stop, StopRuntimeLocked has erased
    // it, so the next registration gets a fresh value.
    if (runtime->statusHandle == 0 || m_statusHandles.count(runtime->statusHandle) == 0)
    {
        runtime->statusHandle = m_nextHandle++;
        m_statusHandles[runtime->statusHandle] = Key(runtime->name);
    }
    return AsHandle<StatusHandleTag>(runtime->statusHandle);
}

bool CSimServiceManager::SetServiceStatus(StatusHandle status, const ServiceStatus* serviceStatus)
{
    auto lock = m_scheduler.Lock();
    auto it = m_statusHandles.find(reinterpret_cast<uintptr_t>(status));
    if (it == m_statusHandles.end())
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    // Only the states from kServiceStopped through 7 are accepted.
    if (serviceStatus == nullptr || serviceStatus->dwCurrentState < kServiceStopped ||
        serviceStatus->dwCurrentState > 7)
    {
        SetSimLastError(kErrorInvalidData);
        return false;
    }
    Runtime& runtime = *m_runtimes.at(it->second);
    runtime.status = *serviceStatus;
    runtime.history.push_back(StatusReport{m_scheduler.NowMs(), *serviceStatus});
    if (m_statusObserver)
    {
        m_statusObserver(runtime.name, runtime.history.back(), true);
    }
    // Fires matching armings. Changed wakes the dispatcher on a stopped report and wakes
    // WaitForState waiters.
    NotifyLocked(lock, it->second);
    m_scheduler.Changed(lock);
    if (serviceStatus->dwCurrentState == kServiceStopped)
    {
        // The dispatcher returns on this report and the process may end before the call returns: here it
        // always does, so that a service that touches itself after reporting that it stopped is caught.
        lock.unlock();
        // The lock is released and the caller yields, so the dispatcher and the process's end run
        // before this call returns.
        m_scheduler.Yield();
    }
    return true;
}

// --- IDeviceNotification

DevNotifyHandle CSimServiceManager::RegisterDeviceNotificationW(StatusHandle recipient, const void* filter,
                                                                uint32_t flags)
{
    auto lock = m_scheduler.Lock();
    auto it = m_statusHandles.find(reinterpret_cast<uintptr_t>(recipient));
    // The recipient must be marked as a service status handle and be currently valid.
    if ((flags & kDeviceNotifyServiceHandle) == 0 || it == m_statusHandles.end())
    {
        SetSimLastError(kErrorInvalidHandle);
        return nullptr;
    }
    DevBroadcastDeviceInterface record{};
    if (filter != nullptr)
    {
        // Only the header is copied first, so the type and the declared size are checked before
        // more bytes of a possibly shorter filter are read.
        std::memcpy(&record, filter, sizeof(DevBroadcastHdr));
    }
    if (filter == nullptr || record.dbcc_devicetype != kDbtDevtypDeviceInterface ||
        record.dbcc_size < sizeof(DevBroadcastDeviceInterface))
    {
        SetSimLastError(kErrorInvalidData);
        return nullptr;
    }
    std::memcpy(&record, filter, sizeof(record));
    uintptr_t value = m_nextHandle++;
    // A registration matches broadcasts by interface class GUID only.
    m_registrations[value] = Registration{it->second, record.dbcc_classguid};
    return AsHandle<DevNotifyTag>(value);
}

bool CSimServiceManager::UnregisterDeviceNotification(DevNotifyHandle handle)
{
    auto lock = m_scheduler.Lock();
    if (m_registrations.erase(reinterpret_cast<uintptr_t>(handle)) == 0)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

// --- The outside

Win32Error CSimServiceManager::StartService(const std::wstring& name, const std::vector<std::wstring>& args)
{
    // Runs in three steps. Under the lock it checks the service and reserves it with pid ~0. It
    // then calls the launcher without the lock, and finally takes the lock again to record the
    // pid. The reservation makes a concurrent StartService answer ERROR_SERVICE_ALREADY_RUNNING.
    std::wstring imagePath;
    std::wstring account;
    {
        auto lock = m_scheduler.Lock();
        if (!InstalledLocked(name))
        {
            return kErrorServiceDoesNotExist;
        }
        Runtime& runtime = RuntimeOf(name);
        if (runtime.markedForDelete)
        {
            return kErrorServiceMarkedForDelete;
        }
        if (runtime.pid != 0)
        {
            return kErrorServiceAlreadyRunning;
        }
        imagePath = m_registry.ReadString(RecordPath(name), L"ImagePath").value_or(L"");
        account = m_registry.ReadString(RecordPath(name), L"ObjectName").value_or(L"LocalSystem");
        runtime.name = name;
        // argv[0] is always the service name, followed by the caller's arguments.
        runtime.args.assign(1, name);
        runtime.args.insert(runtime.args.end(), args.begin(), args.end());
        runtime.status = ServiceStatus{kServiceWin32OwnProcess, kServiceStartPending, 0, 0, 0, 0, 0};
        runtime.history.clear();
        runtime.dispatcherConnected = false;
        runtime.serviceMainEnded = false;
        runtime.pid = ~uint32_t{0}; // reserved while the process is made
    }
    // With no launcher, or a launcher that answers 0, the start fails with ERROR_FILE_NOT_FOUND
    // and the reservation is undone.
    uint32_t pid = m_launcher ? m_launcher(imagePath, account) : 0;
    auto lock = m_scheduler.Lock();
    Runtime& runtime = RuntimeOf(name);
    if (pid == 0)
    {
        runtime.pid = 0;
        runtime.status.dwCurrentState = kServiceStopped;
        return kErrorFileNotFound;
    }
    runtime.pid = pid;
    // Armings that wait for the start-pending state fire now that the runtime has a process.
    NotifyLocked(lock, Key(name));
    m_scheduler.Changed(lock);
    return kErrorSuccess;
}

Win32Error CSimServiceManager::Control(const std::wstring& name, uint32_t control, ServiceStatus* status)
{
    auto lock = m_scheduler.Lock();
    if (!InstalledLocked(name))
    {
        return kErrorServiceDoesNotExist;
    }
    // RuntimeOf covers a service whose record was written without any runtime being made.
    return ControlLocked(lock, RuntimeOf(name), control, status);
}

bool CSimServiceManager::WaitForState(const std::wstring& name, uint32_t state,
                                      std::optional<int64_t> timeoutMs)
{
    auto lock = m_scheduler.Lock();
    Runtime& runtime = RuntimeOf(name);
    std::optional<int64_t> deadline;
    if (timeoutMs)
    {
        deadline = m_scheduler.NowMs() + *timeoutMs;
    }
    return m_scheduler.BlockUntil(
        lock,
        [&runtime, state]()
        {
            // Stopped means the service's process has ended too, so that it can be started again at once.
            if (state == kServiceStopped)
            {
                // Stopped is only satisfied once the process has ended (pid 0), not as soon as a
                // stopped status is reported.
                return runtime.pid == 0;
            }
            return runtime.pid != 0 && runtime.status.dwCurrentState == state;
        },
        deadline, "state " + std::to_string(state) + " of " + Narrow(name));
}

void CSimServiceManager::BroadcastDeviceEvent(uint32_t eventType, const std::wstring& devicePath,
                                              const Guid& interfaceClass)
{
    // The record is the header followed by the path and its terminator, and dbcc_size covers the
    // whole. Example: a 10-character path takes nameOffset + 22 bytes with a two-byte wchar_t.
    const size_t nameOffset = offsetof(DevBroadcastDeviceInterface, dbcc_name);
    std::vector<uint8_t> record(nameOffset + (devicePath.size() + 1) * sizeof(wchar_t), 0);
    DevBroadcastDeviceInterface header{};
    header.dbcc_size = static_cast<uint32_t>(record.size());
    header.dbcc_devicetype = kDbtDevtypDeviceInterface;
    header.dbcc_classguid = interfaceClass;
    std::memcpy(record.data(), &header, nameOffset);
    std::memcpy(record.data() + nameOffset, devicePath.c_str(), (devicePath.size() + 1) * sizeof(wchar_t));

    auto lock = m_scheduler.Lock();
    for (const auto& [value, registration] : m_registrations)
    {
        if (!(registration.interfaceClass == interfaceClass))
        {
            continue;
        }
        Runtime& runtime = *m_runtimes.at(registration.service);
        // Services not running, or without a handler yet, are skipped rather than queued.
        if (!runtime.Running() || runtime.handler == nullptr)
        {
            continue;
        }
        auto request = std::make_shared<Request>();
        request->control = kServiceControlDeviceEvent;
        request->eventType = eventType;
        // Each request gets its own copy of the record, which stays alive until its handler
        // returns.
        request->data = record;
        EnqueueLocked(runtime, std::move(request));
    }
    // One Changed after all the requests are queued wakes every dispatcher that has work.
    m_scheduler.Changed(lock);
}

void CSimServiceManager::BroadcastPowerEvent(uint32_t eventType)
{
    auto lock = m_scheduler.Lock();
    for (auto& [key, runtime] : m_runtimes)
    {
        // Power events go only to running services that have said they accept them.
        if (!runtime->Running() || runtime->handler == nullptr ||
            (runtime->status.dwControlsAccepted & kServiceAcceptPowerEvent) == 0)
        {
            continue;
        }
        auto request = std::make_shared<Request>();
        request->control = kServiceControlPowerEvent;
        request->eventType = eventType;
        EnqueueLocked(*runtime, std::move(request));
    }
    m_scheduler.Changed(lock);
}

void CSimServiceManager::OnProcessEnded(uint32_t pid)
{
    auto lock = m_scheduler.Lock();
    Runtime* runtime = RuntimeOfProcess(pid);
    if (runtime == nullptr)
    {
        return;
    }
    // Stopped first, then pid cleared, so the notification below reports stopped with process id 0
    // and a marked service can then be removed.
    StopRuntimeLocked(*runtime);
    runtime->pid = 0;
    NotifyLocked(lock, Key(runtime->name));
    TryRemoveLocked(Key(runtime->name));
    m_scheduler.Changed(lock);
}

ServiceStatus CSimServiceManager::Status(const std::wstring& name) const
{
    auto lock = m_scheduler.Lock();
    const Runtime* runtime = FindRuntime(name);
    if (runtime == nullptr || runtime->pid == 0)
    {
        return ServiceStatus{kServiceWin32OwnProcess, kServiceStopped, 0, 0, 0, 0, 0};
    }
    return runtime->status;
}

std::vector<StatusReport> CSimServiceManager::StatusReports(const std::wstring& name) const
{
    auto lock = m_scheduler.Lock();
    const Runtime* runtime = FindRuntime(name);
    return runtime == nullptr ? std::vector<StatusReport>{} : runtime->history;
}

bool CSimServiceManager::IsInstalled(const std::wstring& name) const
{
    auto lock = m_scheduler.Lock();
    return InstalledLocked(name);
}

uint32_t CSimServiceManager::ServiceProcess(const std::wstring& name) const
{
    auto lock = m_scheduler.Lock();
    const Runtime* runtime = FindRuntime(name);
    // Answers the raw field, which is ~0 while the process is being made, unlike ProcessId().
    return runtime == nullptr ? 0 : runtime->pid;
}

size_t CSimServiceManager::OpenHandleCount() const
{
    auto lock = m_scheduler.Lock();
    return m_handles.size();
}

size_t CSimServiceManager::ArmedNotificationCount() const
{
    auto lock = m_scheduler.Lock();
    return m_armings.size();
}

size_t CSimServiceManager::DeviceNotificationCount() const
{
    auto lock = m_scheduler.Lock();
    return m_registrations.size();
}

} // namespace kdx::sim
