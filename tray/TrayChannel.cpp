// The tray application's end of the control channel: its TrayNotify server, the registration with the
// service, the status refresh, the three commands and the notifications' way to the user-interface thread.
//
// The TrayNotify procedures run on the runtime's worker threads: each checks its caller and posts one message
// to the frame, nothing more, so the service never waits for the tray's user interface. Every ServiceControl
// call makes its own binding (protocol/RpcClient.h) and is skipped while the service is not known to run.
#include "tray/MainFrame.h"

#include "protocol/CallerCheck.h"
#include "protocol/RpcClient.h"
#include "protocol/RpcServer.h"

#include "platform/Text.h"

using namespace kdx;
using namespace kdx::protocol;

namespace
{

// The account that runs the service, from its process: the user of the process's token. The process is opened
// before the service is asked again whether that process still runs it: an id the service's process gave up
// could have passed to another program, but not while a handle holds the process.
bool ReadProcessAccount(CMainFrame& frame, uint32_t processId, CTokenAccount* account)
{
    CPlatform& platform = frame.Platform();
    CKernelHandle process(platform.Kernel(),
                          platform.Sessions().OpenProcess(kProcessQueryLimitedInformation, false, processId));
    ServiceStatusProcess again;
    if (!process || !platform.Scm().QueryServiceStatusEx(frame.m_hService.Get(), &again) ||
        again.dwProcessId != processId)
    {
        return false;
    }
    CKernelHandle token(platform.Kernel());
    return platform.Sessions().OpenProcessToken(process.Get(), kTokenQuery, token.Put()) &&
           account->Read(platform.Security(), token.Get());
}

// The account the service's record names, for when its process cannot be read: a user's tray may not open a
// process of the system's own accounts. Those accounts are known by their well-known SIDs; any other name is
// not known here.
bool ReadConfiguredAccount(CMainFrame& frame, CTokenAccount* account)
{
    struct SystemAccount
    {
        const wchar_t* name;
        uint32_t sidType;
    };
    static constexpr SystemAccount kSystemAccounts[] = {
        {L"LocalSystem", kWinLocalSystemSid},
        {L"NT AUTHORITY\\LocalService", kWinLocalServiceSid},
        {L"NT AUTHORITY\\NetworkService", kWinNetworkServiceSid}};
    CPlatform& platform = frame.Platform();
    IServiceManager& scm = platform.Scm();
    CScHandle service(scm,
                      scm.OpenServiceW(frame.m_hSCManager.Get(), frame.ServiceName(), kServiceQueryConfig));
    // The system's largest configuration fits.
    alignas(ServiceConfig) uint8_t buffer[8192];
    auto* config = reinterpret_cast<ServiceConfig*>(buffer);
    uint32_t needed = 0;
    if (!service || !scm.QueryServiceConfigW(service.Get(), config, sizeof(buffer), &needed) ||
        config->lpServiceStartName == nullptr)
    {
        return false;
    }
    for (const SystemAccount& system : kSystemAccounts)
    {
        if (EqualsIgnoreCase(config->lpServiceStartName, system.name))
        {
            return account->SetWellKnown(platform.Security(), system.sidType);
        }
    }
    return false;
}

// Notifications come only from the account that runs the service, read at each call: the service may have
// been started again since, as another process or under another account. While it does not run, or its
// account cannot be read, no one is heard.
RpcStatus CheckNotifier(CMainFrame& frame)
{
    ServiceStatusProcess status;
    if (!frame.m_hService || !frame.Platform().Scm().QueryServiceStatusEx(frame.m_hService.Get(), &status) ||
        status.dwProcessId == 0)
    {
        return kRpcSAccessDenied;
    }
    CTokenAccount service;
    if (!ReadProcessAccount(frame, status.dwProcessId, &service) && !ReadConfiguredAccount(frame, &service))
    {
        return kRpcSAccessDenied;
    }
    return CheckCallerAccount(frame.Platform(), service);
}

// A procedure: the caller's check, then the message it posts (wParam: its argument).
RpcStatus Post(uint32_t message, uintptr_t wParam)
{
    CMainFrame* frame = g_pMainFrame;
    const RpcStatus status = CheckNotifier(*frame);
    if (status != kRpcSOk)
    {
        return status;
    }
    frame->PostNotification(message, wParam); // whether it was posted is not the caller's concern
    return kRpcSOk;
}

RpcStatus OnStateChanged(RpcBindingHandle /*hBinding*/)
{
    return Post(WM_STATE_CHANGED, 0);
}

RpcStatus OnUpdateStarted(RpcBindingHandle /*hBinding*/, RpcLong result)
{
    return Post(WM_UPDATE_STARTED, static_cast<uintptr_t>(static_cast<uint32_t>(result)));
}

RpcStatus OnUpdateFinished(RpcBindingHandle /*hBinding*/, RpcLong exitCode)
{
    return Post(WM_UPDATE_FINISHED, static_cast<uintptr_t>(static_cast<uint32_t>(exitCode)));
}

constexpr TrayNotifyProcedures kProcedures = {&OnStateChanged, &OnUpdateStarted, &OnUpdateFinished};

} // namespace

