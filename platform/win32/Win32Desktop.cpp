/*
 * Implements the desktop port over the real user32 calls, most of them by converting the port's
 * tag handles and records to the system's and forwarding. Window procedures and dialog procedures
 * take the desktop as an extra first argument, so the system is given bridge functions instead.
 * RegisterClassExW records the portable procedure and its desktop by class atom in a process-wide
 * map that WindowProcBridge reads on every message. DialogBoxParamW passes a stack record through
 * WM_INITDIALOG, and DialogProcBridge keeps its address in the dialog's DWLP_USER slot for later
 * messages. Static asserts pin the record layouts that the pointer casts rely on.
 */
#include "platform/win32/Win32Desktop.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace kdx::win32
{

namespace
{

// A 32-bit build names GetWindowLongW for GetWindowLongPtrW by a macro; the port's methods keep the system's
// names, so the calls are reached through these functions and the macros are taken away.
LONG_PTR SystemGetWindowLongPtr(HWND hwnd, int index)
{
    // Defined before the #undef below, so in a 32-bit build this still reaches the system's macro
    // target.
    return GetWindowLongPtrW(hwnd, index);
}
LONG_PTR SystemSetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    return SetWindowLongPtrW(hwnd, index, value);
}
ULONG_PTR SystemGetClassLongPtr(HWND hwnd, int index)
{
    return GetClassLongPtrW(hwnd, index);
}
#undef GetWindowLongPtrW
#undef SetWindowLongPtrW

// The records are the system's, member for member: the calls take the callers' records as they are.
static_assert(sizeof(Msg) == sizeof(MSG));
static_assert(offsetof(Msg, hwnd) == offsetof(MSG, hwnd) && offsetof(Msg, message) == offsetof(MSG, message));
static_assert(offsetof(Msg, wParam) == offsetof(MSG, wParam) &&
              offsetof(Msg, lParam) == offsetof(MSG, lParam));
static_assert(offsetof(Msg, time) == offsetof(MSG, time) && offsetof(Msg, pt) == offsetof(MSG, pt));
// Rect and Point are checked by size only; MonitorFromPoint builds its POINT member by member, but
// GetWindowRect casts the record whole.
static_assert(sizeof(Rect) == sizeof(RECT) && sizeof(Point) == sizeof(POINT));
static_assert(sizeof(MonitorInfo) == sizeof(MONITORINFO));
// Only rcWork's offset is checked among MonitorInfo's members.
static_assert(offsetof(MonitorInfo, rcWork) == offsetof(MONITORINFO, rcWork));
static_assert(offsetof(CreateStruct, lpCreateParams) == offsetof(CREATESTRUCTW, lpCreateParams));

// The const overload serves TranslateMessage and DispatchMessageW, which only read the message.
MSG* ToMsg(Msg* msg)
{
    return reinterpret_cast<MSG*>(msg);
}
const MSG* ToMsg(const Msg* msg)
{
    return reinterpret_cast<const MSG*>(msg);
}
HWND ToHwnd(Hwnd hwnd)
{
    return HandleCast<HWND>(hwnd);
}
HMENU ToHmenu(HMenu menu)
{
    return HandleCast<HMENU>(menu);
}
HINSTANCE ToHinstance(HInstance instance)
{
    return HandleCast<HINSTANCE>(instance);
}

// The portable procedure of each class this process registered, and the desktop that registered it, by the
// class's atom. Written when a class is registered, read by the bridge on every message.
struct CClassRecord
{
    WindowProc m_pfnProc;
    // The bridge dereferences this on every message of the class, so the desktop that registered a
    // class has to outlive that class's windows.
    IDesktop* m_pDesktop;
};
std::mutex s_classesMutex;
std::map<ATOM, CClassRecord> s_classes;

LRESULT CALLBACK WindowProcBridge(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The record is copied and the lock left before the procedure runs, since a procedure that
    // creates windows re-enters this bridge and the mutex is not recursive.
    CClassRecord record{nullptr, nullptr};
    {
        std::lock_guard lock(s_classesMutex);
        // GCW_ATOM gives the window's class atom, the key RegisterClassExW stored; a class not in
        // the map gets default handling below.
        auto it = s_classes.find(static_cast<ATOM>(SystemGetClassLongPtr(hwnd, GCW_ATOM)));
        if (it != s_classes.end())
        {
            record = it->second;
        }
    }
    if (record.m_pfnProc == nullptr)
    {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return record.m_pfnProc(*record.m_pDesktop, HandleCast<Hwnd>(hwnd), message, wParam, lParam);
}

// What a dialog starts with: its portable procedure, the desktop and the caller's parameter. It lives on the
// stack of DialogBoxParamW, which returns only after the dialog has gone; the bridge keeps its address in the
// dialog's DWLP_USER from WM_INITDIALOG on. Messages before it (WM_SETFONT) are not handled.
struct CDialogStart
{
    DialogProc m_pfnProc;
    IDesktop* m_pDesktop;
    intptr_t m_param;
};

// Returns FALSE for messages before WM_INITDIALOG, which tells the dialog manager they were not
// handled.
INT_PTR CALLBACK DialogProcBridge(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        const auto* start = reinterpret_cast<const CDialogStart*>(lParam);
        // The address is stored before the procedure runs, so messages the procedure sends during
        // initialisation already find it.
        SystemSetWindowLongPtr(hwnd, DWLP_USER, lParam);
        // The procedure sees the caller's parameter as lParam, not the record's address:
        // DialogBoxParamW's initParam 42 arrives as 42.
        return start->m_pfnProc(*start->m_pDesktop, HandleCast<Hwnd>(hwnd), message, wParam, start->m_param);
    }
    // Reads back the address stored at WM_INITDIALOG; until then the slot reads 0.
    const auto* start = reinterpret_cast<const CDialogStart*>(SystemGetWindowLongPtr(hwnd, DWLP_USER));
    return start == nullptr
               ? FALSE
               : start->m_pfnProc(*start->m_pDesktop, HandleCast<Hwnd>(hwnd), message, wParam, lParam);
}

} // namespace

