// The tray application: its hidden main frame, whose creation and destruction drive the start and the end of
// everything else (the icon, the service lookup, the control channel's server and registration), the icon's
// menu and the About box, and the presentation of the service's state.
#pragma once

#include "platform/Handles.h"
#include "platform/Platform.h"
#include "tray/resources/Resource.h"
#include "tray/ui/AppModule.h"
#include "tray/ui/FrameWindow.h"
#include "tray/ui/MessageLoop.h"
#include "tray/ui/TrayIcon.h"
#include "tray/ui/UpdateUI.h"

#include <cstdint>

// The three notifications of the service, posted to the user-interface thread (lParam 0).
inline constexpr uint32_t WM_STATE_CHANGED = kdx::kWmUser;      // wParam 0
inline constexpr uint32_t WM_UPDATE_STARTED = kdx::kWmUser + 1; // wParam: the launch's result, not looked at
inline constexpr uint32_t WM_UPDATE_FINISHED =
    kdx::kWmUser + 2; // wParam: the updater's exit code, not looked at

// A status notification of the service, handed from the watcher's thread to the user-interface thread
// (posted to the frame's window; wParam and lParam 0): the notification record holds it.
inline constexpr uint32_t WM_SERVICE_NOTIFICATION = kdx::kWmUser + 3;

// The retry of a failed registration with the service: timer 1 of the frame, every second.
inline constexpr uintptr_t IDT_REGISTER_RETRY = 1;
inline constexpr uint32_t kRegisterRetryMs = 1000;

// The name of the single-instance mutex: the global namespace, so one instance per machine.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Global\\{9C208294-3FE0-40A2-842E-7BC461B29DF4}";

class CMainFrame : public CFrameWindowImpl<CMainFrame>,
                   public CUpdateUI<CMainFrame>,
                   public CMessageFilter,
                   public CIdleHandler,
                   public CTrayIconImpl<CMainFrame>
{
  public:
    // The window.
    static constexpr const wchar_t* kClassName = L"KDXAPP32";
    static constexpr uint32_t kCommonResourceId = IDR_FRAME;
    static constexpr uint32_t kClassStyle = 0;
    static constexpr uint32_t kWndStyle = 0x06CF0000;   // overlapped window, clip children and siblings
    static constexpr uint32_t kWndExStyle = 0x00040100; // application window, window edge
    // The command-state table.
    static constexpr UpdateUIEntry kUpdateUIMap[] = {
        {ID_TRAY_ENABLE, kUpdUiMenuPopup},
        {ID_TRAY_DISABLE, kUpdUiMenuPopup},
        {ID_TRAY_CHECK_UPDATES, kUpdUiMenuPopup},
    };

    CMainFrame(kdx::CPlatform& platform, CAppModule& module);
    ~CMainFrame() override;

    // The message map, the message filter and the idle handler.
    bool ProcessWindowMessage(kdx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override;
    bool PreTranslateMessage(kdx::Msg* msg) override;
    bool OnIdle() override;

    // Start and end.
    intptr_t OnCreate();
    void OnDestroy();
    bool GetRegistryDword(const wchar_t* valueName, uint32_t* value, uint32_t defaultValue);

    // The icon, its menu and the About box.
    bool AddTrayIcon();
    intptr_t OnTrayNotification(uintptr_t wParam, intptr_t lParam);
    intptr_t OnEnable();
    intptr_t OnDisable();
    intptr_t OnCheckForUpdates();
    intptr_t OnAbout();
    intptr_t OnExit();
    intptr_t OnUpdateStarted();
    intptr_t OnUpdateFinished();

    // The presentation of a status reply.
    void ShowStatus(int32_t enabled, int32_t cloning, int32_t cableUnplugged, const wchar_t* dockAdapterName,
                    const wchar_t* sourceAdapterName);

    // The control channel.
    bool StartRpcServer();
    bool StopRpcServer();
    bool RegisterWithService(int32_t value);
    bool RefreshStatus();
    intptr_t OnStateChanged();
    // Hands one of the three notifications to the user-interface thread: posted to the frame's window, which
    // every loop of the thread dispatches, the open menu's and the About box's included.
    bool PostNotification(uint32_t message, uintptr_t wParam);

    // The service watcher.
    const wchar_t* ServiceName();
    void LookUpService();
    void OnServiceStatusChange(kdx::ServiceNotify* notify);
    intptr_t OnServiceNotification();
    bool PostServiceNotification();
    intptr_t OnTimer(uintptr_t id);
    kdx::CPlatform& Platform() const { return m_platform; }

    CAppModule& m_module;

    // The frame's own state, in its order; all starts empty.
    kdx::CScHandle m_hService;
    kdx::CScHandle m_hSCManager;
    kdx::ServiceNotify
        m_serviceNotify; // written by the platform on the watcher's thread, read after the hand-over
    uint32_t m_notifyMask = 0;
    uint32_t m_bServiceRunning = 0;
    kdx::RpcBindingVector m_pBindingVector = nullptr;
    uint32_t m_rpcServerStatus = 0;
    uint32_t m_bTrayOff = 0;
    uint32_t m_bVerbose = 0;
    uint32_t m_rpcStatus = 0;

  protected:
    using CFrameWindowImpl<CMainFrame>::m_platform; // the tray icon's base keeps the same platform

  private:
    // The ServiceControl procedures as this end calls them; each answers the call's outcome.
    uint32_t CallRegisterTrayApplication(int32_t value);
    uint32_t CallGetStatusEx(int32_t* enabled, int32_t* cloning, int32_t* cableUnplugged,
                             wchar_t* dockAdapterName, wchar_t* sourceAdapterName);
    uint32_t CallEnableCloning();
    uint32_t CallDisableCloning();
    uint32_t CallCheckForUpdates();
};

// The process-wide values of the tray application.
extern kdx::KernelHandle g_hSingleInstanceMutex; // created before the entry runs, closed at exit
extern uint32_t g_singleInstanceError;           // the last error right after the mutex was created
extern uint32_t g_mainThreadId;                  // the user-interface thread
extern CMainFrame* g_pMainFrame;                 // the main frame while it exists

// The service watcher's callback, handed to the platform, and its thread routine (the frame as parameter),
// which answers the arming's result.
void ServiceNotifyCallback(kdx::ServiceNotify* notify);
uint32_t ServiceWatchThread(void* frame);

// The tray application's process: the single-instance mutex, then the entry; answers the exit code. The one
// place a platform starts the program from.
int TrayProcessMain(kdx::CPlatform& platform);
// The entry: 0 when another instance runs or the main window cannot be created, else the quit code.
int TrayMain(kdx::CPlatform& platform);
// The user-interface thread's run of the main frame and its message loop; answers the exit code.
int RunMainFrame(kdx::CPlatform& platform, CAppModule& module);

// The Cloning balloon's text, each adapter name cut (ending in "…") as far as needed for the whole text to
// fit the 256-character buffer; the closing quotes and period always stay.
void FormatCloningText(wchar_t (&text)[kdx::kNotifyInfoSize], const wchar_t* dockAdapterName,
                       const wchar_t* sourceAdapterName);
