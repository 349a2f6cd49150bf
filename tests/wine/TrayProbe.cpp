// Works the running tray application from outside, as the shell and a user would, for the Wine tests:
//
//   kdx_tray_probe window            waits until the hidden window of class "KDXAPP32" exists
//   kdx_tray_probe menu X Y          sends the icon's callback message "WM_TRAYICON" with WM_CONTEXTMENU and
//   the
//                                    anchor point X, Y (version-4 layout), and waits until a popup menu shows
//   kdx_tray_probe nomenu            waits until no popup menu shows
//   kdx_tray_probe gone              waits until the window and any popup menu are gone
//   kdx_tray_probe balloon           shows the Cloning state on the tray's icon (tip, icon 203 and balloon),
//   as
//                                    the application shows it when the service reports a clone
//
// Each waits at most 30 seconds, prints what it found ("menu 20 30 152 132": the menu's rectangle) and exits
// 0, or exits 1 when what it waited for did not come.
#include "platform/win32/Win32Platform.h"
#include "tray/resources/Resource.h"

#include <cstdio>
#include <cwchar>
#include <string>

using namespace kdx;

namespace
{

constexpr int kWaitSteps = 300; // of 100 ms
constexpr wchar_t kMenuClass[] = L"#32768";

template <class Found> bool WaitFor(IKernel& kernel, Found found)
{
    for (int i = 0; i < kWaitSteps; ++i)
    {
        if (found())
        {
            return true;
        }
        kernel.Sleep(100);
    }
    return false;
}

int Usage()
{
    std::fprintf(stderr, "usage: kdx_tray_probe window | menu X Y | nomenu | gone | balloon\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
    {
        return Usage();
    }
    win32::CWin32Platform platform;
    IDesktop& desktop = platform.Get().Desktop();
    IKernel& kernel = platform.Get().Kernel();
    Hwnd frame = nullptr;
    auto findFrame = [&] { return (frame = desktop.FindWindowW(L"KDXAPP32", nullptr)) != nullptr; };
    std::wstring command = argv[1];

    if (command == L"nomenu")
    {
        bool closed = WaitFor(kernel,
                              [&]
                              {
                                  Hwnd menu = desktop.FindWindowW(kMenuClass, nullptr);
                                  return menu == nullptr || !desktop.IsWindowVisible(menu);
                              });
        std::printf(closed ? "no menu\n" : "a menu shows\n");
        return closed ? 0 : 1;
    }
    if (command == L"gone")
    {
        bool gone = WaitFor(kernel, [&]
                            { return !findFrame() && desktop.FindWindowW(kMenuClass, nullptr) == nullptr; });
        std::printf(gone ? "gone\n" : "still there\n");
        return gone ? 0 : 1;
    }
    if (!WaitFor(kernel, findFrame))
    {
        std::printf("no window of class KDXAPP32\n");
        return 1;
    }
    if (command == L"window")
    {
        std::printf("window\n");
        return 0;
    }
    uint32_t trayMessage = desktop.RegisterWindowMessageW(L"WM_TRAYICON");
    if (command == L"menu" && argc == 4)
    {
        auto x = static_cast<uint16_t>(std::wcstol(argv[2], nullptr, 10));
        auto y = static_cast<uint16_t>(std::wcstol(argv[3], nullptr, 10));
        if (!desktop.PostMessageW(frame, trayMessage, MakeWParam(x, y), MakeLParam(kWmContextMenu, IDR_TRAY)))
        {
            std::printf("cannot post to the window: error %u\n", kernel.GetLastError());
            return 1;
        }
        Hwnd menu = nullptr;
        bool shown = WaitFor(kernel,
                             [&]
                             {
                                 menu = desktop.FindWindowW(kMenuClass, nullptr);
                                 return menu != nullptr && desktop.IsWindowVisible(menu);
                             });
        Rect rect;
        if (!shown || !desktop.GetWindowRect(menu, &rect))
        {
            std::printf("no menu\n");
            return 1;
        }
        std::printf("menu %d %d %d %d\n", rect.left, rect.top, rect.right, rect.bottom);
        return 0;
    }
    if (command == L"balloon")
    {
        // The icon's picture from this program's copy of the tray's resources.
        NotifyIconData data;
        data.cbSize = sizeof(data);
        data.hWnd = frame;
        data.uID = IDR_TRAY;
        data.uFlags = kNifTip | kNifIcon | kNifInfo;
        HResult loaded =
            platform.Get().Shell().LoadIconMetric(platform.Get().Process().GetModuleHandleW(nullptr),
                                                  MakeIntResource(IDI_CLONING), kLimSmall, &data.hIcon);
        std::wcscpy(data.szTip, L"Enabled, cloning.");
        std::wcscpy(data.szInfoTitle, L"Information:");
        std::wcscpy(data.szInfo,
                    L"MAC Address of adapter \"Orvant USB 3.0 Dock Ethernet\" has been replaced by MAC "
                    L"Address of \"Intel(R) Ethernet Connection (7) I219-LM\".");
        data.dwInfoFlags = kNiifInfo;
        if (Failed(loaded) || !platform.Get().Shell().Shell_NotifyIconW(kNimModify, &data))
        {
            std::printf("the icon did not take the balloon: 0x%08X, error %u\n",
                        static_cast<uint32_t>(loaded), kernel.GetLastError());
            return 1;
        }
        std::printf("balloon\n");
        return 0;
    }
    return Usage();
}