uint32_t CWin32Desktop::RegisterWindowMessageW(const wchar_t* name)
{
    return ::RegisterWindowMessageW(name);
}

uint16_t CWin32Desktop::RegisterClassExW(const WndClassEx* windowClass)
{
    // Zeroing first leaves every field not set below, such as cbClsExtra and cbWndExtra, at zero.
    WNDCLASSEXW system = {};
    system.cbSize = sizeof(system);
    system.style = windowClass->style;
    // The system always gets the bridge, never the caller's procedure, whose portable signature
    // takes the desktop first.
    system.lpfnWndProc = &WindowProcBridge;
    system.hInstance = ToHinstance(windowClass->hInstance);
    system.hIcon = HandleCast<HICON>(windowClass->hIcon);
    system.hCursor = HandleCast<HCURSOR>(windowClass->hCursor);
    system.hbrBackground = HandleCast<HBRUSH>(windowClass->hbrBackground);
    system.lpszMenuName = windowClass->lpszMenuName;
    system.lpszClassName = windowClass->lpszClassName;
    system.hIconSm = HandleCast<HICON>(windowClass->hIconSm);
    // The bridge may run for a message of the class as soon as it is registered: the procedure is known
    // first.
    std::lock_guard lock(s_classesMutex);
    // The lock is already held here, so a bridge lookup for this atom waits until the record below
    // is in place.
    ATOM atom = ::RegisterClassExW(&system);
    if (atom != 0)
    {
        // Atom 0 means registration failed: nothing is recorded and 0 is returned; a later
        // registration under the same atom overwrites the record.
        s_classes[atom] = CClassRecord{windowClass->lpfnWndProc, this};
    }
    return atom;
}

Hwnd CWin32Desktop::CreateWindowExW(uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                                    Hwnd parent, HMenu menu, HInstance instance, void* param)
{
    // param arrives as lpCreateParams of the CreateStruct in WM_NCCREATE and WM_CREATE, the member
    // whose offset is asserted above.
    return HandleCast<Hwnd>(::CreateWindowExW(exStyle, className, windowName, style, x, y, width, height,
                                              ToHwnd(parent), ToHmenu(menu), ToHinstance(instance), param));
}

bool CWin32Desktop::DestroyWindow(Hwnd hwnd)
{
    return ::DestroyWindow(ToHwnd(hwnd)) != FALSE;
}

intptr_t CWin32Desktop::DefWindowProcW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::DefWindowProcW(ToHwnd(hwnd), message, wParam, lParam);
}