bool CMainFrame::StartRpcServer()
{
    return StartServer(m_platform.Rpc(), TrayNotifyServer(kProcedures), &m_pBindingVector, &m_rpcServerStatus,
                       {});
}

bool CMainFrame::StopRpcServer()
{
    return StopServer(m_platform.Rpc(), kTrayNotify, &m_pBindingVector, &m_rpcServerStatus, {});
}

bool CMainFrame::RegisterWithService(int32_t value)
{
    if (m_bServiceRunning == 0)
    {
        return false;
    }
    m_rpcStatus = CallRegisterTrayApplication(value);
    return m_rpcStatus == 0;
}

bool CMainFrame::RefreshStatus()
{
    if (m_bServiceRunning == 0)
    {
        return m_rpcStatus == 0;
    }
    int32_t enabled = 0;
    int32_t cloning = 0;
    int32_t cableUnplugged = 0;
    wchar_t dockAdapterName[kNameChars] = {};
    wchar_t sourceAdapterName[kNameChars] = {};
    m_rpcStatus = CallGetStatusEx(&enabled, &cloning, &cableUnplugged, dockAdapterName, sourceAdapterName);
    if (m_rpcStatus != 0)
    {
        return false; // the display keeps its last state
    }
    ShowStatus(enabled, cloning, cableUnplugged, dockAdapterName, sourceAdapterName);
    return true;
}

intptr_t CMainFrame::OnStateChanged()
{
    RefreshStatus();
    return 0;
}

intptr_t CMainFrame::OnEnable()
{
    UIEnable(ID_TRAY_ENABLE, false);
    if (m_bServiceRunning != 0)
    {
        m_rpcStatus = CallEnableCloning();
    }
    return 0;
}

intptr_t CMainFrame::OnDisable()
{
    UIEnable(ID_TRAY_DISABLE, false);
    if (m_bServiceRunning != 0)
    {
        m_rpcStatus = CallDisableCloning();
    }
    return 0;
}

intptr_t CMainFrame::OnCheckForUpdates()
{
    UIEnable(ID_TRAY_CHECK_UPDATES, false);
    if (m_bServiceRunning != 0)
    {
        m_rpcStatus = CallCheckForUpdates();
    }
    return 0;
}

bool CMainFrame::PostNotification(uint32_t message, uintptr_t wParam)
{
    return m_platform.Desktop().PostMessageW(m_hWnd, message, wParam, 0);
}

uint32_t CMainFrame::CallRegisterTrayApplication(int32_t value)
{
    CRpcClient client(m_platform);
    return CServiceControlClient(client).RegisterTrayApplication(value);
}

uint32_t CMainFrame::CallGetStatusEx(int32_t* enabled, int32_t* cloning, int32_t* cableUnplugged,
                                     wchar_t* dockAdapterName, wchar_t* sourceAdapterName)
{
    CRpcClient client(m_platform);
    return CServiceControlClient(client).GetStatusEx(enabled, cloning, cableUnplugged, dockAdapterName,
                                                     sourceAdapterName);
}

uint32_t CMainFrame::CallEnableCloning()
{
    CRpcClient client(m_platform);
    return CServiceControlClient(client).EnableCloning();
}

uint32_t CMainFrame::CallDisableCloning()
{
    CRpcClient client(m_platform);
    return CServiceControlClient(client).DisableCloning();
}

uint32_t CMainFrame::CallCheckForUpdates()
{
    CRpcClient client(m_platform);
    return CServiceControlClient(client).CheckForUpdates();
}
