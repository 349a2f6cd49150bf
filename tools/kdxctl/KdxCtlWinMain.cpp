// kdxctl's Windows entry: the Windows platform, handed to the portable command.
#include "platform/win32/Win32Platform.h"
#include "tools/kdxctl/KdxCtl.h"

int wmain()
{
    kdx::win32::CWin32Platform platform;
    return kdx::kdxctl::KdxCtlMain(platform.Get());
}
