// The desktop of the signed-in user (user32): window classes and windows, thread and window messages with
// the thread's message queue, timers, resources of the program's own module (strings, icons, menus,
// accelerators, dialogs), popup menus, modal dialogs, message boxes, monitors and system metrics. Shaped
// after the Windows calls of the same names; window and dialog procedures are plain C++ functions that also
// receive the desktop (the Windows implementation bridges the calling convention).
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

using Hwnd = struct HwndTag*;         // HWND
using HMenu = struct HMenuTag*;       // HMENU
using HIcon = struct HIconTag*;       // HICON
using HCursor = struct HCursorTag*;   // HCURSOR
using HBrush = struct HBrushTag*;     // HBRUSH (also a system colour index + 1)
using HAccel = struct HAccelTag*;     // HACCEL
using HMonitor = struct HMonitorTag*; // HMONITOR

// MAKEINTRESOURCEW: a resource named by number, in place of a name.
inline const wchar_t* MakeIntResource(uint32_t id)
{
    return reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(static_cast<uint16_t>(id)));
}
inline bool IsIntResource(const wchar_t* name)
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

// WPARAM and LPARAM helpers.
inline constexpr uint16_t LoWord(uintptr_t value)
{
    return static_cast<uint16_t>(value & 0xFFFF);
}
inline constexpr uint16_t HiWord(uintptr_t value)
{
    return static_cast<uint16_t>((value >> 16) & 0xFFFF);
}
inline constexpr uintptr_t MakeWParam(uint16_t low, uint16_t high)
{
    return static_cast<uintptr_t>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}
inline constexpr intptr_t MakeLParam(uint16_t low, uint16_t high)
{
    return static_cast<intptr_t>(
        static_cast<int32_t>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16)));
}

// Window messages.
inline constexpr uint32_t kWmNull = 0x0000;
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmContextMenu = 0x007B;
inline constexpr uint32_t kWmNcCreate = 0x0081;
inline constexpr uint32_t kWmNcDestroy = 0x0082;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmChar = 0x0102;
inline constexpr uint32_t kWmInitDialog = 0x0110;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmInitMenuPopup = 0x0117;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmApp = 0x8000;

inline constexpr uint32_t kVkEscape = 0x1B;

// Window styles and placement.
inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr uint32_t kWsClipSiblings = 0x04000000;
inline constexpr uint32_t kWsClipChildren = 0x02000000;
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsCaption = 0x00C00000;
inline constexpr uint32_t kWsSysMenu = 0x00080000;
inline constexpr uint32_t kWsExWindowEdge = 0x00000100;
inline constexpr uint32_t kWsExAppWindow = 0x00040000;
inline constexpr int32_t kCwUseDefault = static_cast<int32_t>(0x80000000);

// GetWindowLongPtrW and SetWindowLongPtrW indexes.
inline constexpr int32_t kGwlStyle = -16;
inline constexpr int32_t kGwlExStyle = -20;
inline constexpr int32_t kGwlpUserData = -21;

// GetWindow.
inline constexpr uint32_t kGwOwner = 4;

// SetWindowPos flags.
inline constexpr uint32_t kSwpNoSize = 0x0001;
inline constexpr uint32_t kSwpNoZOrder = 0x0004;
inline constexpr uint32_t kSwpNoActivate = 0x0010;

// PeekMessageW.
inline constexpr uint32_t kPmNoRemove = 0x0000;
inline constexpr uint32_t kPmRemove = 0x0001;

// LoadImageW.
inline constexpr uint32_t kImageIcon = 1;
inline constexpr uint32_t kLrDefaultColor = 0x0000;
inline constexpr uint32_t kLrDefaultSize = 0x0040;

// LoadCursorW: the arrow (IDC_ARROW).
inline constexpr uint32_t kIdcArrow = 32512;

// System colours, as class backgrounds (colour + 1).
inline constexpr uint32_t kColorWindow = 5;

// GetSystemMetrics.
inline constexpr int32_t kSmCxScreen = 0;
inline constexpr int32_t kSmCyScreen = 1;
inline constexpr int32_t kSmCxIcon = 11;
inline constexpr int32_t kSmCyIcon = 12;
inline constexpr int32_t kSmMenuDropAlignment = 40;
inline constexpr int32_t kSmCxSmIcon = 49;
inline constexpr int32_t kSmCySmIcon = 50;

// Menus: EnableMenuItem and CheckMenuItem flags and the states GetMenuState answers.
inline constexpr uint32_t kMfByCommand = 0x0000;
inline constexpr uint32_t kMfByPosition = 0x0400;
inline constexpr uint32_t kMfEnabled = 0x0000;
inline constexpr uint32_t kMfGrayed = 0x0001;
inline constexpr uint32_t kMfDisabled = 0x0002;
inline constexpr uint32_t kMfUnchecked = 0x0000;
inline constexpr uint32_t kMfChecked = 0x0008;
inline constexpr uint32_t kMfPopup = 0x0010;
inline constexpr uint32_t kMfSeparator = 0x0800;

