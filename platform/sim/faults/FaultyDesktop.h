// The desktop and the notification area behind the fault layer. The calls that can fail on Windows ask by
// name and fail in their own shape with the code as the last error (null, false, 0, or -1 for GetMessageW and
// DialogBoxParamW); the detail names what the call is about: a class or message name, a resource number, a
// message number in decimal, Shell_NotifyIconW's message ("NIM_ADD", "NIM_MODIFY", "NIM_DELETE",
// "NIM_SETVERSION"). LoadIconMetric answers the code as its HRESULT. What cannot fail, or fails only for a
// window that does not exist, is forwarded without asking: the default procedure, dispatch and sent messages,
// PeekMessageW, window longs and lookups, visibility, menu item states, metrics and monitor lookups.
#pragma once

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimNotificationArea.h"
#include "platform/sim/faults/FaultLayer.h"

#include <string>

namespace kdx::sim
{

// Each method either forwards straight to m_model or goes through LastError or ReleaseLastError,
// using the method's own name as the operation. Methods that forward never consult m_faults, so
// rules never count them.
class CFaultyDesktop final : public IDesktop, private CFaultLayer<CSimDesktop>
{
  public:
    using CFaultLayer::CFaultLayer;

    uint32_t RegisterWindowMessageW(const wchar_t* name) override
    {
        // A null name becomes an empty detail through Text. A fault answers 0, the value
        // RegisterWindowMessageW fails with.
        return LastError(L"RegisterWindowMessageW", Text(name), 0, &IDesktop::RegisterWindowMessageW, name);
    }
    uint16_t RegisterClassExW(const WndClassEx* windowClass) override
    {
        // A null class record gives an empty detail instead of being dereferenced; the record
        // still reaches the model unchanged when no rule fires.
        return LastError(L"RegisterClassExW", windowClass != nullptr ? Text(windowClass->lpszClassName) : L"",
                         0, &IDesktop::RegisterClassExW, windowClass);
    }
    Hwnd CreateWindowExW(uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                         uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, Hwnd parent,
                         HMenu menu, HInstance instance, void* param) override
    {
        // The detail is the class name only; the window name plays no part in matching.
        return LastError(L"CreateWindowExW", Text(className), nullptr, &IDesktop::CreateWindowExW, exStyle,
                         className, windowName, style, x, y, width, height, parent, menu, instance, param);
    }
    bool DestroyWindow(Hwnd hwnd) override
    {
        // Unlike DestroyMenu, a faulted DestroyWindow never reaches the model, so the window stays
        // in it.
        return LastError(L"DestroyWindow", {}, false, &IDesktop::DestroyWindow, hwnd);
    }
    intptr_t DefWindowProcW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        return m_model.DefWindowProcW(hwnd, message, wParam, lParam);
    }
    intptr_t GetWindowLongPtrW(Hwnd hwnd, int32_t index) override
    {
        return m_model.GetWindowLongPtrW(hwnd, index);
    }
    intptr_t SetWindowLongPtrW(Hwnd hwnd, int32_t index, intptr_t value) override
    {
        return m_model.SetWindowLongPtrW(hwnd, index, value);
    }
    Hwnd GetWindow(Hwnd hwnd, uint32_t command) override { return m_model.GetWindow(hwnd, command); }
    Hwnd FindWindowW(const wchar_t* className, const wchar_t* windowName) override
    {
        return m_model.FindWindowW(className, windowName);
    }
    // A fault returns before the model runs, so rect keeps whatever the caller put in it.
    bool GetWindowRect(Hwnd hwnd, Rect* rect) override
    {
        return LastError(L"GetWindowRect", {}, false, &IDesktop::GetWindowRect, hwnd, rect);
    }
    bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      uint32_t flags) override
    {
        return LastError(L"SetWindowPos", {}, false, &IDesktop::SetWindowPos, hwnd, insertAfter, x, y, cx, cy,
                         flags);
    }
    bool IsWindowVisible(Hwnd hwnd) override { return m_model.IsWindowVisible(hwnd); }
    bool IsIconic(Hwnd hwnd) override { return m_model.IsIconic(hwnd); }
    bool SetForegroundWindow(Hwnd hwnd) override
    {
        return LastError(L"SetForegroundWindow", {}, false, &IDesktop::SetForegroundWindow, hwnd);
    }
    Hwnd GetActiveWindow() override { return m_model.GetActiveWindow(); }
    int32_t GetMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax) override
    {
        // A fault answers -1, GetMessageW's error value, which differs from 0 for a quit message.
        // msg is left unfilled.
        return LastError(L"GetMessageW", {}, -1, &IDesktop::GetMessageW, msg, hwnd, filterMin, filterMax);
    }
    bool PeekMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax,
                      uint32_t removeFlags) override
    {
        return m_model.PeekMessageW(msg, hwnd, filterMin, filterMax, removeFlags);
    }
    bool TranslateMessage(const Msg* msg) override { return m_model.TranslateMessage(msg); }
    intptr_t DispatchMessageW(const Msg* msg) override { return m_model.DispatchMessageW(msg); }
    bool PostMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // The detail is the message number in decimal; for example, message 0x0400 gives "1024".
        // The window plays no part in matching.
        return LastError(L"PostMessageW", std::to_wstring(message), false, &IDesktop::PostMessageW, hwnd,
                         message, wParam, lParam);
    }
    bool PostThreadMessageW(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // The thread ID is not part of the detail, so a rule matches the message on any thread.
        return LastError(L"PostThreadMessageW", std::to_wstring(message), false,
                         &IDesktop::PostThreadMessageW, threadId, message, wParam, lParam);
    }
    void PostQuitMessage(int32_t exitCode) override { m_model.PostQuitMessage(exitCode); }
    intptr_t SendMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        return m_model.SendMessageW(hwnd, message, wParam, lParam);
    }
    uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapse) override
    {
        // The detail is the timer ID in decimal. A fault answers 0 and sets no timer in the model.
        return LastError(L"SetTimer", std::to_wstring(id), 0, &IDesktop::SetTimer, hwnd, id, elapse);
    }
    bool KillTimer(Hwnd hwnd, uintptr_t id) override
    {
        // LastError rather than ReleaseLastError, so a faulted KillTimer leaves the timer in the
        // model.
        return LastError(L"KillTimer", std::to_wstring(id), false, &IDesktop::KillTimer, hwnd, id);
    }
    int32_t LoadStringW(HInstance instance, uint32_t id, wchar_t* buffer, int32_t bufferMax) override
    {
        // A fault answers 0 and leaves buffer unwritten.
        return LastError(L"LoadStringW", std::to_wstring(id), 0, &IDesktop::LoadStringW, instance, id, buffer,
                         bufferMax);
    }
    HIcon LoadImageW(HInstance instance, const wchar_t* name, uint32_t type, int32_t cx, int32_t cy,
                     uint32_t flags) override
    {
        return LastError(L"LoadImageW", Resource(name), nullptr, &IDesktop::LoadImageW, instance, name, type,
                         cx, cy, flags);
    }
    HCursor LoadCursorW(HInstance instance, const wchar_t* name) override
    {
        return LastError(L"LoadCursorW", Resource(name), nullptr, &IDesktop::LoadCursorW, instance, name);
    }
    HAccel LoadAcceleratorsW(HInstance instance, const wchar_t* name) override
    {
        return LastError(L"LoadAcceleratorsW", Resource(name), nullptr, &IDesktop::LoadAcceleratorsW,
                         instance, name);
    }
    int32_t TranslateAcceleratorW(Hwnd hwnd, HAccel accelerators, Msg* msg) override
    {
        return m_model.TranslateAcceleratorW(hwnd, accelerators, msg);
    }
    HMenu LoadMenuW(HInstance instance, const wchar_t* name) override
    {
        return LastError(L"LoadMenuW", Resource(name), nullptr, &IDesktop::LoadMenuW, instance, name);
    }
    HMenu GetSubMenu(HMenu menu, int32_t position) override { return m_model.GetSubMenu(menu, position); }
    bool DestroyMenu(HMenu menu) override
    {
        // The model destroys the menu even when a rule fires; the call then answers false with the
        // rule's code as the last error.
        return ReleaseLastError(L"DestroyMenu", {}, false, &IDesktop::DestroyMenu, menu);
    }
    int32_t EnableMenuItem(HMenu menu, uint32_t item, uint32_t flags) override
    {
        return m_model.EnableMenuItem(menu, item, flags);
    }
    uint32_t CheckMenuItem(HMenu menu, uint32_t item, uint32_t flags) override
    {
        return m_model.CheckMenuItem(menu, item, flags);
    }
    int32_t TrackPopupMenuEx(HMenu menu, uint32_t flags, int32_t x, int32_t y, Hwnd owner) override
    {
        // A fault answers 0, the same value as a menu closed without a choice; only the last error
        // tells the two apart.
        return LastError(L"TrackPopupMenuEx", {}, 0, &IDesktop::TrackPopupMenuEx, menu, flags, x, y, owner);
    }
    intptr_t DialogBoxParamW(HInstance instance, const wchar_t* templateName, Hwnd owner,
                             DialogProc dialogProc, intptr_t initParam) override
    {
        // On a fault the model never runs, so dialogProc is never called.
        return LastError(L"DialogBoxParamW", Resource(templateName), -1, &IDesktop::DialogBoxParamW, instance,
                         templateName, owner, dialogProc, initParam);
    }
    bool EndDialog(Hwnd dialog, intptr_t result) override
    {
        // A faulted EndDialog leaves the dialog open in the model.
        return LastError(L"EndDialog", {}, false, &IDesktop::EndDialog, dialog, result);
    }
    int32_t MessageBoxW(Hwnd owner, const wchar_t* text, const wchar_t* caption, uint32_t type) override
    {
        // The detail is the caption, not the text; a fault answers 0 and shows no box.
        return LastError(L"MessageBoxW", Text(caption), 0, &IDesktop::MessageBoxW, owner, text, caption,
                         type);
    }
    int32_t GetSystemMetrics(int32_t index) override { return m_model.GetSystemMetrics(index); }
    HMonitor MonitorFromPoint(Point point, uint32_t flags) override
    {
        return m_model.MonitorFromPoint(point, flags);
    }
    HMonitor MonitorFromWindow(Hwnd hwnd, uint32_t flags) override
    {
        return m_model.MonitorFromWindow(hwnd, flags);
    }
    bool GetMonitorInfoW(HMonitor monitor, MonitorInfo* info) override
    {
        // A fault leaves info as the caller left it.
        return LastError(L"GetMonitorInfoW", {}, false, &IDesktop::GetMonitorInfoW, monitor, info);
    }

  private:
    // A null string becomes an empty view so that Check never receives a null. The view points
    // into the caller's string, which lives for the whole call.
    static std::wstring_view Text(const wchar_t* text) { return text != nullptr ? text : L""; }
    // A resource named by number as its number in decimal, by name as its name.
    static std::wstring Resource(const wchar_t* name)
    {
        // A name made by MAKEINTRESOURCEW carries its number in the pointer value, so resource 101
        // gives "101". The returned string lives until the end of the calling statement, which
        // covers the LastError call that views it.
        return IsIntResource(name) ? std::to_wstring(reinterpret_cast<uintptr_t>(name))
                                   : std::wstring(Text(name));
    }
};

