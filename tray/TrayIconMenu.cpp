// The icon, its menu and commands, and the About box.
#include "tray/AboutDlg.h"
#include "tray/MainFrame.h"

#include "platform/Text.h"

#include <algorithm>

using namespace kdx;

bool CMainFrame::AddTrayIcon()
{
    IDesktop& desktop = m_platform.Desktop();
    IShell& shell = m_platform.Shell();
    HIcon icon = desktop.LoadImageW(m_module.GetModuleInstance(), MakeIntResource(IDR_FRAME), kImageIcon,
                                    desktop.GetSystemMetrics(kSmCxSmIcon),
                                    desktop.GetSystemMetrics(kSmCySmIcon), kLrDefaultColor);
    m_notifyData.uCallbackMessage = m_trayMessage;
    m_notifyData.hWnd = m_hWnd;
    m_notifyData.uID = IDR_TRAY;
    m_notifyData.uFlags = kNifMessage | kNifIcon | kNifTip | kNifShowTip;
    m_notifyData.hIcon = icon;
    CopyBounded(m_notifyData.szTip, kNotifyTipSize, L"Initializing...");

    // An icon left behind under the same window and identifier goes first; usually there is none.
    Unchecked(shell.Shell_NotifyIconW(kNimDelete, &m_notifyData));
    bool added = shell.Shell_NotifyIconW(kNimAdd, &m_notifyData);
    if (added)
    {
        m_notifyData.uVersion = kNotifyIconVersion4;
        added = shell.Shell_NotifyIconW(kNimSetVersion, &m_notifyData);
    }
    if (added)
    {
        return true;
    }

    Win32Error error = m_platform.Kernel().GetLastError();
    CLocalPtr<wchar_t> systemText(m_platform.Process());
    // Without the system's text the box still names the error by its number.
    Unchecked(m_platform.Process().FormatMessageW(kFormatMessageFromSystem | kFormatMessageAllocateBuffer |
                                                      kFormatMessageIgnoreInserts,
                                                  error, kLangDefault, nullptr, 0, systemText.Put()));
    wchar_t text[512];
    FormatBounded(text, 512, L"%ls failed with error %d: %ls", L"Shell_NotifyIcon()", static_cast<int>(error),
                  systemText.Get() != nullptr ? systemText.Get() : L"");
    Unchecked(desktop.MessageBoxW(nullptr, text, L"Error", kMbIconError | kMbOk)); // it only has OK
    return false;
}

intptr_t CMainFrame::OnTrayNotification(uintptr_t wParam, intptr_t lParam)
{
    // Version 4: the event in the low word of lParam, the anchor point in wParam.
    uint16_t event = LoWord(static_cast<uintptr_t>(lParam));
    if (event == kNinBalloonTimeout || event == kNinBalloonUserClick)
    {
        ShowStandardTip();
        return 0;
    }
    if (event != kWmContextMenu)
    {
        return 0; // clicks, mouse moves, balloons shown or hidden: nothing
    }

    IDesktop& desktop = m_platform.Desktop();
    CMenuHandle menu(desktop,
                     desktop.LoadMenuW(m_module.GetModuleInstance(), MakeIntResource(m_notifyData.uID)));
    HMenu popup = menu ? desktop.GetSubMenu(menu.Get(), 0) : nullptr;
    if (popup == nullptr)
    {
        return 0;
    }
    // So that the menu goes away when the user clicks elsewhere; it opens either way.
    Unchecked(desktop.SetForegroundWindow(m_hWnd));
    uint32_t flags =
        kTpmRightButton | (desktop.GetSystemMetrics(kSmMenuDropAlignment) != 0 ? kTpmRightAlign : 0);
    Point anchor{static_cast<int16_t>(LoWord(wParam)), static_cast<int16_t>(HiWord(wParam))};
    if (desktop.MonitorFromPoint(anchor, kMonitorDefaultToNull) == nullptr)
    {
        // Off every monitor: into the horizontal range of the nearest one's work area.
        MonitorInfo monitor;
        if (desktop.GetMonitorInfoW(desktop.MonitorFromPoint(anchor, kMonitorDefaultToNearest), &monitor))
        {
            anchor.x = std::max(monitor.rcWork.left, std::min(anchor.x, monitor.rcWork.right - 1));
        }
    }
    // The choice arrives as a command message; a menu that did not open has nothing more to say. The null
    // message lets the menu close properly; without it nothing is lost.
    Unchecked(desktop.TrackPopupMenuEx(popup, flags, anchor.x, anchor.y, m_hWnd));
    Unchecked(desktop.PostMessageW(m_hWnd, kWmNull, 0, 0));
    return 0;
}

intptr_t CMainFrame::OnAbout()
{
    CAboutDlg dialog(m_platform);
    dialog.DoModal(m_platform.Desktop().GetActiveWindow());
    return 0;
}

intptr_t CMainFrame::OnExit()
{
    Unchecked(m_platform.Desktop().PostMessageW(m_hWnd, kWmClose, 0, 0)); // the frame's own queue, alive
    return 0;
}

intptr_t CMainFrame::OnUpdateStarted()
{
    UIEnable(ID_TRAY_CHECK_UPDATES, false);
    return 0;
}

intptr_t CMainFrame::OnUpdateFinished()
{
    UIEnable(ID_TRAY_CHECK_UPDATES, true);
    return 0;
}