// TrackPopupMenuEx flags.
inline constexpr uint32_t kTpmLeftAlign = 0x0000;
inline constexpr uint32_t kTpmRightButton = 0x0002;
inline constexpr uint32_t kTpmRightAlign = 0x0008;
inline constexpr uint32_t kTpmReturnCmd = 0x0100;

// MonitorFromPoint and MonitorFromWindow.
inline constexpr uint32_t kMonitorDefaultToNull = 0;
inline constexpr uint32_t kMonitorDefaultToPrimary = 1;
inline constexpr uint32_t kMonitorDefaultToNearest = 2;

// Dialog results.
inline constexpr intptr_t kIdOk = 1;
inline constexpr intptr_t kIdCancel = 2;

// MessageBoxW types.
inline constexpr uint32_t kMbOk = 0x00000000;
inline constexpr uint32_t kMbIconError = 0x00000010;
inline constexpr uint32_t kMbIconWarning = 0x00000030;
inline constexpr uint32_t kMbIconInformation = 0x00000040;

// Errors of the desktop calls.
inline constexpr Win32Error kErrorInvalidWindowHandle = 1400;
inline constexpr Win32Error kErrorInvalidMenuHandle = 1401;
inline constexpr Win32Error kErrorClassAlreadyExists = 1410;
inline constexpr Win32Error kErrorInvalidThreadId = 1444;
inline constexpr Win32Error kErrorTimeout = 1460;
inline constexpr Win32Error kErrorResourceTypeNotFound = 1813;
inline constexpr Win32Error kErrorResourceNameNotFound = 1814;

struct Point
{
    int32_t x = 0;
    int32_t y = 0;
};

struct Rect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// MSG.
struct Msg
{
    Hwnd hwnd = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t time = 0;
    Point pt;
};

class IDesktop;

