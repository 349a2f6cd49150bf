/*
 * Implements IRpc over the Windows RPC runtime: each method converts the portable handles, vectors
 * and strings to the runtime's types, makes the call, and returns its RPC_STATUS as an RpcStatus.
 * Methods that take an RpcInterface first look up the generated specification through
 * ServerInterfaceSpec or ServeInterface. They answer kRpcSUnknownIf, without calling the runtime,
 * when the uuid is not a known one. Call goes to the generated client stubs through
 * CallClientStub. The runtime reports bindings from RpcServerInqBindings only for protocol
 * sequences already in use, and serves only interfaces registered before it listens.
 */
#include "platform/win32/Win32Rpc.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Win32RpcStubs.h"

namespace kdx::win32
{

namespace
{

// The runtime's wide strings are unsigned short on MinGW; the text is the same UTF-16.
RPC_WSTR AsRpcString(const wchar_t* text)
{
    // The cast below reinterprets UTF-16 units without converting them, which only works while
    // wchar_t is 16 bits.
    static_assert(sizeof(wchar_t) == sizeof(unsigned short));
    // const is cast away because the runtime's prototypes are not const-qualified.
    return reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(text));
}

RPC_WSTR* AsRpcStringOut(wchar_t** text)
{
    return reinterpret_cast<RPC_WSTR*>(text);
}

RPC_BINDING_HANDLE ToBinding(RpcBindingHandle binding)
{
    return HandleCast<RPC_BINDING_HANDLE>(binding);
}

RPC_BINDING_VECTOR* ToVector(RpcBindingVector vector)
{
    return reinterpret_cast<RPC_BINDING_VECTOR*>(vector);
}

RPC_BINDING_VECTOR** ToVectorOut(RpcBindingVector* vector)
{
    // The runtime writes the vector's address into the caller's RpcBindingVector, so it must be
    // pointer-sized.
    static_assert(sizeof(RpcBindingVector) == sizeof(RPC_BINDING_VECTOR*));
    return reinterpret_cast<RPC_BINDING_VECTOR**>(vector);
}

RpcStatus Result(RPC_STATUS status)
{
    return static_cast<RpcStatus>(status);
}

} // namespace

RpcStatus CWin32Rpc::RpcServerUseProtseqW(const wchar_t* protseq, uint32_t maxCalls)
{
    return Result(::RpcServerUseProtseqW(AsRpcString(protseq), maxCalls, nullptr));
}

RpcStatus CWin32Rpc::RpcServerRegisterIf(const RpcServerInterface& serverInterface)
{
    RPC_IF_HANDLE spec = ServeInterface(serverInterface);
    // ServeInterface also stores the procedures the server stubs dispatch to. Null type and
    // entry-point vector mean the generated stubs' default entry points are used.
    return spec == nullptr ? kRpcSUnknownIf : Result(::RpcServerRegisterIf(spec, nullptr, nullptr));
}

RpcStatus CWin32Rpc::RpcServerInqBindings(RpcBindingVector* bindingVector)
{
    return Result(::RpcServerInqBindings(ToVectorOut(bindingVector)));
}

RpcStatus CWin32Rpc::RpcEpRegisterW(const RpcInterface& rpcInterface, RpcBindingVector bindingVector)
{
    RPC_IF_HANDLE spec = ServerInterfaceSpec(rpcInterface);
    return spec == nullptr ? kRpcSUnknownIf
                           : Result(::RpcEpRegisterW(spec, ToVector(bindingVector), nullptr, nullptr));
}

RpcStatus CWin32Rpc::RpcServerRegisterAuthInfoW(uint32_t authnService)
{
    // A null principal name and a null key function let the authentication service pick its
    // defaults.
    return Result(::RpcServerRegisterAuthInfoW(nullptr, authnService, nullptr, nullptr));
}

RpcStatus CWin32Rpc::RpcServerListen(uint32_t minimumCallThreads, uint32_t maxCalls, bool dontWait)
{
    // With dontWait the call returns as soon as listening starts; RpcMgmtWaitServerListen then
    // blocks until RpcMgmtStopServerListening is called.
    return Result(::RpcServerListen(minimumCallThreads, maxCalls, dontWait ? TRUE : FALSE));
}