intptr_t CWin32Desktop::GetWindowLongPtrW(Hwnd hwnd, int32_t index)
{
    // Goes through the helper so a 32-bit build reaches GetWindowLongW, the system's macro target.
    return SystemGetWindowLongPtr(ToHwnd(hwnd), index);
}

intptr_t CWin32Desktop::SetWindowLongPtrW(Hwnd hwnd, int32_t index, intptr_t value)
{
    return SystemSetWindowLongPtr(ToHwnd(hwnd), index, value);
}

Hwnd CWin32Desktop::GetWindow(Hwnd hwnd, uint32_t command)
{
    return HandleCast<Hwnd>(::GetWindow(ToHwnd(hwnd), command));
}

Hwnd CWin32Desktop::FindWindowW(const wchar_t* className, const wchar_t* windowName)
{
    return HandleCast<Hwnd>(::FindWindowW(className, windowName));
}

bool CWin32Desktop::GetWindowRect(Hwnd hwnd, Rect* rect)
{
    // The cast relies on Rect having RECT's layout, as the size assert requires.
    return ::GetWindowRect(ToHwnd(hwnd), reinterpret_cast<RECT*>(rect)) != FALSE;
}

bool CWin32Desktop::SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                 uint32_t flags)
{
    return ::SetWindowPos(ToHwnd(hwnd), ToHwnd(insertAfter), x, y, cx, cy, flags) != FALSE;
}

bool CWin32Desktop::IsWindowVisible(Hwnd hwnd)
{
    return ::IsWindowVisible(ToHwnd(hwnd)) != FALSE;
}

bool CWin32Desktop::IsIconic(Hwnd hwnd)
{
    return ::IsIconic(ToHwnd(hwnd)) != FALSE;
}

bool CWin32Desktop::SetForegroundWindow(Hwnd hwnd)
{
    return ::SetForegroundWindow(ToHwnd(hwnd)) != FALSE;
}

Hwnd CWin32Desktop::GetActiveWindow()
{
    return HandleCast<Hwnd>(::GetActiveWindow());
}

int32_t CWin32Desktop::GetMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax)
{
    // Keeps the system's int result because GetMessageW answers -1 on error as well as 0 for
    // WM_QUIT.
    return ::GetMessageW(ToMsg(msg), ToHwnd(hwnd), filterMin, filterMax);
}

bool CWin32Desktop::PeekMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax,
                                 uint32_t removeFlags)
{
    return ::PeekMessageW(ToMsg(msg), ToHwnd(hwnd), filterMin, filterMax, removeFlags) != FALSE;
}

bool CWin32Desktop::TranslateMessage(const Msg* msg)
{
    return ::TranslateMessage(ToMsg(msg)) != FALSE;
}

intptr_t CWin32Desktop::DispatchMessageW(const Msg* msg)
{
    // Messages for windows of classes registered here reach their portable procedure through
    // WindowProcBridge.
    return ::DispatchMessageW(ToMsg(msg));
}

bool CWin32Desktop::PostMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::PostMessageW(ToHwnd(hwnd), message, wParam, lParam) != FALSE;
}

bool CWin32Desktop::PostThreadMessageW(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::PostThreadMessageW(threadId, message, wParam, lParam) != FALSE;
}

void CWin32Desktop::PostQuitMessage(int32_t exitCode)
{
    ::PostQuitMessage(exitCode);
}

intptr_t CWin32Desktop::SendMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::SendMessageW(ToHwnd(hwnd), message, wParam, lParam);
}

uintptr_t CWin32Desktop::SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapse)
{
    // With no timer procedure the system posts WM_TIMER to the window, so it is handled by the
    // window's own procedure.
    return ::SetTimer(ToHwnd(hwnd), id, elapse, nullptr);
}

bool CWin32Desktop::KillTimer(Hwnd hwnd, uintptr_t id)
{
    return ::KillTimer(ToHwnd(hwnd), id) != FALSE;
}

int32_t CWin32Desktop::LoadStringW(HInstance instance, uint32_t id, wchar_t* buffer, int32_t bufferMax)
{
    return ::LoadStringW(ToHinstance(instance), id, buffer, bufferMax);
}

