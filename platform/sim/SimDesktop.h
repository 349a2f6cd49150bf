// The desktop of the simulated notebook: window classes and windows of every simulated process, one message
// queue per thread, timers on the simulated clock, the modules' resources (from their resource scripts),
// popup menus, modal dialogs and message boxes, monitors and system metrics, and the simulated user who
// chooses menu items, presses Escape and answers message boxes.
//
// As on Windows:
// - A window belongs to the thread that created it; its procedure runs on that thread only: DispatchMessageW
//   and SendMessageW from the same thread call it directly, SendMessageW from another thread waits until the
//   owner takes the message (the owner handles sent messages whenever it waits for messages, also inside a
//   modal loop, and so does a sender while it waits).
// - GetMessageW takes, in this order: sent messages (handled, never answered), posted messages, WM_QUIT once
//   PostQuitMessage was called and nothing is posted, then WM_TIMER of a timer that is due. It blocks until
//   one of these exists; a timer's next tick is due its period after the tick was taken.
// - Timers belong to a window of the calling thread (SetTimer for another thread's window answers 0 with
//   error 5); the period is at least 10 ms.
// - A popup menu (TrackPopupMenuEx), a dialog box (DialogBoxParamW) and a message box (MessageBoxW) run a
//   modal loop on the calling thread until the user ends them: it handles sent messages and dispatches
//   posted messages of windows, and it takes thread messages (posted without a window) and loses them, as the
//   system's modal loops do; each lost message is recorded (LostThreadMessages). WM_QUIT ends the modal
//   element and is left for the outer loop.
// - The owner of a popup menu gets WM_INITMENUPOPUP before the menu shows; the menu records its items with
//   the states they open with. A chosen item is posted to the owner as WM_COMMAND, or answered with
//   TPM_RETURNCMD.
// - A dialog gets WM_INITDIALOG, then shows; Escape and the caption's close button reach it as WM_COMMAND
//   IDCANCEL, as the dialog manager turns them; EndDialog ends the loop, the dialog gets WM_DESTROY and the
//   call answers the EndDialog result. Dialog units are 6/4 by 13/8 pixels (an 8-point shell font); the
//   frame adds 6 by 29 pixels.
// - A message box's Escape answers IDCANCEL when it has a Cancel button, IDOK when it has only OK, and
//   nothing otherwise.
// - A window created with CreateWindowExW gets WM_NCCREATE and WM_CREATE (lParam points to a CreateStruct
//   with the caller's parameter); -1 from WM_CREATE destroys it (WM_DESTROY, WM_NCDESTROY) and the call
//   answers null. DefWindowProcW destroys a window on WM_CLOSE and answers true to WM_NCCREATE.
// - Registered messages are shared by all processes and compare names without regard to case.
// - One primary monitor of 1920 by 1080 pixels with the taskbar at its bottom (work area 1920 by 1040),
//   unless SetMonitors says otherwise; small icons are 16 pixels, large ones 32.
// - When a process ends, its windows, menus, timers and queues go without messages.
//
// The user works on the front modal element (the one opened last, of any thread): ChooseMenuItem,
// DismissMenu, PressEscape, CloseDialog, PressButton. The element's thread carries the input out, so the
// programs' handlers run on their own threads. WaitForInputIdle waits until a process's threads all wait
// for input with nothing to take, as the system's call of that name does.
//
// Everything is kept under the scheduler's lock, which is never held while program code runs.
#pragma once

#include "platform/Desktop.h"
#include "platform/sim/SimResources.h"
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

// A popup menu as it opened.
struct SimMenuItemView
{
    uint32_t id = 0;
    std::wstring text;
    bool separator = false;
    bool popup = false;
    bool grayed = false; // grayed or disabled: the user cannot choose it
    bool checked = false;
};

struct SimMenuView
{
    uint32_t processId = 0;
    uint32_t threadId = 0;
    Hwnd owner = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t flags = 0;
    int64_t openedAtMs = 0;
    std::vector<SimMenuItemView> items;
    std::optional<uint32_t> chosen; // once closed: the command chosen, if any

