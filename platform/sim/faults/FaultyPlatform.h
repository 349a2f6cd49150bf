// What one simulated process is given: every model of the notebook behind its fault layer. The exception
// guard has no layer: it makes no call that could fail, and it is what catches the processor faults that
// the layer raises.
#pragma once

#include "platform/Platform.h"
#include "platform/sim/faults/FaultyCom.h"
#include "platform/sim/faults/FaultyDesktop.h"
#include "platform/sim/faults/FaultyDevices.h"
#include "platform/sim/faults/FaultyEventLog.h"
#include "platform/sim/faults/FaultyKernel.h"
#include "platform/sim/faults/FaultyProcess.h"
#include "platform/sim/faults/FaultyRegistry.h"
#include "platform/sim/faults/FaultyRpc.h"
#include "platform/sim/faults/FaultySecurity.h"
#include "platform/sim/faults/FaultyServiceManager.h"
#include "platform/sim/faults/FaultySessions.h"

namespace kdx::sim
{

// The models a process's ports stand in front of.
struct SimModels
{
    CSimKernel& kernel;
    CSimRegistry& registry;
    CSimEventLog& eventLog;
    CSimServiceManager& scm;
    CSimDevices& devices;
    CSimCom& com;
    IExceptionGuard& guard;
    CSimDesktop& desktop;
    CSimNotificationArea& notificationArea;
    CSimRpc& rpc;
    CSimSecurity& security;
    CSimSessions& sessions;
};

class CFaultyPlatform
{
  public:
    CFaultyPlatform(const SimModels& models, CSimProcess& process, CSimFaults& faults)
        : m_process(process, faults), m_kernel(models.kernel, faults), m_registry(models.registry, faults),
          m_eventLog(models.eventLog, faults), m_scm(models.scm, faults),
          m_deviceNotification(models.scm, faults), m_com(models.com, faults),
          m_devices(models.devices, faults), m_desktop(models.desktop, faults),
          m_shell(models.notificationArea, faults), m_rpc(models.rpc, faults),
          m_security(models.security, faults), m_sessions(models.sessions, faults),
          m_platform(m_process, m_kernel, m_registry, m_eventLog, m_scm, m_deviceNotification, m_com,
                     m_devices, models.guard, m_desktop, m_shell, m_rpc, m_security, m_sessions)
    {
    }
    CFaultyPlatform(const CFaultyPlatform&) = delete;
    CFaultyPlatform& operator=(const CFaultyPlatform&) = delete;

    CPlatform& Platform() { return m_platform; }

  private:
    CFaultyProcess m_process;
    CFaultyKernel m_kernel;
    CFaultyRegistry m_registry;
    CFaultyEventLog m_eventLog;
    CFaultyServiceManager m_scm;
    CFaultyDeviceNotification m_deviceNotification;
    CFaultyCom m_com;
    CFaultyDevices m_devices;
    CFaultyDesktop m_desktop;
    CFaultyShell m_shell;
    CFaultyRpc m_rpc;
    CFaultySecurity m_security;
    CFaultySessions m_sessions;
    CPlatform m_platform;
};

} // namespace kdx::sim
