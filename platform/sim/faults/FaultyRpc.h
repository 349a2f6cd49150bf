// The RPC runtime behind the fault layer. Every step asks by its name: the steps naming an interface with the
// interface's name as detail ("ServiceControl"), and answer the rule's code as their status; the frees go
// through and answer the code. The call itself asks as NdrClientCall2 with "Interface.Procedure" as detail
// and, as the stubs do, raises the code as an exception.
#pragma once

#include "platform/sim/SimRpc.h"
#include "platform/sim/faults/FaultLayer.h"

#include <string>

namespace kdx::sim
{

// Setup and binding steps answer an RpcStatus through the Code helpers. The remote call itself is
// checked here directly, because on failure it raises rather than returning a status.
class CFaultyRpc final : public IRpc, private CFaultLayer<CSimRpc>
{
  public:
    using CFaultLayer::CFaultLayer;

    RpcStatus RpcServerUseProtseqW(const wchar_t* protseq, uint32_t maxCalls) override
    {
        // The protocol sequence becomes the detail, so a rule can fail one sequence while others
        // register.
        return Code(L"RpcServerUseProtseqW", DetailText(protseq), &IRpc::RpcServerUseProtseqW, protseq,
                    maxCalls);
    }
    RpcStatus RpcServerRegisterIf(const RpcServerInterface& serverInterface) override
    {
        // The name is read through the server interface's pInterface, so it must be non-null here.
        // The same name appears as the detail for the endpoint register and unregister calls
        // below.
        return Code(L"RpcServerRegisterIf", serverInterface.pInterface->name, &IRpc::RpcServerRegisterIf,
                    serverInterface);
    }
    RpcStatus RpcServerInqBindings(RpcBindingVector* bindingVector) override
    {
        // This has an empty detail, so any rule on this name fails it regardless of interface.
        return Code(L"RpcServerInqBindings", {}, &IRpc::RpcServerInqBindings, bindingVector);
    }
    RpcStatus RpcEpRegisterW(const RpcInterface& rpcInterface, RpcBindingVector bindingVector) override
    {
        return Code(L"RpcEpRegisterW", rpcInterface.name, &IRpc::RpcEpRegisterW, rpcInterface, bindingVector);
    }
    RpcStatus RpcServerRegisterAuthInfoW(uint32_t authnService) override
    {
        return Code(L"RpcServerRegisterAuthInfoW", {}, &IRpc::RpcServerRegisterAuthInfoW, authnService);
    }
    RpcStatus RpcServerListen(uint32_t minimumCallThreads, uint32_t maxCalls, bool dontWait) override
    {
        return Code(L"RpcServerListen", {}, &IRpc::RpcServerListen, minimumCallThreads, maxCalls, dontWait);
    }
    RpcStatus RpcMgmtStopServerListening() override
    {
        return Code(L"RpcMgmtStopServerListening", {}, &IRpc::RpcMgmtStopServerListening);
    }
    RpcStatus RpcMgmtWaitServerListen() override
    {
        return Code(L"RpcMgmtWaitServerListen", {}, &IRpc::RpcMgmtWaitServerListen);
    }
    RpcStatus RpcEpUnregister(const RpcInterface& rpcInterface, RpcBindingVector bindingVector) override
    {
        return Code(L"RpcEpUnregister", rpcInterface.name, &IRpc::RpcEpUnregister, rpcInterface,
                    bindingVector);
    }
    RpcStatus RpcBindingVectorFree(RpcBindingVector* bindingVector) override
    {
        // Frees use the release form of the helper, as do RpcBindingFree and RpcStringFreeW below.
        return ReleaseCode(L"RpcBindingVectorFree", {}, &IRpc::RpcBindingVectorFree, bindingVector);
    }
    RpcStatus RpcStringBindingComposeW(const wchar_t* protseq, wchar_t** stringBinding) override
    {
        // The string binding is cleared before the check, so the clearing happens whether or not a
        // rule fails the compose.
        ClearOut(stringBinding);
        return Code(L"RpcStringBindingComposeW", DetailText(protseq), &IRpc::RpcStringBindingComposeW,
                    protseq, stringBinding);
    }
    RpcStatus RpcBindingFromStringBindingW(const wchar_t* stringBinding, RpcBindingHandle* binding) override
    {
        // Same ordering for the binding handle: it is cleared before Code decides whether to
        // fault.
        ClearOut(binding);
        return Code(L"RpcBindingFromStringBindingW", DetailText(stringBinding),
                    &IRpc::RpcBindingFromStringBindingW, stringBinding, binding);
    }
    // Both authentication setters have empty details, so a rule can only target them by name.
    RpcStatus RpcBindingSetAuthInfoW(RpcBindingHandle binding, uint32_t authnLevel, uint32_t authnService,
                                     uint32_t authzService) override
    {
        return Code(L"RpcBindingSetAuthInfoW", {}, &IRpc::RpcBindingSetAuthInfoW, binding, authnLevel,
                    authnService, authzService);
    }
    RpcStatus RpcBindingSetAuthInfoExW(RpcBindingHandle binding, uint32_t authnLevel, uint32_t authnService,
                                       uint32_t authzService, const RpcSecurityQos& qos) override
    {
        return Code(L"RpcBindingSetAuthInfoExW", {}, &IRpc::RpcBindingSetAuthInfoExW, binding, authnLevel,
                    authnService, authzService, qos);
    }
    RpcStatus RpcBindingFree(RpcBindingHandle* binding) override
    {
        return ReleaseCode(L"RpcBindingFree", {}, &IRpc::RpcBindingFree, binding);
    }
    RpcStatus RpcStringFreeW(wchar_t** string) override
    {
        return ReleaseCode(L"RpcStringFreeW", {}, &IRpc::RpcStringFreeW, string);
    }
    RpcStatus Call(RpcBindingHandle binding, const RpcInterface& rpcInterface, uint32_t opnum,
                   const RpcCallFrame& frame) override
    {
        // For example, if an interface named "ServiceControl" declares 5 procedures and the call
        // is opnum 2, the detail is "ServiceControl." plus procedures[2]'s name. For opnum 7 it is
        // "ServiceControl.?", which avoids reading past the procedure table.
        std::wstring detail =
            std::wstring(rpcInterface.name) + L"." +
            (opnum < rpcInterface.procedureCount ? rpcInterface.procedures[opnum].name : L"?");
        // The check runs before the model, so a faulted call never reaches the model's procedure.
        if (std::optional<uint32_t> code = m_faults.Check(L"NdrClientCall2", detail))
        {
            // The code is thrown as a simulated structured exception instead of being returned.
            // The caller's exception guard has to catch it.
            throw CSimStructuredException{*code};
        }
        // Only an unfaulted call reaches the model, and its status is returned unchanged.
        return m_model.Call(binding, rpcInterface, opnum, frame);
    }
    RpcStatus RpcImpersonateClient(RpcBindingHandle binding) override
    {
        // Impersonation and revert each ask by name alone, so a rule can fail one without the
        // other.
        return Code(L"RpcImpersonateClient", {}, &IRpc::RpcImpersonateClient, binding);
    }
    RpcStatus RpcRevertToSelf() override { return Code(L"RpcRevertToSelf", {}, &IRpc::RpcRevertToSelf); }
};

} // namespace kdx::sim
