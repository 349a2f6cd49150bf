/*
 * Stands in for the tray application inside a test process: it serves the TrayNotify procedures,
 * keeps each notification it receives, and registers with the service over the control channel.
 * The procedures are free functions that reach the live object through g_pTrayStandIn, which the
 * constructor sets. The notification list is shared between the server's calls and readers, so
 * both Record and Notifications take the critical section.
 */
#include "tests/support/TrayStandIn.h"

#include "protocol/RpcClient.h"
#include "protocol/RpcServer.h"

namespace kdx::test
{

// Registered as a per-process global, so each simulated process has its own copy.
CTrayStandIn* g_pTrayStandIn = nullptr;

namespace
{

using protocol::RpcLong;

RpcStatus OnStateChanged(RpcBindingHandle /*binding*/)
{
    g_pTrayStandIn->Record({protocol::kOnStateChanged, 0});
    return kRpcSOk;
}

RpcStatus OnUpdateStarted(RpcBindingHandle /*binding*/, RpcLong result)
{
    g_pTrayStandIn->Record({protocol::kOnUpdateStarted, result});
    return kRpcSOk;
}

RpcStatus OnUpdateFinished(RpcBindingHandle /*binding*/, RpcLong exitCode)
{
    g_pTrayStandIn->Record({protocol::kOnUpdateFinished, exitCode});
    return kRpcSOk;
}

// The order follows TrayNotifyProcedures' fields: state change, update start, update finish.
constexpr protocol::TrayNotifyProcedures kProcedures = {&OnStateChanged, &OnUpdateStarted, &OnUpdateFinished};

} // namespace

CTrayStandIn::CTrayStandIn(CPlatform& platform) : m_platform(platform)
{
    m_platform.Kernel().InitializeCriticalSection(&m_lock);
    g_pTrayStandIn = this;
}

CTrayStandIn::~CTrayStandIn()
{
    if (g_pTrayStandIn == this)
    {
        g_pTrayStandIn = nullptr;
    }
    m_platform.Kernel().DeleteCriticalSection(&m_lock);
}

bool CTrayStandIn::StartServer()
{
    // Reset before each start, so a status kept from an earlier server run is not carried over.
    m_serverStatus = kRpcSOk;
    return protocol::StartServer(m_platform.Rpc(), protocol::TrayNotifyServer(kProcedures), &m_pBindingVector,
                                 &m_serverStatus, {});
}

bool CTrayStandIn::StopServer()
{
    return protocol::StopServer(m_platform.Rpc(), protocol::kTrayNotify, &m_pBindingVector, &m_serverStatus,
                                {});
}

RpcStatus CTrayStandIn::Register(RpcLong value)
{
    protocol::CRpcClient client(m_platform);
    return protocol::CServiceControlClient(client).RegisterTrayApplication(value);
}

std::vector<TrayNotification> CTrayStandIn::Notifications()
{
    // Answers a copy taken under the lock, so the caller can read it while notifications keep
    // arriving.
    CCriticalSectionLock lock(m_platform.Kernel(), m_lock);
    return m_notifications;
}

void CTrayStandIn::Record(TrayNotification notification)
{
    CCriticalSectionLock lock(m_platform.Kernel(), m_lock);
    m_notifications.push_back(notification);
}

} // namespace kdx::test
