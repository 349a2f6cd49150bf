// The main frame: its message map, message filter and idle handler, and the start and end of the program
// inside its creation and destruction.
#include "tray/MainFrame.h"

#include "platform/Text.h"

using namespace kdx;

// Both service handles start empty on the platform's service manager. The frame registers itself
// as the global main frame.
CMainFrame::CMainFrame(CPlatform& platform, CAppModule& module)
    : CFrameWindowImpl<CMainFrame>(platform), CTrayIconImpl<CMainFrame>(platform), m_module(module),
      m_hService(platform.Scm()), m_hSCManager(platform.Scm())
{
    g_pMainFrame = this;
}

CMainFrame::~CMainFrame()
{
    // The global is cleared only while it still names this frame, so a frame that registered after
    // this one keeps its place.
    if (g_pMainFrame == this)
    {
        g_pMainFrame = nullptr;
    }
}

bool CMainFrame::ProcessWindowMessage(Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                      intptr_t& result)
{
    result = 0;
    switch (message)
    {
        case kWmCreate:
            result = OnCreate();
            return true;
        case kWmDestroy:
            OnDestroy();
            return false; // the frame's default posts the quit message
        case WM_STATE_CHANGED:
            result = OnStateChanged();
            return true;
        case WM_UPDATE_STARTED:
            result = OnUpdateStarted();
            return true;
        case WM_UPDATE_FINISHED:
            result = OnUpdateFinished();
            return true;
        case WM_SERVICE_NOTIFICATION:
            result = OnServiceNotification();
            return true;
        case kWmTimer:
            result = OnTimer(wParam);
            return true;
        case kWmCommand:
            switch (LoWord(wParam))
            {
                case ID_TRAY_EXIT:
                    result = OnExit();
                    return true;
                case ID_TRAY_ABOUT:
                    result = OnAbout();
                    return true;
                case ID_TRAY_ENABLE:
                    result = OnEnable();
                    return true;
                case ID_TRAY_DISABLE:
                    result = OnDisable();
                    return true;
                case ID_TRAY_CHECK_UPDATES:
                    result = OnCheckForUpdates();
                    return true;
                default:
                    return false;
            }
        case kWmInitMenuPopup:
            // The handler answers false after updating the menu items' states, so the popup's
            // default handling still runs.
            UIUpdateMenu(m_platform.Desktop(), reinterpret_cast<HMenu>(wParam));
            return false;
        default:
            // The check for a nonzero message keeps an unregistered tray message (0) from being
            // routed to the icon's handler.
            if (message == m_trayMessage && m_trayMessage != 0)
            {
                result = OnTrayNotification(wParam, lParam);
                return true;
            }
            return false;
    }
}

bool CMainFrame::PreTranslateMessage(Msg* msg)
{
    // The service's notifications may come without a window: they are the frame's, whatever window they name.
    if (msg->message >= WM_STATE_CHANGED && msg->message <= WM_UPDATE_FINISHED)
    {
        msg->hwnd = m_hWnd;
        return false;
    }
    return TranslateFrameAccelerator(msg);
}

bool CMainFrame::OnIdle()
{
    // The frame has no idle work, so it always answers false.
    return false;
}

intptr_t CMainFrame::OnCreate()
{
    // Read once: a change takes effect at the next start.
    GetRegistryDword(L"TrayOff", &m_bTrayOff, 0);
    GetRegistryDword(L"Verbose", &m_bVerbose, 0);
    // When TrayOff is set, no icon is added and creation goes on. A failed icon makes creation
    // fail by answering -1.
    if (m_bTrayOff == 0 && !AddTrayIcon())
    {
        return -1;
    }
    LookUpService();
    // Registration with the service is tried only when the server started.
    if (StartRpcServer())
    {
        RegisterWithService(1);
    }
    // Enable and Disable start greyed, and nothing in this function turns them on.
    UIEnable(ID_TRAY_ENABLE, false);
    UIEnable(ID_TRAY_DISABLE, false);
    if (CMessageLoop* loop = m_module.GetMessageLoop())
    {
        loop->AddMessageFilter(this);
        loop->AddIdleHandler(this);
    }
    return 0;
}

void CMainFrame::OnDestroy()
{
    // Teardown runs in a fixed order: leave the loop, unregister with the service (0), stop the
    // server, close both handles, then stop the retry timer.
    if (CMessageLoop* loop = m_module.GetMessageLoop())
    {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    RegisterWithService(0);
    StopRpcServer();
    m_hService.Reset();
    m_hSCManager.Reset();
    Unchecked(m_platform.Desktop().KillTimer(m_hWnd, IDT_REGISTER_RETRY)); // one not set: nothing to undo
}

bool CMainFrame::GetRegistryDword(const wchar_t* valueName, uint32_t* value, uint32_t defaultValue)
{
    wchar_t subKey[256];
    FormatBounded(subKey, 256, L"SYSTEM\\CurrentControlSet\\services\\%ls\\Parameters", ServiceName());

    // The 64-bit view, also for this 32-bit program on 64-bit Windows.
    IRegistry& registry = m_platform.Registry();
    // The key is opened at the root of the machine hive and read with the subkey path.
    // kRrfRtRegDword accepts only a DWORD value.
    CRegKey root(registry);
    uint32_t data = 0;
    uint32_t size = sizeof(data);
    if (registry.RegOpenKeyExW(kHKeyLocalMachine, nullptr, 0, kKeyQueryValue | kKeyWow6464Key, root.Put()) ==
            kErrorSuccess &&
        registry.RegGetValueW(root.Get(), subKey, valueName, kRrfRtRegDword, nullptr, &data, &size) ==
            kErrorSuccess)
    {
        *value = data;
        return true;
    }
    *value = defaultValue;
    // On any failure the default is written, so OnCreate sees 0 for a missing value.
    return false;
}