class CFaultyShell final : public IShell, private CFaultLayer<CSimNotificationArea>
{
  public:
    using CFaultLayer::CFaultLayer;

    bool Shell_NotifyIconW(uint32_t message, NotifyIconData* data) override
    {
        // Indexed by message number: NIM_ADD is 0 through NIM_SETVERSION at 4, in that order.
        static const wchar_t* const kMessages[] = {L"NIM_ADD", L"NIM_MODIFY", L"NIM_DELETE", L"NIM_SETFOCUS",
                                                   L"NIM_SETVERSION"};
        // message is unsigned, so the one bound check keeps the index within the array; any larger
        // message gets an empty detail.
        return LastError(L"Shell_NotifyIconW", message <= kNimSetVersion ? kMessages[message] : L"", false,
                         &IShell::Shell_NotifyIconW, message, data);
    }
    bool InitCommonControlsEx(const InitCommonControlsExRecord* record) override
    {
        return LastError(L"InitCommonControlsEx", {}, false, &IShell::InitCommonControlsEx, record);
    }
    HResult LoadIconMetric(HInstance instance, const wchar_t* name, int32_t metric, HIcon* icon) override
    {
        // Only an icon named by number gets a detail; a named icon matches with an empty one. On a
        // fault, icon is left as the caller set it.
        return Code(L"LoadIconMetric",
                    IsIntResource(name) ? std::to_wstring(reinterpret_cast<uintptr_t>(name)) : L"",
                    &IShell::LoadIconMetric, instance, name, metric, icon);
    }
};

} // namespace kdx::sim
