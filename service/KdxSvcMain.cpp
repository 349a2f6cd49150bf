// The service executable's entry: the Windows platform, handed to the portable service.
#include "platform/win32/Win32Platform.h"
#include "service/Service.h"

int wmain()
{
    kdx::win32::CWin32Platform platform;
    return ServiceProcessMain(platform.Get(), KDX_SERVICE_NAME);
}
