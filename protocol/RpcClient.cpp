/*
 * Builds an RPC binding handle through IRpc, makes the procedure call under the platform's
 * exception guard, and folds whichever failure came first into one returned status. CClientBinding
 * records the status of its setup steps, so CRpcClient::Call can return before calling when setup
 * failed. Call uses either the kept binding or one built in a local optional, which is freed when
 * Call returns. The two interface clients forward each procedure to one CRpcClient, passing the
 * interface, the opnum and a frame built from the arguments.
 */
#include "protocol/RpcClient.h"

namespace kdx::protocol
{

CClientBinding::CClientBinding(IRpc& rpc, const RpcSecurityQos* qos) : m_stringBinding(rpc), m_binding(rpc)
{
    m_status = rpc.RpcStringBindingComposeW(kRpcProtseqLocal, m_stringBinding.Put());
    if (m_status == kRpcSOk)
    {
        m_status = rpc.RpcBindingFromStringBindingW(m_stringBinding.Get(), m_binding.Put());
    }
    if (m_status == kRpcSOk)
    {
        // A non-null qos selects the Ex variant, which takes the caller's quality-of-service
        // record by value; both variants ask for the same authentication level and service.
        m_status = qos != nullptr ? rpc.RpcBindingSetAuthInfoExW(m_binding.Get(), kRpcCAuthnLevelPktPrivacy,
                                                                 kRpcCAuthnWinNT, kRpcCAuthzNone, *qos)
                                  : rpc.RpcBindingSetAuthInfoW(m_binding.Get(), kRpcCAuthnLevelPktPrivacy,
                                                               kRpcCAuthnWinNT, kRpcCAuthzNone);
    }
}

RpcStatus CallGuarded(CPlatform& platform, RpcBindingHandle binding, const RpcInterface& rpcInterface,
                      uint32_t opnum, const RpcCallFrame& frame)
{
    RpcStatus status = kRpcSOk;
    uint32_t exceptionCode = 0;
    if (!RunGuarded(
            platform.Guard(), [&]() { status = platform.Rpc().Call(binding, rpcInterface, opnum, frame); },
            &exceptionCode))
    {
        // The guard reported an exception, so its code replaces whatever status holds, because the
        // lambda may not have finished assigning it.
        status = exceptionCode;
    }
    return status;
}

CRpcClient::CRpcClient(CPlatform& platform, const RpcSecurityQos* qos) : m_platform(platform)
{
    if (qos != nullptr)
    {
        // Copied, so the caller's record need not outlive the client; each binding gets a pointer
        // to this copy.
        m_qos = *qos;
    }
}

RpcStatus CRpcClient::Call(const RpcInterface& rpcInterface, uint32_t opnum, const RpcCallFrame& frame)
{
    const RpcSecurityQos* qos = m_qos ? &*m_qos : nullptr;
    std::optional<CClientBinding> perCall;
    // The reference binds either to the kept binding or to the one just emplaced in perCall, which
    // lives until Call returns and so stays valid through CallGuarded.
    const CClientBinding& binding = m_kept ? *m_kept : perCall.emplace(m_platform.Rpc(), qos);
    // No call is attempted on a failed binding; a kept binding that failed keeps returning that
    // same status on every later call.
    if (binding.Status() != kRpcSOk)
    {
        return binding.Status();
    }
    return CallGuarded(m_platform, binding.Get(), rpcInterface, opnum, frame);
}

void CRpcClient::KeepBinding()
{
    // Calling this again destroys the earlier kept binding and builds a new one.
    m_kept.emplace(m_platform.Rpc(), m_qos ? &*m_qos : nullptr);
}

RpcStatus CServiceControlClient::GetStatus(RpcLong* enabled, RpcLong* cloning, wchar_t* dockAdapterName,
                                           wchar_t* sourceAdapterName)
{
    return m_client.Call(
        kServiceControl, kGetStatus,
        FrameFor<GetStatusProcedure>::Make(enabled, cloning, dockAdapterName, sourceAdapterName));
}

RpcStatus CServiceControlClient::GetStatusEx(RpcLong* enabled, RpcLong* cloning, RpcLong* cableUnplugged,
                                             wchar_t* dockAdapterName, wchar_t* sourceAdapterName)
{
    return m_client.Call(kServiceControl, kGetStatusEx,
                         FrameFor<GetStatusExProcedure>::Make(enabled, cloning, cableUnplugged,
                                                              dockAdapterName, sourceAdapterName));
}

RpcStatus CServiceControlClient::RegisterTrayApplication(RpcLong registerValue)
{
    return m_client.Call(kServiceControl, kRegisterTrayApplication,
                         FrameFor<InLongProcedure>::Make(registerValue));
}

RpcStatus CServiceControlClient::DisableCloning()
{
    // Procedures without arguments pass an empty frame.
    return m_client.Call(kServiceControl, kDisableCloning, RpcCallFrame{});
}

RpcStatus CServiceControlClient::EnableCloning()
{
    return m_client.Call(kServiceControl, kEnableCloning, RpcCallFrame{});
}

RpcStatus CServiceControlClient::CheckForUpdates()
{
    return m_client.Call(kServiceControl, kCheckForUpdates, RpcCallFrame{});
}

RpcStatus CTrayNotifyClient::OnStateChanged()
{
    return m_client.Call(kTrayNotify, kOnStateChanged, RpcCallFrame{});
}

RpcStatus CTrayNotifyClient::OnUpdateStarted(RpcLong result)
{
    return m_client.Call(kTrayNotify, kOnUpdateStarted, FrameFor<InLongProcedure>::Make(result));
}

RpcStatus CTrayNotifyClient::OnUpdateFinished(RpcLong exitCode)
{
    return m_client.Call(kTrayNotify, kOnUpdateFinished, FrameFor<InLongProcedure>::Make(exitCode));
}

} // namespace kdx::protocol