// Window and dialog procedures. They receive the desktop they run on first, since portable code reaches the
// system only through its ports; the rest is the system's procedure.
using WindowProc = intptr_t (*)(IDesktop& desktop, Hwnd hwnd, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);
using DialogProc = intptr_t (*)(IDesktop& desktop, Hwnd hwnd, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// WNDCLASSEXW: the members the programs set (no class or window extra bytes).
struct WndClassEx
{
    uint32_t style = 0;
    WindowProc lpfnWndProc = nullptr;
    HInstance hInstance = nullptr;
    HIcon hIcon = nullptr;
    HCursor hCursor = nullptr;
    HBrush hbrBackground = nullptr;
    const wchar_t* lpszMenuName = nullptr;
    const wchar_t* lpszClassName = nullptr;
    HIcon hIconSm = nullptr;
};

// CREATESTRUCTW, which WM_NCCREATE and WM_CREATE point to in lParam. Only lpCreateParams, its first member,
// is read by the programs; the Windows implementation hands the system's own record on.
struct CreateStruct
{
    void* lpCreateParams = nullptr;
};

// MONITORINFO.
struct MonitorInfo
{
    uint32_t cbSize = sizeof(MonitorInfo);
    Rect rcMonitor;
    Rect rcWork;
    uint32_t dwFlags = 0;
};

class IDesktop
{
  public:
    virtual ~IDesktop() = default;

    // Messages registered by name: the same name gives the same number (0xC000 to 0xFFFF) in every process;
    // 0 on failure.
    KDX_NODISCARD virtual uint32_t RegisterWindowMessageW(const wchar_t* name) = 0;

    // Window classes and windows. Failures answer 0 or null with the last error set.
    KDX_NODISCARD virtual uint16_t RegisterClassExW(const WndClassEx* windowClass) = 0;
    KDX_NODISCARD virtual Hwnd CreateWindowExW(uint32_t exStyle, const wchar_t* className,
                                               const wchar_t* windowName, uint32_t style, int32_t x,
                                               int32_t y, int32_t width, int32_t height, Hwnd parent,
                                               HMenu menu, HInstance instance, void* param) = 0;
    KDX_NODISCARD virtual bool DestroyWindow(Hwnd hwnd) = 0;
    virtual intptr_t DefWindowProcW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    virtual intptr_t GetWindowLongPtrW(Hwnd hwnd, int32_t index) = 0;
    // Answers the previous value (0 with the last error set on failure).
    virtual intptr_t SetWindowLongPtrW(Hwnd hwnd, int32_t index, intptr_t value) = 0;
    KDX_NODISCARD virtual Hwnd GetWindow(Hwnd hwnd, uint32_t command) = 0;
    // A top-level window of the desktop by class (and title, when not null).
    KDX_NODISCARD virtual Hwnd FindWindowW(const wchar_t* className, const wchar_t* windowName) = 0;
    KDX_NODISCARD virtual bool GetWindowRect(Hwnd hwnd, Rect* rect) = 0;
    KDX_NODISCARD virtual bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int32_t x, int32_t y, int32_t cx,
                                            int32_t cy, uint32_t flags) = 0;
    KDX_NODISCARD virtual bool IsWindowVisible(Hwnd hwnd) = 0;
    KDX_NODISCARD virtual bool IsIconic(Hwnd hwnd) = 0;
    KDX_NODISCARD virtual bool SetForegroundWindow(Hwnd hwnd) = 0;
    // The active window of the calling thread's queue, or null.
    KDX_NODISCARD virtual Hwnd GetActiveWindow() = 0;

    // The calling thread's message queue. GetMessageW answers 0 for WM_QUIT, -1 on error, else non-zero.
    KDX_NODISCARD virtual int32_t GetMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin,
                                              uint32_t filterMax) = 0;
    KDX_NODISCARD virtual bool PeekMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax,
                                            uint32_t removeFlags) = 0;
    virtual bool TranslateMessage(const Msg* msg) = 0;
    virtual intptr_t DispatchMessageW(const Msg* msg) = 0;
    KDX_NODISCARD virtual bool PostMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam,
                                            intptr_t lParam) = 0;
    KDX_NODISCARD virtual bool PostThreadMessageW(uint32_t threadId, uint32_t message, uintptr_t wParam,
                                                  intptr_t lParam) = 0;
    virtual void PostQuitMessage(int32_t exitCode) = 0;
    virtual intptr_t SendMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

    // Timers of a window of the calling thread, without a timer procedure: ticks arrive as WM_TIMER with the
    // timer's id in wParam. SetTimer answers the id, or 0 on failure.
    KDX_NODISCARD virtual uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapse) = 0;
    KDX_NODISCARD virtual bool KillTimer(Hwnd hwnd, uintptr_t id) = 0;

    // Resources of a module. LoadStringW answers the characters copied (0 when the string is missing).
    KDX_NODISCARD virtual int32_t LoadStringW(HInstance instance, uint32_t id, wchar_t* buffer,
                                              int32_t bufferMax) = 0;
    // LoadImageW for icons (kImageIcon) of the wanted size (0, 0 with kLrDefaultSize: the system's size).
    KDX_NODISCARD virtual HIcon LoadImageW(HInstance instance, const wchar_t* name, uint32_t type, int32_t cx,
                                           int32_t cy, uint32_t flags) = 0;
    // A system cursor when instance is null.
    KDX_NODISCARD virtual HCursor LoadCursorW(HInstance instance, const wchar_t* name) = 0;
    KDX_NODISCARD virtual HAccel LoadAcceleratorsW(HInstance instance, const wchar_t* name) = 0;
    // Answers non-zero when the message was a key of the table and has been sent as WM_COMMAND.
    KDX_NODISCARD virtual int32_t TranslateAcceleratorW(Hwnd hwnd, HAccel accelerators, Msg* msg) = 0;

    // Menus. EnableMenuItem and CheckMenuItem answer the item's previous state, or -1 (0xFFFFFFFF) when
    // there is no such item.
    KDX_NODISCARD virtual HMenu LoadMenuW(HInstance instance, const wchar_t* name) = 0;
    KDX_NODISCARD virtual HMenu GetSubMenu(HMenu menu, int32_t position) = 0;
    KDX_NODISCARD virtual bool DestroyMenu(HMenu menu) = 0;
    virtual int32_t EnableMenuItem(HMenu menu, uint32_t item, uint32_t flags) = 0;
    virtual uint32_t CheckMenuItem(HMenu menu, uint32_t item, uint32_t flags) = 0;
    // Shows a popup menu at x, y and returns when it closes (TPM_RETURNCMD: answers the chosen command, 0 for
    // none). Without TPM_RETURNCMD a chosen command is posted to the owner as WM_COMMAND. The owner gets
    // WM_INITMENUPOPUP before the menu shows. No TPMPARAMS.
    KDX_NODISCARD virtual int32_t TrackPopupMenuEx(HMenu menu, uint32_t flags, int32_t x, int32_t y,
                                                   Hwnd owner) = 0;

    // Dialogs from a dialog template of the module; answers the EndDialog result, or -1 (last error set).
    KDX_NODISCARD virtual intptr_t DialogBoxParamW(HInstance instance, const wchar_t* templateName,
                                                   Hwnd owner, DialogProc dialogProc, intptr_t initParam) = 0;
    KDX_NODISCARD virtual bool EndDialog(Hwnd dialog, intptr_t result) = 0;
    // Answers the button chosen (IDOK...), or 0 on failure.
    KDX_NODISCARD virtual int32_t MessageBoxW(Hwnd owner, const wchar_t* text, const wchar_t* caption,
                                              uint32_t type) = 0;

    // Monitors and metrics.
    virtual int32_t GetSystemMetrics(int32_t index) = 0;
    KDX_NODISCARD virtual HMonitor MonitorFromPoint(Point point, uint32_t flags) = 0;
    KDX_NODISCARD virtual HMonitor MonitorFromWindow(Hwnd hwnd, uint32_t flags) = 0;
    KDX_NODISCARD virtual bool GetMonitorInfoW(HMonitor monitor, MonitorInfo* info) = 0;
};

} // namespace kdx
