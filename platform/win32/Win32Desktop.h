// IDesktop with the real calls. Window and dialog procedures are plain C++ functions: every window class is
// registered with a bridge of the system's calling convention that hands each message on to the class's
// portable procedure, and every dialog runs through a bridge that keeps its portable procedure.
#pragma once

#include "platform/Desktop.h"

namespace kdx::win32
{

// Every member overrides IDesktop one for one under the system function's name. Message parameters
// are uintptr_t and intptr_t, which are the widths of WPARAM and LPARAM on both x86 and x64.
class CWin32Desktop final : public IDesktop
{
  public:
    // The system answers the same id for the same name in every process, from 0xC000 upward, and 0
    // on failure.
    uint32_t RegisterWindowMessageW(const wchar_t* name) override;
    // Answers the class atom, which fits 16 bits; 0 means registration failed.
    uint16_t RegisterClassExW(const WndClassEx* windowClass) override;
    // param reaches the new window's creation messages as lpCreateParams, before this call
    // returns.
    Hwnd CreateWindowExW(uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                         uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, Hwnd parent,
                         HMenu menu, HInstance instance, void* param) override;
    bool DestroyWindow(Hwnd hwnd) override;
    intptr_t DefWindowProcW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t GetWindowLongPtrW(Hwnd hwnd, int32_t index) override;
    // Answers the previous value, so a previous value of 0 and a failure look alike unless the
    // last error is cleared first.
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
    // Signed because the system answers -1 on error, 0 on WM_QUIT and a positive value otherwise;
    // a loop that tests only for nonzero would spin on errors.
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
    // A nonzero answer means the message became a command, and it should then go to neither
    // TranslateMessage nor DispatchMessageW.
    int32_t TranslateAcceleratorW(Hwnd hwnd, HAccel accelerators, Msg* msg) override;
    HMenu LoadMenuW(HInstance instance, const wchar_t* name) override;
    HMenu GetSubMenu(HMenu menu, int32_t position) override;
    bool DestroyMenu(HMenu menu) override;
    int32_t EnableMenuItem(HMenu menu, uint32_t item, uint32_t flags) override;
    uint32_t CheckMenuItem(HMenu menu, uint32_t item, uint32_t flags) override;
    // With TPM_RETURNCMD in flags, the answer is the chosen command id (0 if none) rather than a
    // success flag.
    int32_t TrackPopupMenuEx(HMenu menu, uint32_t flags, int32_t x, int32_t y, Hwnd owner) override;
    intptr_t DialogBoxParamW(HInstance instance, const wchar_t* templateName, Hwnd owner,
                             DialogProc dialogProc, intptr_t initParam) override;
    // result becomes the answer of the DialogBoxParamW call that showed the dialog.
    bool EndDialog(Hwnd dialog, intptr_t result) override;
    // Answers the id of the button pressed, or 0 on failure.
    int32_t MessageBoxW(Hwnd owner, const wchar_t* text, const wchar_t* caption, uint32_t type) override;
    int32_t GetSystemMetrics(int32_t index) override;
    HMonitor MonitorFromPoint(Point point, uint32_t flags) override;
    HMonitor MonitorFromWindow(Hwnd hwnd, uint32_t flags) override;
    bool GetMonitorInfoW(HMonitor monitor, MonitorInfo* info) override;
};

} // namespace kdx::win32
