/*
 * Builds CPlatform from all fourteen port members, which are declared before it and so are built
 * first.
 */
#include "platform/win32/Win32Platform.h"

namespace kdx::win32
{

CWin32Platform::CWin32Platform()
    : m_platform(m_process, m_kernel, m_registry, m_eventLog, m_scm, m_deviceNotification, m_com, m_devices,
                 m_guard, m_desktop, m_shell, m_rpc, m_security, m_sessions)
{
}

} // namespace kdx::win32
