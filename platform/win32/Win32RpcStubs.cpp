// The stubs widl generates from protocol/ServiceControl.idl and protocol/TrayNotify.idl, joined to the
// portable contract: the server stubs call the functions below, which hand each call to the portable
// procedures that the serving program registered; a portable call goes to its client stub. Client stubs are
// named Call..., the functions the server stubs call Serve..., so that one program may serve an interface and
// call it.
//
// The generated prototypes are checked at compile time against the contract's portable signatures: the same
// number of parameters, each of the same kind and size.
#include "platform/win32/Win32RpcStubs.h"

#include "protocol/Contract.h"

#include "ServiceControl.h"
#include "TrayNotify.h"

#include <tuple>
#include <type_traits>
#include <utility>

using namespace kdx;
using namespace kdx::protocol;

namespace
{

// --- The check: a generated prototype against a portable signature.

template <class Generated, class Portable> struct SameOnTheWire : std::false_type
{
};
// An exact type match always counts as the same on the wire; the specializations below accept the
// few pairs that differ only in name.
template <class T> struct SameOnTheWire<T, T> : std::true_type
{
};
// long, and the runtime's status: 32-bit integers of the same signedness.
template <class G, class P>
constexpr bool kSameInteger = std::is_integral_v<G>&& std::is_integral_v<P> &&
                              sizeof(G) == sizeof(P) && std::is_signed_v<G> == std::is_signed_v<P>;
// LONG against RpcLong, and below their pointers, pass the integer test; the pointer is only
// accepted when the pointed-to types pass it.
template <> struct SameOnTheWire<LONG, RpcLong> : std::bool_constant<kSameInteger<LONG, RpcLong>>
{
};
template <> struct SameOnTheWire<LONG*, RpcLong*> : std::bool_constant<kSameInteger<LONG, RpcLong>>
{
};
template <>
struct SameOnTheWire<error_status_t, RpcStatus> : std::bool_constant<kSameInteger<error_status_t, RpcStatus>>
{
};
// For the binding handle only the sizes are compared; Serve converts it with reinterpret_cast.
template <>
struct SameOnTheWire<handle_t, RpcBindingHandle>
    : std::bool_constant<sizeof(handle_t) == sizeof(RpcBindingHandle)>
{
};
// Function types match when their parameter counts are equal, their return types match and each
// parameter pair matches in order. So a generated error_status_t(handle_t, LONG) matches a
// portable RpcStatus(RpcBindingHandle, RpcLong) through the specializations above.
template <class GR, class... G, class PR, class... P>
struct SameOnTheWire<GR(G...), PR(P...)>
    : std::bool_constant<sizeof...(G) == sizeof...(P) && SameOnTheWire<GR, PR>::value &&
                         std::conjunction_v<SameOnTheWire<G, P>...>>
{
};

// Each operation is checked twice, once for its client stub and once for its server function, so a
// mismatch between the IDL and the contract stops the build.
#define KDX_CHECK_PROTOTYPES(name, portable)                                                                 \
    static_assert(SameOnTheWire<decltype(Call##name), portable>::value,                                      \
                  "the client stub of " #name " differs from the contract");                                 \
    static_assert(SameOnTheWire<decltype(Serve##name), portable>::value,                                     \
                  "the server prototype of " #name " differs from the contract")

KDX_CHECK_PROTOTYPES(GetStatus, GetStatusProcedure);
KDX_CHECK_PROTOTYPES(GetStatusEx, GetStatusExProcedure);
// Every operation taking a single LONG shares InLongProcedure, and each operation with no argument
// shares NoArgumentProcedure.
KDX_CHECK_PROTOTYPES(RegisterTrayApplication, InLongProcedure);
KDX_CHECK_PROTOTYPES(DisableCloning, NoArgumentProcedure);
KDX_CHECK_PROTOTYPES(EnableCloning, NoArgumentProcedure);
KDX_CHECK_PROTOTYPES(CheckForUpdates, NoArgumentProcedure);
KDX_CHECK_PROTOTYPES(OnStateChanged, NoArgumentProcedure);
KDX_CHECK_PROTOTYPES(OnUpdateStarted, InLongProcedure);
KDX_CHECK_PROTOTYPES(OnUpdateFinished, InLongProcedure);
#undef KDX_CHECK_PROTOTYPES

// --- Arguments between the stubs' types and the frame's. long and RpcLong are different types of the same
// size: values are copied, never reached through a pointer of the other type.

template <class T> struct StubArgument;
// An in-value is copied out of the frame before the call, and nothing is written back.
template <> struct StubArgument<LONG>
{
    LONG m_value;
    // Reads through argument.pLong, so the frame must hold a valid pointer for every in LONG.
    static StubArgument FromFrame(const RpcArgument& argument) { return {*argument.pLong}; }
    LONG Pass() { return m_value; }
    void ToFrame(const RpcArgument& /*argument*/) const {}
};
// An out-value: the stub writes into m_value, which starts at 0, and ToFrame copies it to the
// frame's RpcLong after the call.
template <> struct StubArgument<LONG*>
{
    LONG m_value;
    static StubArgument FromFrame(const RpcArgument& /*argument*/) { return {0}; }
    LONG* Pass() { return &m_value; }
    void ToFrame(const RpcArgument& argument) const { *argument.pLong = m_value; }
};
// A string travels as the caller's own pointer in both directions; the stub reads or fills that
// buffer directly.
template <> struct StubArgument<wchar_t*>
{
    wchar_t* m_pString;
    static StubArgument FromFrame(const RpcArgument& argument) { return {argument.pString}; }
    wchar_t* Pass() { return m_pString; }
    void ToFrame(const RpcArgument& /*argument*/) const {}
};

// A portable call through a client stub.
template <class... P, size_t... I>
RpcStatus CallStub(error_status_t (*stub)(handle_t, P...), RPC_BINDING_HANDLE binding,
                   const RpcCallFrame& frame, std::index_sequence<I...>)
{
    std::tuple<StubArgument<P>...> arguments{StubArgument<P>::FromFrame(frame.arguments[I])...};
    RpcStatus status = stub(binding, std::get<I>(arguments).Pass()...);
    (std::get<I>(arguments).ToFrame(frame.arguments[I]), ...);
    return status;
}
template <class... P>
RpcStatus CallStub(error_status_t (*stub)(handle_t, P...), RPC_BINDING_HANDLE binding,
                   const RpcCallFrame& frame)
{
    // The index sequence comes from the stub's parameters after the binding, so frame.arguments
    // needs at least that many entries.
    return CallStub(stub, binding, frame, std::index_sequence_for<P...>{});
}

// A server stub's call, handed to the registered procedures.
template <class T> struct FrameSlot;
// Server-side counterpart of StubArgument: an in LONG is copied into an RpcLong that the frame
// points at, so the procedures never touch the stub's own LONG.
template <> struct FrameSlot<LONG>
{
    RpcLong m_value;
    explicit FrameSlot(LONG value) : m_value(value) {}
    void Into(RpcArgument& argument) { argument.pLong = &m_value; }
    void Back(LONG /*value*/) const {}
};
// An out LONG gets a frame slot starting at 0, and Back copies whatever the procedure left there
// into the stub's out pointer.
template <> struct FrameSlot<LONG*>
{
    RpcLong m_value = 0;
    explicit FrameSlot(LONG* /*out*/) {}
    void Into(RpcArgument& argument) { argument.pLong = &m_value; }
    void Back(LONG* out) const { *out = m_value; }
};
// The stub's string buffer goes to the frame unchanged, so a procedure writes its reply directly
// into the stub's memory.
template <> struct FrameSlot<wchar_t*>
{
    wchar_t* m_pString;
    explicit FrameSlot(wchar_t* buffer) : m_pString(buffer) {}
    void Into(RpcArgument& argument) { argument.pString = m_pString; }
    void Back(wchar_t* /*buffer*/) const {}
};

// The procedures each interface's server stubs call; set when the interface is registered.
const RpcServerInterface* g_pServiceControlServer = nullptr;
// Both pointers stay null until ServeInterface registers their interface, and Serve refuses calls
// that arrive before then.
const RpcServerInterface* g_pTrayNotifyServer = nullptr;
// ServeInterface copies the registered RpcServerInterface here, so the caller's object need not
// outlive the registration; the procedures it points to still must.
RpcServerInterface g_serviceControlServer{};
RpcServerInterface g_trayNotifyServer{};

template <class... P, size_t... I>
error_status_t Serve(const RpcServerInterface* server, uint32_t opnum, handle_t binding,
                     std::index_sequence<I...>, P... arguments)
{
    // A refused call leaves the out-arguments untouched.
    if (server == nullptr)
    {
        return kRpcSUnknownIf;
    }
    // One slot per stub argument, each built from the argument in the same position.
    std::tuple<FrameSlot<P>...> slots{FrameSlot<P>(arguments)...};
    RpcCallFrame frame;
    (std::get<I>(slots).Into(frame.arguments[I]), ...);
    // dispatch gets the registered procedure table, the binding and opnum, and its status becomes
    // the stub's return value. The fold after it copies out-values back into the stub's pointers
    // whatever that status is.
    RpcStatus status =
        server->dispatch(server->pProcedures, reinterpret_cast<RpcBindingHandle>(binding), opnum, frame);
    (std::get<I>(slots).Back(arguments), ...);
    return status;
}
template <class... P>
error_status_t Serve(const RpcServerInterface* server, uint32_t opnum, handle_t binding, P... arguments)
{
    // For example, ServeOnUpdateFinished(h, 3) gives P = LONG and I = 0, so slot 0 holds RpcLong 3
    // and frame.arguments[0].pLong points at it.
    return Serve(server, opnum, binding, std::index_sequence_for<P...>{}, arguments...);
}

} // namespace

// --- What the server stubs call.

extern "C"
{

    // Enabled and Cloning are out-values filled by the procedure, and the two names are string
    // buffers passed through unchanged.
    error_status_t __cdecl ServeGetStatus(handle_t hBinding, LONG* Enabled, LONG* Cloning,
                                          wchar_t* DockAdapterName, wchar_t* SourceAdapterName)
    {
        return Serve(g_pServiceControlServer, kGetStatus, hBinding, Enabled, Cloning, DockAdapterName,
                     SourceAdapterName);
    }

    // Like ServeGetStatus with CableUnplugged as a third out-value, so it is frame.arguments[2]
    // and the two strings are arguments 3 and 4.
    error_status_t __cdecl ServeGetStatusEx(handle_t hBinding, LONG* Enabled, LONG* Cloning,
                                            LONG* CableUnplugged, wchar_t* DockAdapterName,
                                            wchar_t* SourceAdapterName)
    {
        return Serve(g_pServiceControlServer, kGetStatusEx, hBinding, Enabled, Cloning, CableUnplugged,
                     DockAdapterName, SourceAdapterName);
    }

    error_status_t __cdecl ServeRegisterTrayApplication(handle_t hBinding, LONG Register)
    {
        return Serve(g_pServiceControlServer, kRegisterTrayApplication, hBinding, Register);
    }

    error_status_t __cdecl ServeDisableCloning(handle_t hBinding)
    {
        return Serve(g_pServiceControlServer, kDisableCloning, hBinding);
    }

    error_status_t __cdecl ServeEnableCloning(handle_t hBinding)
    {
        return Serve(g_pServiceControlServer, kEnableCloning, hBinding);
    }

    error_status_t __cdecl ServeCheckForUpdates(handle_t hBinding)
    {
        return Serve(g_pServiceControlServer, kCheckForUpdates, hBinding);
    }

    // The calls from here to ServeOnUpdateFinished belong to TrayNotify and go to its registered
    // procedures instead of ServiceControl's.
    error_status_t __cdecl ServeOnStateChanged(handle_t hBinding)
    {
        return Serve(g_pTrayNotifyServer, kOnStateChanged, hBinding);
    }

    error_status_t __cdecl ServeOnUpdateStarted(handle_t hBinding, LONG Result)
    {
        return Serve(g_pTrayNotifyServer, kOnUpdateStarted, hBinding, Result);
    }

    error_status_t __cdecl ServeOnUpdateFinished(handle_t hBinding, LONG ExitCode)
    {
        return Serve(g_pTrayNotifyServer, kOnUpdateFinished, hBinding, ExitCode);
    }

    // The stubs' memory: the process heap, raising an exception when it is exhausted rather than answering
    // null.
    void* __RPC_USER MIDL_user_allocate(size_t size)
    {
        return ::HeapAlloc(::GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS, size);
    }

    // Frees only memory that MIDL_user_allocate returned, since both use the process heap.
    void __RPC_USER MIDL_user_free(void* memory)
    {
        ::HeapFree(::GetProcessHeap(), 0, memory);
    }

} // extern "C"

namespace kdx::win32
{

// Picks the generated server specification by uuid alone; any other uuid gives null, which the
// callers in CWin32Rpc turn into kRpcSUnknownIf.
RPC_IF_HANDLE ServerInterfaceSpec(const RpcInterface& rpcInterface)
{
    if (rpcInterface.uuid == kServiceControlUuid)
    {
        return ServeServiceControl_v1_0_s_ifspec;
    }
    if (rpcInterface.uuid == kTrayNotifyUuid)
    {
        return ServeTrayNotify_v1_0_s_ifspec;
    }
    return nullptr;
}

RPC_IF_HANDLE ServeInterface(const RpcServerInterface& serverInterface)
{
    // pInterface is dereferenced without a check, so it must not be null.
    const Guid& uuid = serverInterface.pInterface->uuid;
    if (uuid == kServiceControlUuid)
    {
        // Copying the interface and then pointing at the copy replaces any earlier registration of
        // the same interface.
        g_serviceControlServer = serverInterface;
        g_pServiceControlServer = &g_serviceControlServer;
    }
    else if (uuid == kTrayNotifyUuid)
    {
        g_trayNotifyServer = serverInterface;
        g_pTrayNotifyServer = &g_trayNotifyServer;
    }
    // An unknown uuid stores nothing and yields null.
    return ServerInterfaceSpec(*serverInterface.pInterface);
}

RpcStatus CallClientStub(RPC_BINDING_HANDLE binding, const RpcInterface& rpcInterface, uint32_t opnum,
                         const RpcCallFrame& frame)
{
    // The client stub is chosen by interface uuid and operation number; each CallStub
    // instantiation unpacks frame according to that stub's own parameters.
    if (rpcInterface.uuid == kServiceControlUuid)
    {
        switch (opnum)
        {
            case kGetStatus:
                return CallStub(&CallGetStatus, binding, frame);
            case kGetStatusEx:
                return CallStub(&CallGetStatusEx, binding, frame);
            case kRegisterTrayApplication:
                return CallStub(&CallRegisterTrayApplication, binding, frame);
            case kDisableCloning:
                return CallStub(&CallDisableCloning, binding, frame);
            case kEnableCloning:
                return CallStub(&CallEnableCloning, binding, frame);
            case kCheckForUpdates:
                return CallStub(&CallCheckForUpdates, binding, frame);
        }
    }
    else if (rpcInterface.uuid == kTrayNotifyUuid)
    {
        switch (opnum)
        {
            case kOnStateChanged:
                return CallStub(&CallOnStateChanged, binding, frame);
            case kOnUpdateStarted:
                return CallStub(&CallOnUpdateStarted, binding, frame);
            case kOnUpdateFinished:
                return CallStub(&CallOnUpdateFinished, binding, frame);
        }
    }
    ::RpcRaiseException(static_cast<RPC_STATUS>(kRpcSProcnumOutOfRange));
    // An unknown interface or opnum raises kRpcSProcnumOutOfRange as an RPC exception, which does
    // not return, so the caller sees the exception rather than this status.
    return kRpcSProcnumOutOfRange;
}

} // namespace kdx::win32
