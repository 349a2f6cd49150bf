// The tray application's end of the control channel: its TrayNotify server, the registration with the
// service, the status refresh, the three commands and the notifications' way to the user-interface thread.
//
// The channel's transport is not part of this program yet. Until it is, the server does not start and the
// ServiceControl calls answer as an unreachable service does; and since nothing sees the service run yet
// (m_bServiceRunning stays 0), no call is made at all: each operation does what it does while the service is
// not running.
#include "tray/MainFrame.h"

using namespace kdx;

bool CMainFrame::StartRpcServer()
{
    m_rpcServerStatus = kRpcSCannotSupport; // the first step's failure: no server, nothing shown
    return false;
}

bool CMainFrame::StopRpcServer()
{
    // Nothing was started, so no step has anything to stop.
    return m_rpcServerStatus == 0;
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
    wchar_t dockAdapterName[256] = {};
    wchar_t sourceAdapterName[256] = {};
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

uint32_t CMainFrame::CallRegisterTrayApplication(int32_t)
{
    return kRpcSServerUnavailable;
}

uint32_t CMainFrame::CallGetStatusEx(int32_t*, int32_t*, int32_t*, wchar_t*, wchar_t*)
{
    return kRpcSServerUnavailable;
}

uint32_t CMainFrame::CallEnableCloning()
{
    return kRpcSServerUnavailable;
}

uint32_t CMainFrame::CallDisableCloning()
{
    return kRpcSServerUnavailable;
}

uint32_t CMainFrame::CallCheckForUpdates()
{
    return kRpcSServerUnavailable;
}
