// The calling end of the control channel, shared by every program that calls an interface: the service's
// TrayNotify calls, kdxctl and the tray application's ServiceControl calls.
//
// A call: (1) compose the string binding "ncalrpc:" with no endpoint, (2) make a partially bound handle from
// it, so that the runtime finds the serving process through the endpoint mapper by interface identity when
// the call is made, (3) ask for packet privacy with Windows authentication, (4) make the call inside the
// exception guard, (5) free the handle and the string. Steps 2 to 4 run only after the one before returned 0.
// The outcome is one status: the first failing step's, else the code of the exception that ended the call
// (an absent peer is raised as 1753 or 1722), else the procedure's own status.
#pragma once

#include "platform/Handles.h"
#include "protocol/Contract.h"

#include <optional>

namespace kdx::protocol
{

// Client steps 1 to 3 when it is made, step 5 when it goes.
class CClientBinding
{
  public:
    CClientBinding(IRpc& rpc, const RpcSecurityQos* qos);
    CClientBinding(const CClientBinding&) = delete;
    CClientBinding& operator=(const CClientBinding&) = delete;

    // The first non-zero status of steps 1 to 3, or 0.
    RpcStatus Status() const { return m_status; }
    RpcBindingHandle Get() const { return m_binding.Get(); }

  private:
    CRpcString m_stringBinding; // freed after the binding: members go in reverse order
    CRpcBinding m_binding;
    RpcStatus m_status = kRpcSOk;
};

// Step 4: the call inside the exception guard. Answers the procedure's status, or the exception's code.
RpcStatus CallGuarded(CPlatform& platform, RpcBindingHandle binding, const RpcInterface& rpcInterface,
                      uint32_t opnum, const RpcCallFrame& frame);

class CRpcClient
{
  public:
    // qos: the impersonation level the server may use with the caller's identity; null for the runtime's
    // default (RpcBindingSetAuthInfoW).
    explicit CRpcClient(CPlatform& platform, const RpcSecurityQos* qos = nullptr);
    CRpcClient(const CRpcClient&) = delete;
    CRpcClient& operator=(const CRpcClient&) = delete;

    // One call on a binding made for it alone; answers the outcome.
    RpcStatus Call(const RpcInterface& rpcInterface, uint32_t opnum, const RpcCallFrame& frame);

    // From now on calls share one binding, made now and freed with the client (steps 1 to 3 once). The
    // programs make a binding per call; this is for measuring what that costs.
    void KeepBinding();

  private:
    CPlatform& m_platform;
    std::optional<RpcSecurityQos> m_qos;
    std::optional<CClientBinding> m_kept;
};

// ServiceControl, as its callers see it.
class CServiceControlClient
{
  public:
    explicit CServiceControlClient(CRpcClient& client) : m_client(client) {}

    RpcStatus GetStatus(RpcLong* enabled, RpcLong* cloning, wchar_t* dockAdapterName,
                        wchar_t* sourceAdapterName);
    RpcStatus GetStatusEx(RpcLong* enabled, RpcLong* cloning, RpcLong* cableUnplugged,
                          wchar_t* dockAdapterName, wchar_t* sourceAdapterName);
    RpcStatus RegisterTrayApplication(RpcLong registerValue);
    RpcStatus DisableCloning();
    RpcStatus EnableCloning();
    RpcStatus CheckForUpdates();

  private:
    CRpcClient& m_client;
};

// TrayNotify, as the service sees it.
class CTrayNotifyClient
{
  public:
    explicit CTrayNotifyClient(CRpcClient& client) : m_client(client) {}

    RpcStatus OnStateChanged();
    RpcStatus OnUpdateStarted(RpcLong result);
    RpcStatus OnUpdateFinished(RpcLong exitCode);

  private:
    CRpcClient& m_client;
};

} // namespace kdx::protocol
