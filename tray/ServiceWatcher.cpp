// The watch on the service through the service control manager: the lookup and first status at start, each
// status notification, the watcher's thread and the retry of a failed registration.
//
// The watcher's thread only arms the next notification and waits for it: the callback, which runs on that
// thread, hands the notification to the user-interface thread (a message to the frame's window), and the
// handler runs there. So the icon, m_bServiceRunning and the retry timer are touched by one thread only, and
// the next thread is started only once the handler has read the record that the platform wrote.
#include "tray/MainFrame.h"

using namespace kdx;

namespace
{

uint32_t NotifyMaskFor(uint32_t state)
{
    return state == kServiceRunning ? kServiceNotifyStopped : kServiceNotifyRunning;
}

} // namespace

const wchar_t* CMainFrame::ServiceName()
{
    SystemInfo system;
    m_platform.Kernel().GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture == kProcessorArchitectureAmd64 ? L"KDXSVC64" : L"KDXSVC32";
}

void CMainFrame::LookUpService()
{
    IServiceManager& scm = m_platform.Scm();
    m_hSCManager.Reset(scm.OpenSCManagerW(nullptr, nullptr, kScManagerEnumerateService));
    if (!m_hSCManager)
    {
        return;
    }
    m_hService.Reset(scm.OpenServiceW(m_hSCManager.Get(), ServiceName(), kServiceQueryStatus));
    if (!m_hService)
    {
        if (m_platform.Kernel().GetLastError() == kErrorServiceDoesNotExist)
        {
            UpdateTip(L"Service is not installed.");
            UpdateIcon(IDI_NOT_INSTALLED);
            if (m_bVerbose != 0)
            {
                ShowBalloon(kNiifError, L"Error:", L"Orvant Clone MAC Address Service is not installed.");
            }
        }
        return;
    }
    ServiceStatus status;
    if (!scm.QueryServiceStatus(m_hService.Get(), &status))
    {
        return;
    }
    m_bServiceRunning = status.dwCurrentState == kServiceRunning ? 1 : 0;
    m_notifyMask = NotifyMaskFor(status.dwCurrentState);
    m_serviceNotify = ServiceNotify{};
    m_serviceNotify.dwVersion = kServiceNotifyStatusChange;
    m_serviceNotify.pfnNotifyCallback = ServiceNotifyCallback;
    m_serviceNotify.pContext = this;
    m_serviceNotify.dwNotificationStatus = 0;
    m_serviceNotify.ServiceStatus.dwCurrentState = status.dwCurrentState;
    OnServiceStatusChange(&m_serviceNotify);
}

void CMainFrame::OnServiceStatusChange(ServiceNotify* notify)
{
    if (notify->dwNotificationStatus != 0)
    {
        return; // the service is going away: the watch ends, the icon keeps what it shows
    }
    const uint32_t state = notify->ServiceStatus.dwCurrentState;
    if (state == kServiceRunning)
    {
        UpdateTip(L"Service is running.");
        m_bServiceRunning = 1;
        if (!RegisterWithService(1))
        {
            // Without the timer the next change of the service's state tries again.
            Unchecked(m_platform.Desktop().SetTimer(m_hWnd, IDT_REGISTER_RETRY, kRegisterRetryMs));
        }
        ShowStandardTip();
    }
    else
    {
        UpdateTip(L"Service is not running.");
        m_bServiceRunning = 0;
        if (m_bVerbose != 0)
        {
            ShowBalloon(kNiifWarning | kNiifRespectQuietTime, L"Warning:",
                        L"Orvant Clone MAC Address Service is not running.");
        }
        UpdateIcon(IDI_NOT_RUNNING);
    }
    m_notifyMask = NotifyMaskFor(state);
    // The thread is never waited for; when it cannot be made, the watch ends without a sign.
    CKernelHandle thread(m_platform.Kernel(),
                         m_platform.Kernel().CreateThread(ServiceWatchThread, this, nullptr));
}

intptr_t CMainFrame::OnServiceNotification()
{
    OnServiceStatusChange(&m_serviceNotify);
    return 0;
}

void ServiceNotifyCallback(ServiceNotify* notify)
{
    // On the watcher's thread: only the hand-over. When the frame's window has gone, so has the watch.
    static_cast<CMainFrame*>(notify->pContext)->PostServiceNotification();
}

bool CMainFrame::PostServiceNotification()
{
    return m_platform.Desktop().PostMessageW(m_hWnd, WM_SERVICE_NOTIFICATION, 0, 0);
}

uint32_t ServiceWatchThread(void* parameter)
{
    auto* frame = static_cast<CMainFrame*>(parameter);
    CPlatform& platform = frame->Platform();
    const Win32Error result = platform.Scm().NotifyServiceStatusChangeW(
        frame->m_hService.Get(), frame->m_notifyMask, &frame->m_serviceNotify);
    if (result == kErrorSuccess)
    {
        platform.Kernel().SleepEx(kInfinite, true);
    }
    return result;
}

intptr_t CMainFrame::OnTimer(uintptr_t id)
{
    if (id != IDT_REGISTER_RETRY)
    {
        return 0;
    }
    if (m_bServiceRunning == 0 || RegisterWithService(1))
    {
        Unchecked(m_platform.Desktop().KillTimer(m_hWnd, IDT_REGISTER_RETRY)); // one not set: nothing to undo
    }
    return 0;
}
