// The set of platform facilities one process sees. The Windows entry builds it from the real calls; the
// simulated notebook builds one per simulated process. The programs receive it at their entry and hand it on.
#pragma once

#include "platform/Com.h"
#include "platform/Desktop.h"
#include "platform/DeviceInstaller.h"
#include "platform/DeviceNotification.h"
#include "platform/EventLog.h"
#include "platform/ExceptionGuard.h"
#include "platform/Kernel.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Rpc.h"
#include "platform/Security.h"
#include "platform/ServiceManager.h"
#include "platform/Sessions.h"
#include "platform/Shell.h"

namespace kdx
{

// Holds fourteen facility pointers but owns none of them. Each object passed in must outlive this
// set and every copy of it. A copy points at the same facilities as the original.
class CPlatform
{
  public:
    // Each argument is a reference and its address is stored, so no pointer can be null. Passing a
    // temporary would leave a dangling pointer once that expression ends.
    CPlatform(IProcess& process, IKernel& kernel, IRegistry& registry, IEventLog& eventLog,
              IServiceManager& scm, IDeviceNotification& deviceNotification, ICom& com,
              IDeviceInstaller& devices, IExceptionGuard& guard, IDesktop& desktop, IShell& shell, IRpc& rpc,
              ISecurity& security, ISessions& sessions)
        : m_pProcess(&process), m_pKernel(&kernel), m_pRegistry(&registry), m_pEventLog(&eventLog),
          m_pScm(&scm), m_pDeviceNotification(&deviceNotification), m_pCom(&com), m_pDevices(&devices),
          m_pGuard(&guard), m_pDesktop(&desktop), m_pShell(&shell), m_pRpc(&rpc), m_pSecurity(&security),
          m_pSessions(&sessions)
    {
    }

    // Each accessor dereferences its stored pointer. Though the method is const, it answers a
    // non-const reference, so a const CPlatform still lets callers use every facility fully.
    IProcess& Process() const { return *m_pProcess; }
    IKernel& Kernel() const { return *m_pKernel; }
    IRegistry& Registry() const { return *m_pRegistry; }
    IEventLog& EventLog() const { return *m_pEventLog; }
    IServiceManager& Scm() const { return *m_pScm; }
    IDeviceNotification& DeviceNotification() const { return *m_pDeviceNotification; }
    ICom& Com() const { return *m_pCom; }
    IDeviceInstaller& Devices() const { return *m_pDevices; }
    IExceptionGuard& Guard() const { return *m_pGuard; }
    IDesktop& Desktop() const { return *m_pDesktop; }
    IShell& Shell() const { return *m_pShell; }
    IRpc& Rpc() const { return *m_pRpc; }
    ISecurity& Security() const { return *m_pSecurity; }
    ISessions& Sessions() const { return *m_pSessions; }

  private:
    // Kept as pointers rather than references, which keeps the implicit copy assignment available.
    // Each is set once in the constructor and never changed.
    IProcess* m_pProcess;
    IKernel* m_pKernel;
    IRegistry* m_pRegistry;
    IEventLog* m_pEventLog;
    IServiceManager* m_pScm;
    IDeviceNotification* m_pDeviceNotification;
    ICom* m_pCom;
    IDeviceInstaller* m_pDevices;
    IExceptionGuard* m_pGuard;
    IDesktop* m_pDesktop;
    IShell* m_pShell;
    IRpc* m_pRpc;
    ISecurity* m_pSecurity;
    ISessions* m_pSessions;
};

} // namespace kdx