    const SimMenuItemView* Find(uint32_t id) const;
    const SimMenuItemView* Find(const std::wstring& text) const;
};

struct SimDialogView
{
    uint32_t processId = 0;
    Hwnd hwnd = nullptr;
    Hwnd owner = nullptr;
    SimDialogTemplate dialogTemplate;
    Rect rect; // where it showed, after WM_INITDIALOG
    int64_t openedAtMs = 0;
    std::optional<intptr_t> result; // once ended
};

struct SimMessageBoxView
{
    uint32_t processId = 0;
    Hwnd owner = nullptr;
    std::wstring caption;
    std::wstring text;
    uint32_t type = 0;
    int64_t shownAtMs = 0;
    std::optional<int32_t> answer; // once closed
};

// A thread message a modal loop took and lost.
struct SimLostMessage
{
    uint32_t processId = 0;
    uint32_t threadId = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    int64_t atMs = 0;
};

enum class ESimModalKind
{
    Menu,
    Dialog,
    MessageBox,
};

// What the desktop tells an observer (the live view), on the thread concerned, without the lock.
struct SimDesktopObserver
{
    std::function<void(const SimMenuView&)> menuOpened;
    std::function<void(const SimMenuView&)> menuClosed;
    std::function<void(const SimDialogView&)> dialogOpened;
    std::function<void(const SimDialogView&)> dialogClosed;
    std::function<void(const SimMessageBoxView&)> messageBoxShown;
    std::function<void(const SimMessageBoxView&)> messageBoxClosed;
    // A thread has handled what it had and waits for input again.
    std::function<void(uint32_t processId, uint32_t threadId)> threadWaiting;
};

struct SimMonitor
{
    Rect monitor;
    Rect work;
};

class CSimDesktop final : public IDesktop
{
  public:
    explicit CSimDesktop(CSimScheduler& scheduler);
    ~CSimDesktop() override;
    CSimDesktop(const CSimDesktop&) = delete;
    CSimDesktop& operator=(const CSimDesktop&) = delete;

