// Sends a control to an installed service through the service control manager, as an administrator's tool
// would, and prints the status the service answered with. Wine's sc has no interrogate.
//
//   kdx_sc_probe interrogate NAME
//
// Prints "state=N controls=0xNN checkpoint=N waithint=N" and exits 0, or exits with the Win32 error of the
// step that failed.
#include "platform/Handles.h"
#include "platform/win32/Win32Platform.h"

#include <cstdio>
#include <cwchar>

using namespace kdx;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || std::wcscmp(argv[1], L"interrogate") != 0)
    {
        std::fprintf(stderr, "usage: kdx_sc_probe interrogate NAME\n");
        return static_cast<int>(kErrorInvalidParameter);
    }
    win32::CWin32Platform platform;
    IServiceManager& scm = platform.Get().Scm();
    CScHandle manager(scm, scm.OpenSCManagerW(nullptr, nullptr, kScManagerAllAccess));
    if (!manager)
    {
        return static_cast<int>(platform.Get().Kernel().GetLastError());
    }
    CScHandle service(scm, scm.OpenServiceW(manager.Get(), argv[2], kServiceAllAccess));
    if (!service)
    {
        return static_cast<int>(platform.Get().Kernel().GetLastError());
    }
    ServiceStatus status;
    if (!scm.ControlService(service.Get(), kServiceControlInterrogate, &status))
    {
        return static_cast<int>(platform.Get().Kernel().GetLastError());
    }
    std::printf("state=%u controls=0x%02X checkpoint=%u waithint=%u\n", status.dwCurrentState,
                status.dwControlsAccepted, status.dwCheckPoint, status.dwWaitHint);
    return 0;
}
