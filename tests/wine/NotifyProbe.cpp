// Plays the tray application's end of the control channel against an installed service, so that a test sees
// the service's TrayNotify calls arrive in another process.
//
//   kdx_notify_probe register N    RegisterTrayApplication(N) with no TrayNotify server of its own: the
//   service's
//                                notification finds nobody. Prints "status=S"; exits with S.
//   kdx_notify_probe tray SECONDS  serves TrayNotify, registers, waits (at most SECONDS) for OnStateChanged,
//                                prints each notification that arrived ("OnStateChanged"), unregisters and
//                                stops serving. Exits 0 when one arrived, 1460 (a time-out) when none did, or
//                                with the status of the step that failed.
#include "platform/win32/Win32Platform.h"
#include "tests/support/TrayStandIn.h"

#include <cstdio>
#include <cwchar>

using namespace kdx;
using namespace kdx::test;

namespace
{

constexpr int kExitTimeout = 1460;

const char* ProcedureName(uint32_t opnum)
{
    switch (opnum)
    {
        case protocol::kOnStateChanged:
            return "OnStateChanged";
        case protocol::kOnUpdateStarted:
            return "OnUpdateStarted";
        default:
            return "OnUpdateFinished";
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || (std::wcscmp(argv[1], L"register") != 0 && std::wcscmp(argv[1], L"tray") != 0))
    {
        std::fprintf(stderr, "usage: kdx_notify_probe register N | tray SECONDS\n");
        return static_cast<int>(kErrorInvalidParameter);
    }
    win32::CWin32Platform platform;
    CTrayStandIn standIn(platform.Get());
    int value = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    if (std::wcscmp(argv[1], L"register") == 0)
    {
        RpcStatus status = standIn.Register(value);
        std::printf("status=%u\n", status);
        return static_cast<int>(status);
    }

    if (!standIn.StartServer())
    {
        std::printf("the TrayNotify server did not start\n");
        return 1;
    }
    RpcStatus status = standIn.Register(1);
    std::printf("register=%u\n", status);
    for (int waited = 0; status == kRpcSOk && standIn.Notifications().empty() && waited < value * 10;
         ++waited)
    {
        platform.Get().Kernel().Sleep(100);
    }
    auto notifications = standIn.Notifications();
    for (const TrayNotification& notification : notifications)
    {
        std::printf("%s\n", ProcedureName(notification.opnum));
    }
    std::printf("unregister=%u\n", standIn.Register(0));
    std::fflush(stdout);
    standIn.StopServer();
    if (status != kRpcSOk)
    {
        return static_cast<int>(status);
    }
    return notifications.empty() ? kExitTimeout : 0;
}