    // IDesktop.
    uint32_t RegisterWindowMessageW(const wchar_t* name) override;
    uint16_t RegisterClassExW(const WndClassEx* windowClass) override;
    Hwnd CreateWindowExW(uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                         uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, Hwnd parent,
                         HMenu menu, HInstance instance, void* param) override;
    bool DestroyWindow(Hwnd hwnd) override;
    intptr_t DefWindowProcW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t GetWindowLongPtrW(Hwnd hwnd, int32_t index) override;
    intptr_t SetWindowLongPtrW(Hwnd hwnd, int32_t index, intptr_t value) override;
    Hwnd GetWindow(Hwnd hwnd, uint32_t command) override;
    Hwnd FindWindowW(const wchar_t* className, const wchar_t* windowName) override;
    bool GetWindowRect(Hwnd hwnd, Rect* rect) override;
    bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      uint32_t flags) override;
    bool IsWindowVisible(Hwnd hwnd) override;
    bool IsIconic(Hwnd hwnd) override;
    bool SetForegroundWindow(Hwnd hwnd) override;
    Hwnd GetActiveWindow() override;
    int32_t GetMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax) override;
    bool PeekMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax,
                      uint32_t removeFlags) override;
    bool TranslateMessage(const Msg* msg) override;
    intptr_t DispatchMessageW(const Msg* msg) override;
    bool PostMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool PostThreadMessageW(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void PostQuitMessage(int32_t exitCode) override;
    intptr_t SendMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapse) override;
    bool KillTimer(Hwnd hwnd, uintptr_t id) override;
    int32_t LoadStringW(HInstance instance, uint32_t id, wchar_t* buffer, int32_t bufferMax) override;
    HIcon LoadImageW(HInstance instance, const wchar_t* name, uint32_t type, int32_t cx, int32_t cy,
                     uint32_t flags) override;
    HCursor LoadCursorW(HInstance instance, const wchar_t* name) override;
    HAccel LoadAcceleratorsW(HInstance instance, const wchar_t* name) override;
    int32_t TranslateAcceleratorW(Hwnd hwnd, HAccel accelerators, Msg* msg) override;
    HMenu LoadMenuW(HInstance instance, const wchar_t* name) override;
    HMenu GetSubMenu(HMenu menu, int32_t position) override;
    bool DestroyMenu(HMenu menu) override;
    int32_t EnableMenuItem(HMenu menu, uint32_t item, uint32_t flags) override;
    uint32_t CheckMenuItem(HMenu menu, uint32_t item, uint32_t flags) override;
    int32_t TrackPopupMenuEx(HMenu menu, uint32_t flags, int32_t x, int32_t y, Hwnd owner) override;
    intptr_t DialogBoxParamW(HInstance instance, const wchar_t* templateName, Hwnd owner,
                             DialogProc dialogProc, intptr_t initParam) override;
    bool EndDialog(Hwnd dialog, intptr_t result) override;
    int32_t MessageBoxW(Hwnd owner, const wchar_t* text, const wchar_t* caption, uint32_t type) override;
    int32_t GetSystemMetrics(int32_t index) override;
    HMonitor MonitorFromPoint(Point point, uint32_t flags) override;
    HMonitor MonitorFromWindow(Hwnd hwnd, uint32_t flags) override;
    bool GetMonitorInfoW(HMonitor monitor, MonitorInfo* info) override;

    // --- The machine.
    // The resources of a process's module (its program's resource script); none by default.
    void SetProcessResources(uint32_t processId, std::shared_ptr<const SimResources> resources);
    // The process has ended: its windows, menus, icons, timers and queues go without messages.
    void OnProcessEnded(uint32_t processId);
    void SetMonitors(std::vector<SimMonitor> monitors); // the first is the primary
    void SetSystemMetric(int32_t index, int32_t value);
    void SetObserver(SimDesktopObserver observer);

    // --- For the notification area (any thread, lock not held).
    // The owner of a window, if it exists: its process and thread.
    bool WindowOwner(Hwnd hwnd, uint32_t* processId, uint32_t* threadId);
    // The icon resource number and size of a loaded icon, 0 when the handle is no icon.
    uint32_t IconNumber(HIcon icon);

    // --- What the programs showed.
    std::optional<SimMenuView> OpenMenu();     // the popup menu open now
    std::vector<SimMenuView> Menus();          // every popup menu opened so far
    std::optional<SimDialogView> OpenDialog(); // the front dialog box open now
    std::vector<SimDialogView> Dialogs();      // every dialog box opened so far
    std::optional<SimMessageBoxView> OpenMessageBox();
    std::vector<SimMessageBoxView> MessageBoxes(); // every message box shown so far
    std::vector<SimLostMessage> LostThreadMessages();
    // The kind of the front modal element, if one is open.
    std::optional<ESimModalKind> FrontModal();
    // The windows of a process that exist now (not destroyed).
    std::vector<Hwnd> Windows(uint32_t processId);

    // --- The simulated user, on the front modal element. Each answers false, with the reason in why (when
    // given), when the element is not there or cannot take the input (a grayed item); nothing happens then.
    bool ChooseMenuItem(uint32_t id, std::string* why = nullptr);
    bool DismissMenu(std::string* why = nullptr);
    bool PressEscape(std::string* why = nullptr);
    bool CloseDialog(std::string* why = nullptr);
    bool PressButton(int32_t button, std::string* why = nullptr);

    // Waits (simulated time) until every thread of the process with a message queue waits for input with
    // nothing to take and the process has waited for input at least once, or until it has ended; answers
    // false when timeoutMs passed first.
    bool WaitForInputIdle(uint32_t processId, int64_t timeoutMs);

    struct State;

  private:
    std::unique_ptr<State> m_pState;
};

} // namespace kdx::sim