HIcon CWin32Desktop::LoadImageW(HInstance instance, const wchar_t* name, uint32_t type, int32_t cx,
                                int32_t cy, uint32_t flags)
{
    return HandleCast<HIcon>(::LoadImageW(ToHinstance(instance), name, type, cx, cy, flags));
}

HCursor CWin32Desktop::LoadCursorW(HInstance instance, const wchar_t* name)
{
    return HandleCast<HCursor>(::LoadCursorW(ToHinstance(instance), name));
}

HAccel CWin32Desktop::LoadAcceleratorsW(HInstance instance, const wchar_t* name)
{
    return HandleCast<HAccel>(::LoadAcceleratorsW(ToHinstance(instance), name));
}

int32_t CWin32Desktop::TranslateAcceleratorW(Hwnd hwnd, HAccel accelerators, Msg* msg)
{
    return ::TranslateAcceleratorW(ToHwnd(hwnd), HandleCast<HACCEL>(accelerators), ToMsg(msg));
}

HMenu CWin32Desktop::LoadMenuW(HInstance instance, const wchar_t* name)
{
    return HandleCast<HMenu>(::LoadMenuW(ToHinstance(instance), name));
}

HMenu CWin32Desktop::GetSubMenu(HMenu menu, int32_t position)
{
    return HandleCast<HMenu>(::GetSubMenu(ToHmenu(menu), position));
}

bool CWin32Desktop::DestroyMenu(HMenu menu)
{
    return ::DestroyMenu(ToHmenu(menu)) != FALSE;
}

int32_t CWin32Desktop::EnableMenuItem(HMenu menu, uint32_t item, uint32_t flags)
{
    return ::EnableMenuItem(ToHmenu(menu), item, flags);
}

uint32_t CWin32Desktop::CheckMenuItem(HMenu menu, uint32_t item, uint32_t flags)
{
    return ::CheckMenuItem(ToHmenu(menu), item, flags);
}

int32_t CWin32Desktop::TrackPopupMenuEx(HMenu menu, uint32_t flags, int32_t x, int32_t y, Hwnd owner)
{
    // Returns an int because with TPM_RETURNCMD the result is the chosen command ID rather than a
    // success flag.
    return ::TrackPopupMenuEx(ToHmenu(menu), flags, x, y, ToHwnd(owner), nullptr);
}

intptr_t CWin32Desktop::DialogBoxParamW(HInstance instance, const wchar_t* templateName, Hwnd owner,
                                        DialogProc dialogProc, intptr_t initParam)
{
    // This frame outlives the dialog, since DialogBoxParamW is modal and returns only after the
    // dialog ends, so the address kept in DWLP_USER stays valid for every message.
    CDialogStart start{dialogProc, this, initParam};
    return ::DialogBoxParamW(ToHinstance(instance), templateName, ToHwnd(owner), &DialogProcBridge,
                             reinterpret_cast<LPARAM>(&start));
}

bool CWin32Desktop::EndDialog(Hwnd dialog, intptr_t result)
{
    return ::EndDialog(ToHwnd(dialog), result) != FALSE;
}

int32_t CWin32Desktop::MessageBoxW(Hwnd owner, const wchar_t* text, const wchar_t* caption, uint32_t type)
{
    return ::MessageBoxW(ToHwnd(owner), text, caption, type);
}

int32_t CWin32Desktop::GetSystemMetrics(int32_t index)
{
    return ::GetSystemMetrics(index);
}

HMonitor CWin32Desktop::MonitorFromPoint(Point point, uint32_t flags)
{
    // Point is passed by value, so the POINT is built from its members instead of cast.
    return HandleCast<HMonitor>(::MonitorFromPoint(POINT{point.x, point.y}, flags));
}

HMonitor CWin32Desktop::MonitorFromWindow(Hwnd hwnd, uint32_t flags)
{
    return HandleCast<HMonitor>(::MonitorFromWindow(ToHwnd(hwnd), flags));
}

bool CWin32Desktop::GetMonitorInfoW(HMonitor monitor, MonitorInfo* info)
{
    // The system reads cbSize from the record, so the caller sets it to sizeof(MonitorInfo) before
    // the call.
    return ::GetMonitorInfoW(HandleCast<HMONITOR>(monitor), reinterpret_cast<MONITORINFO*>(info)) != FALSE;
}

} // namespace kdx::win32
