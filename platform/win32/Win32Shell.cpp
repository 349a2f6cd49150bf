#include "platform/win32/Win32Shell.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>

namespace kdx::win32
{

// NotifyIconData is the system's full NOTIFYICONDATAW, member for member: the shell reads the caller's
// record as it is.
static_assert(sizeof(NotifyIconData) == sizeof(NOTIFYICONDATAW));
static_assert(sizeof(void*) == 8 || sizeof(NotifyIconData) == 956);
static_assert(offsetof(NotifyIconData, hIcon) == offsetof(NOTIFYICONDATAW, hIcon));
static_assert(offsetof(NotifyIconData, szTip) == offsetof(NOTIFYICONDATAW, szTip));
static_assert(offsetof(NotifyIconData, szInfo) == offsetof(NOTIFYICONDATAW, szInfo));
static_assert(offsetof(NotifyIconData, uVersion) == offsetof(NOTIFYICONDATAW, uVersion));
static_assert(offsetof(NotifyIconData, szInfoTitle) == offsetof(NOTIFYICONDATAW, szInfoTitle));
static_assert(offsetof(NotifyIconData, dwInfoFlags) == offsetof(NOTIFYICONDATAW, dwInfoFlags));
static_assert(offsetof(NotifyIconData, hBalloonIcon) == offsetof(NOTIFYICONDATAW, hBalloonIcon));
static_assert(sizeof(InitCommonControlsExRecord) == sizeof(INITCOMMONCONTROLSEX));

namespace
{

// comctl32's export number 380: the icon loader at a system metric's size, which only version 6 of the
// library has (the program's manifest asks for it).
constexpr WORD kLoadIconMetricOrdinal = 380;
using LoadIconMetricFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, HICON*);

} // namespace

bool CWin32Shell::Shell_NotifyIconW(uint32_t message, NotifyIconData* data)
{
    return ::Shell_NotifyIconW(message, reinterpret_cast<NOTIFYICONDATAW*>(data)) != FALSE;
}

bool CWin32Shell::InitCommonControlsEx(const InitCommonControlsExRecord* record)
{
    return ::InitCommonControlsEx(reinterpret_cast<const INITCOMMONCONTROLSEX*>(record)) != FALSE;
}

HResult CWin32Shell::LoadIconMetric(HInstance instance, const wchar_t* name, int32_t metric, HIcon* icon)
{
    // The library stays loaded for the life of the process, as an import would keep it.
    HMODULE library = ::LoadLibraryW(L"comctl32.dll");
    auto load = library == nullptr
                    ? nullptr
                    : reinterpret_cast<LoadIconMetricFunction>(reinterpret_cast<void (*)()>(
                          ::GetProcAddress(library, MAKEINTRESOURCEA(kLoadIconMetricOrdinal))));
    if (load == nullptr)
    {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    return load(HandleCast<HINSTANCE>(instance), name, metric, reinterpret_cast<HICON*>(icon));
}

} // namespace kdx::win32
