// The service: one CService object per process holds every piece of the service's state and carries out the
// process entry, installation, event log, control and status, the main loop and the parameters store. The
// cloning engine's procedures are members too (service/engine/).
#pragma once

#include "platform/Handles.h"
#include "platform/Platform.h"
#include "protocol/Contract.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CAdapter;
class CWmiConnection;
class CConnectSink;

// The arguments given to CreateServiceW, in its order.
struct CInstallParameters
{
    uint32_t dwDesiredAccess = kdx::kServiceAllAccess;
    uint32_t dwServiceType = kdx::kServiceWin32OwnProcess | kdx::kServiceInteractiveProcess;
    uint32_t dwStartType = kdx::kServiceAutoStart;
    uint32_t dwErrorControl = kdx::kServiceErrorNormal;
    const wchar_t* lpLoadOrderGroup = nullptr;
    const wchar_t* lpDependencies = L"RPCSS\0";  // a list of one name: two terminating zeros
    const wchar_t* lpServiceStartName = nullptr; // LocalSystem
    const wchar_t* lpPassword = nullptr;
};

// Event types of CService::LogEvent.
inline constexpr uint16_t kLogError = kdx::kEventLogErrorType;
inline constexpr uint16_t kLogWarning = kdx::kEventLogWarningType;
inline constexpr uint16_t kLogInformation = kdx::kEventLogInformationType;

// Physical media types (NDIS) of source adapters.
inline constexpr uint32_t kMediaWired = 14;
inline constexpr uint32_t kMediaWireless = 9;
inline constexpr uint32_t kMediaBluetooth = 10;

// The sizes of the service's fixed text buffers, in characters.
inline constexpr size_t kTextSize = 512;
inline constexpr size_t kMessageSize = 256;

class CService
{
  public:
    CService(kdx::CPlatform& platform, const wchar_t* serviceName);
    ~CService(); // the teardown: re-enables a source the service disabled, frees the adapters
    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    // Process entry and installation.
    bool Install();
    bool Uninstall();
    bool StartDispatcher();
    void AddEventSource(const wchar_t* messageFile);
    void RemoveEventSource();
    void LogEvent(const wchar_t* text, uint16_t type);
    void LogEventFormat(uint16_t type, const wchar_t* format, ...); // formats into 256 characters, then logs
    wchar_t* FormatLastError(wchar_t* buffer);                      // buffer of kTextSize characters

    // Control and status.
    static void ServiceMain(uint32_t argc, wchar_t** argv);
    static uint32_t ControlHandler(uint32_t control, uint32_t eventType, void* eventData, void* context);
    bool SetStatus(uint32_t state, uint32_t waitHint);
    void RaiseArrival();
    void RaiseRemoval();
    void ConsumeArrival();
    void ConsumeRemoval();

    // Main loop.
    void Run(uint32_t argc, wchar_t** argv);
    void IdleTick();

    // Parameters store. The string forms without a value name read and write DisabledAdapter; the others
    // answer the registry's code (2: the value is absent), so that a failed read is not taken for an absent
    // value. Deleting answers whether the value is gone.
    bool GetRegistryDword(const wchar_t* valueName, uint32_t* value, uint32_t defaultValue);
    bool SetRegistryDword(const wchar_t* valueName, uint32_t value);
    bool GetRegistryString(wchar_t* buffer, uint32_t capacityBytes);
    kdx::Win32Error GetRegistryString(const wchar_t* valueName, wchar_t* buffer, uint32_t capacityBytes);
    bool SetRegistryString(const wchar_t* value);
    bool SetRegistryString(const wchar_t* valueName, const wchar_t* value);
    void DeleteDisabledAdapter();
    bool DeleteRegistryValue(const wchar_t* valueName);
    void ApplyStartParameters(uint32_t argc, wchar_t** argv); // as the SCM passed them: the name first

    // Cloning engine.
    void OnDeviceArrival();
    void OnDeviceRemoveComplete();
    void Unclone();
    void DisableCloning();
    void SelectSourceAdapter();
    void SubscribeMediaEvent(uint32_t kind); // kMediaConnectSink or kMediaDisconnectSink
    void CancelMediaSink();

    // Control channel (the server and the calls to the tray application).
    bool StartRpcServer();
    bool StopRpcServer();
    bool NotifyStateChanged();
    void NotifyUpdateStarted(uint32_t result);
    void NotifyUpdateFinished(uint32_t exitCode); // the notification CService::OnUpdateComplete sends
    uint32_t SetCloned(uint32_t cloned);
    // What GetStatus and GetStatusEx answer (cableUnplugged may be null); never waits for the engine.
    void ReadStatus(int32_t* enabled, int32_t* cloning, int32_t* cableUnplugged, wchar_t* dockAdapterName,
                    wchar_t* sourceAdapterName);

    // Update runner.
    uint32_t Update(uint32_t silent, uint32_t restart);
    static uint32_t UpdateThreadProc(void* parameter); // a CUpdateWait of one start, which it frees
    void OnUpdateComplete(uint32_t exitCode);
    void EndUpdateWaits(); // at stop, before the stop event goes: wakes every wait thread and waits for it

    // The platform this process runs on.
    kdx::CPlatform& m_platform;

