// The Windows platform of one process: one object per port, each making the real calls, and the
// kdx::CPlatform that hands them to the program. Includes no Windows header, so that a program's entry can
// include it.
#pragma once

#include "platform/Platform.h"
#include "platform/win32/Win32Com.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/Win32DeviceInstaller.h"
#include "platform/win32/Win32DeviceNotification.h"
#include "platform/win32/Win32EventLog.h"
#include "platform/win32/Win32ExceptionGuard.h"
#include "platform/win32/Win32Kernel.h"
#include "platform/win32/Win32Process.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32Rpc.h"
#include "platform/win32/Win32Security.h"
#include "platform/win32/Win32ServiceManager.h"
#include "platform/win32/Win32Sessions.h"
#include "platform/win32/Win32Shell.h"

namespace kdx::win32
{

class CWin32Platform
{
  public:
    CWin32Platform();
    CWin32Platform(const CWin32Platform&) = delete;
    CWin32Platform& operator=(const CWin32Platform&) = delete;

    CPlatform& Get() { return m_platform; }

  private:
    CWin32Process m_process;
    CWin32Kernel m_kernel;
    CWin32Registry m_registry;
    CWin32EventLog m_eventLog;
    CWin32ServiceManager m_scm;
    CWin32DeviceNotification m_deviceNotification;
    CWin32Com m_com;
    CWin32DeviceInstaller m_devices;
    CWin32ExceptionGuard m_guard;
    CWin32Desktop m_desktop;
    CWin32Shell m_shell;
    CWin32Rpc m_rpc;
    CWin32Security m_security;
    CWin32Sessions m_sessions;
    CPlatform m_platform; // last: it refers to the members above
};

} // namespace kdx::win32
