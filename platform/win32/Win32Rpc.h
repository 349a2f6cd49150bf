// IRpc with the runtime's real calls; the calls of an interface go through its stubs (Win32RpcStubs.cpp).
#pragma once

#include "platform/Rpc.h"

namespace kdx::win32
{

// The object itself is stateless. Procedures a server registers are kept by the stub layer, so
// registering the same interface again replaces the earlier procedures.
class CWin32Rpc final : public IRpc
{
  public:
    RpcStatus RpcServerUseProtseqW(const wchar_t* protseq, uint32_t maxCalls) override;
    // Registers the interface with the runtime and stores its procedures for the server stubs; an
    // unknown interface answers kRpcSUnknownIf.
    RpcStatus RpcServerRegisterIf(const RpcServerInterface& serverInterface) override;
    RpcStatus RpcServerInqBindings(RpcBindingVector* bindingVector) override;
    // bindingVector comes from RpcServerInqBindings, and RpcBindingVectorFree releases it once it
    // is no longer needed, for instance after RpcEpUnregister.
    RpcStatus RpcEpRegisterW(const RpcInterface& rpcInterface, RpcBindingVector bindingVector) override;
    RpcStatus RpcServerRegisterAuthInfoW(uint32_t authnService) override;
    RpcStatus RpcServerListen(uint32_t minimumCallThreads, uint32_t maxCalls, bool dontWait) override;
    RpcStatus RpcMgmtStopServerListening() override;
    RpcStatus RpcMgmtWaitServerListen() override;
    RpcStatus RpcEpUnregister(const RpcInterface& rpcInterface, RpcBindingVector bindingVector) override;
    RpcStatus RpcBindingVectorFree(RpcBindingVector* bindingVector) override;
    // The runtime allocates the composed string, which is freed with RpcStringFreeW; a binding
    // made from it is freed with RpcBindingFree.
    RpcStatus RpcStringBindingComposeW(const wchar_t* protseq, wchar_t** stringBinding) override;
    RpcStatus RpcBindingFromStringBindingW(const wchar_t* stringBinding, RpcBindingHandle* binding) override;
    RpcStatus RpcBindingSetAuthInfoW(RpcBindingHandle binding, uint32_t authnLevel, uint32_t authnService,
                                     uint32_t authzService) override;
    RpcStatus RpcBindingSetAuthInfoExW(RpcBindingHandle binding, uint32_t authnLevel, uint32_t authnService,
                                       uint32_t authzService, const RpcSecurityQos& qos) override;
    RpcStatus RpcBindingFree(RpcBindingHandle* binding) override;
    RpcStatus RpcStringFreeW(wchar_t** string) override;
    // frame carries one argument per parameter of opnum, in order. Out-values are written back
    // through it after the stub returns.
    RpcStatus Call(RpcBindingHandle binding, const RpcInterface& rpcInterface, uint32_t opnum,
                   const RpcCallFrame& frame) override;
    RpcStatus RpcImpersonateClient(RpcBindingHandle binding) override;
    RpcStatus RpcRevertToSelf() override;
};

} // namespace kdx::win32
