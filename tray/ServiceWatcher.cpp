// The watch on the service through the service control manager: the lookup at start and the retry of a
// failed registration.
//
// The lookup, the status notifications and the watcher's thread come with the service manager's status-change
// notifications, which the platform does not offer yet. Until then the lookup stops before its first step, as
// when the manager cannot be opened: nothing is shown, no watch is armed, and the service is never seen
// running.
#include "tray/MainFrame.h"

using namespace kdx;

void CMainFrame::LookUpService() {}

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
