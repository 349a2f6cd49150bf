// A stand-in for the tray application's end of the control channel, for tests on the simulated notebook and
// under Wine: it serves TrayNotify and records each notification, and registers with the service as the tray
// application does.
#pragma once

#include "platform/Platform.h"
#include "protocol/Contract.h"

#include <vector>

namespace kdx::test
{

struct TrayNotification
{
    uint32_t opnum = 0;          // protocol::ETrayNotifyOpnum
    protocol::RpcLong value = 0; // Result or ExitCode; 0 for OnStateChanged
};

class CTrayStandIn
{
  public:
    explicit CTrayStandIn(CPlatform& platform);
    ~CTrayStandIn();
    CTrayStandIn(const CTrayStandIn&) = delete;
    CTrayStandIn& operator=(const CTrayStandIn&) = delete;

    bool StartServer();
    bool StopServer();
    // RegisterTrayApplication on the service; answers the call's outcome.
    RpcStatus Register(protocol::RpcLong value);

    std::vector<TrayNotification> Notifications();
    void Record(TrayNotification notification);

  private:
    CPlatform& m_platform;
    CriticalSection m_lock;
    std::vector<TrayNotification> m_notifications;
    RpcBindingVector m_pBindingVector = nullptr;
    RpcStatus m_serverStatus = 0;
};

// The stand-in of this process: the TrayNotify procedures record into it.
extern CTrayStandIn* g_pTrayStandIn;

} // namespace kdx::test