    // The service's state.
    kdx::CKernelHandle m_hStopEvent;
    kdx::CKernelHandle m_hArrivalEvent;
    kdx::CKernelHandle m_hRemovalEvent;
    uint32_t m_sourceTypes[4] = {0, kMediaWired, kMediaWireless, kMediaBluetooth};
    kdx::CriticalSection m_lock;
    std::unique_ptr<CAdapter> m_pDestinationAdapter;
    std::unique_ptr<CAdapter> m_pSourceAdapter;
    std::atomic<uint32_t> m_bCloned{0}; // changes through SetCloned, which publishes the adapter names first
    std::atomic<uint32_t> m_bWaitingForMedia{0};
    std::atomic<uint32_t> m_bEnabled{1};
    kdx::CKernelHandle m_hUpdateProcess; // the process of the last updater started
    volatile int32_t m_arrivalCount = 1;
    volatile int32_t m_removalCount = 0;
    std::atomic<uint32_t> m_bUpdateEnabled{0};
    std::atomic<uint32_t> m_bUpdateStarted{0};
    std::unique_ptr<CWmiConnection> m_pMediaConnection;
    kdx::CComPtr<CConnectSink> m_pSink;
    std::atomic<uint32_t> m_bReloading{0};
    const wchar_t* m_pszServiceName;
    wchar_t m_pszDisplayName[kMessageSize] = {};
    uint32_t m_checkPoint = 0;
    kdx::ServiceStatus m_status;
    kdx::StatusHandle m_hStatus = nullptr;
    uint32_t m_controlsAccepted = kdx::kServiceAcceptStop | kdx::kServiceAcceptPowerEvent;
    wchar_t m_szText[kTextSize] = {};
    wchar_t m_szRemoveText[kMessageSize] = {};
    CInstallParameters m_installParameters;
    kdx::CDevNotify m_hDevNotify;
    kdx::RpcBindingVector m_pBindingVector = nullptr; // the RPC server's bindings, freed when it stops
    uint32_t m_rpcServerStatus = 0;
    std::atomic<uint32_t> m_rpcClientStatus{0}; // written by every thread that notifies; the last one wins
    std::atomic<uint32_t> m_bTrayRegistered{0};

    // The adapter names the status procedures answer while cloned, as they were when the clone came into
    // force: copies under a lock of their own, so that a reader never meets an adapter record the engine is
    // freeing and never waits for the engine lock, which is held through the engine's 5-second waits.
    kdx::CriticalSection m_namesLock;
    wchar_t m_szDockAdapterName[kMessageSize] = {};
    wchar_t m_szSourceAdapterName[kMessageSize] = {};

    // One status report at a time: the stop and interrogate controls report from the dispatcher's thread
    // while the service thread reports its own progress.
    kdx::CriticalSection m_statusLock;

    // The updater's wait threads, one per start, and m_hUpdateProcess: starts may come from the service
    // thread and from callers of the control channel at once.
    kdx::CriticalSection m_updateLock;
    std::vector<kdx::CKernelHandle> m_updateThreads;

  private:
    bool FindConsoleLogonProcess(uint32_t session, uint32_t* processId, uint32_t* error);
    void StartUpdateWait(const kdx::ProcessInformation& created);
    bool WriteParameter(const wchar_t* valueName, uint32_t type, const void* data, uint32_t size,
                        const wchar_t* messagePrefix);
    void Clone();
    bool DisableSource(CAdapter& source);
    bool ReloadDock(CAdapter& dock);
    bool IsDockCableOut();
    bool IsDockCableOutNow(CAdapter& dock);
    void ForgetRemovedDock(bool cloned);
    kdx::Win32Error ReleaseClonedAdapter();
    bool ConsumeSignal(kdx::KernelHandle event, volatile int32_t* count, const wchar_t* resetText);
    void RestoreDisabledAdapter();
    void PollDockCable();
    void PublishAdapterNames();
};

// What one wait thread of the updater is given: the service and a handle of its own to the process of its
// start, which it closes.
struct CUpdateWait
{
    CService* pService;
    kdx::KernelHandle hProcess;
};

// The one service object, reachable from every thread while the process runs.
extern CService* g_pService;

// The ServiceControl procedures the service serves (ServiceEndpoint.cpp).
const kdx::protocol::ServiceControlProcedures& ServiceControlProcedureTable();

// The process entry: construct the service, choose the role from the command line, run it, tear down.
// Answers the process's exit code.
int ServiceProcessMain(kdx::CPlatform& platform, const wchar_t* serviceName);

// The role the command line chooses.
enum class EServiceRole
{
    Service,
    Install,
    Uninstall
};
EServiceRole ParseServiceSwitches(int argc, const wchar_t* const* argv);

// The Parameters values that outlive a clone: the source the service disabled, and the dock adapter whose
// NetworkAddress it wrote. Each is written before the change it covers and removed once that is undone.
inline constexpr wchar_t kDisabledAdapter[] = L"DisabledAdapter";
inline constexpr wchar_t kClonedAdapter[] = L"ClonedAdapter";

// Media sink kinds.
inline constexpr uint32_t kMediaDisconnectSink = 0;
inline constexpr uint32_t kMediaConnectSink = 1;
