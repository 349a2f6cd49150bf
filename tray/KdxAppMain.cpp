// The tray application's executable entry: the Windows platform, handed to the portable program.
#include "platform/win32/Win32Platform.h"
#include "tray/MainFrame.h"

int wmain()
{
    kdx::win32::CWin32Platform platform;
    return TrayProcessMain(platform.Get());
}