RpcStatus CWin32Rpc::RpcMgmtStopServerListening()
{
    // A null binding stops this process's own server.
    return Result(::RpcMgmtStopServerListening(nullptr));
}

RpcStatus CWin32Rpc::RpcMgmtWaitServerListen()
{
    return Result(::RpcMgmtWaitServerListen());
}

RpcStatus CWin32Rpc::RpcEpUnregister(const RpcInterface& rpcInterface, RpcBindingVector bindingVector)
{
    RPC_IF_HANDLE spec = ServerInterfaceSpec(rpcInterface);
    return spec == nullptr ? kRpcSUnknownIf
                           : Result(::RpcEpUnregister(spec, ToVector(bindingVector), nullptr));
}

RpcStatus CWin32Rpc::RpcBindingVectorFree(RpcBindingVector* bindingVector)
{
    return Result(::RpcBindingVectorFree(ToVectorOut(bindingVector)));
}

RpcStatus CWin32Rpc::RpcStringBindingComposeW(const wchar_t* protseq, wchar_t** stringBinding)
{
    // Only the protocol sequence is given, with no object uuid, network address, endpoint or
    // options. The binding is to the local host, and its endpoint is left for the endpoint mapper
    // to resolve. Free the string with RpcStringFreeW.
    return Result(::RpcStringBindingComposeW(nullptr, AsRpcString(protseq), nullptr, nullptr, nullptr,
                                             AsRpcStringOut(stringBinding)));
}

RpcStatus CWin32Rpc::RpcBindingFromStringBindingW(const wchar_t* stringBinding, RpcBindingHandle* binding)
{
    static_assert(sizeof(RpcBindingHandle) == sizeof(RPC_BINDING_HANDLE));
    return Result(::RpcBindingFromStringBindingW(AsRpcString(stringBinding),
                                                 reinterpret_cast<RPC_BINDING_HANDLE*>(binding)));
}

RpcStatus CWin32Rpc::RpcBindingSetAuthInfoW(RpcBindingHandle binding, uint32_t authnLevel,
                                            uint32_t authnService, uint32_t authzService)
{
    // A null server principal and a null identity mean the call runs with the caller's own
    // credentials.
    return Result(::RpcBindingSetAuthInfoW(ToBinding(binding), nullptr, authnLevel, authnService, nullptr,
                                           authzService));
}

RpcStatus CWin32Rpc::RpcBindingSetAuthInfoExW(RpcBindingHandle binding, uint32_t authnLevel,
                                              uint32_t authnService, uint32_t authzService,
                                              const RpcSecurityQos& qos)
{
    // The QOS is rebuilt in the runtime's own structure rather than cast, so RpcSecurityQos need
    // not share its layout; only these four fields are passed.
    RPC_SECURITY_QOS systemQos = {qos.Version, qos.Capabilities, qos.IdentityTracking, qos.ImpersonationType};
    return Result(::RpcBindingSetAuthInfoExW(ToBinding(binding), nullptr, authnLevel, authnService, nullptr,
                                             authzService, &systemQos));
}

RpcStatus CWin32Rpc::RpcBindingFree(RpcBindingHandle* binding)
{
    return Result(::RpcBindingFree(reinterpret_cast<RPC_BINDING_HANDLE*>(binding)));
}

RpcStatus CWin32Rpc::RpcStringFreeW(wchar_t** string)
{
    return Result(::RpcStringFreeW(AsRpcStringOut(string)));
}

RpcStatus CWin32Rpc::Call(RpcBindingHandle binding, const RpcInterface& rpcInterface, uint32_t opnum,
                          const RpcCallFrame& frame)
{
    // For an operation number it does not know, CallClientStub raises an RPC exception rather than
    // returning a status.
    return CallClientStub(ToBinding(binding), rpcInterface, opnum, frame);
}

RpcStatus CWin32Rpc::RpcImpersonateClient(RpcBindingHandle binding)
{
    // Each successful impersonation must be matched by RpcRevertToSelf on the same thread.
    return Result(::RpcImpersonateClient(ToBinding(binding)));
}

RpcStatus CWin32Rpc::RpcRevertToSelf()
{
    return Result(::RpcRevertToSelf());
}

} // namespace kdx::win32
