// Local RPC: the server steps (protocol sequence, interface, bindings, endpoint mapper, authentication,
// listening), the shutdown steps, the client steps (string binding, binding, authentication), the call
// itself, and impersonation of the caller inside a procedure. Shaped after the runtime's calls of the same
// names.
//
// An interface is described portably (RpcInterface: identity, procedures, parameter kinds) so that both
// platforms carry the same calls: on Windows the generated stubs do the marshalling and the platform maps the
// description to them; on the simulated notebook the runtime copies the parameters by their kinds.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

// RPC statuses the programs test or the platforms report.
inline constexpr RpcStatus kRpcSOk = 0;
inline constexpr RpcStatus kRpcSAccessDenied = 5;
inline constexpr RpcStatus kRpcSOutOfMemory = 14;
inline constexpr RpcStatus kRpcSInvalidArg = 87;
inline constexpr RpcStatus kRpcSInvalidStringBinding = 1700;
inline constexpr RpcStatus kRpcSWrongKindOfBinding = 1701;
inline constexpr RpcStatus kRpcSInvalidBinding = 1702;
inline constexpr RpcStatus kRpcSProtseqNotSupported = 1703;
inline constexpr RpcStatus kRpcSAlreadyRegistered = 1711;
inline constexpr RpcStatus kRpcSAlreadyListening = 1713;
inline constexpr RpcStatus kRpcSNotListening = 1715;
inline constexpr RpcStatus kRpcSUnknownIf = 1717;
inline constexpr RpcStatus kRpcSNoBindings = 1718;
inline constexpr RpcStatus kRpcSServerUnavailable = 1722;
inline constexpr RpcStatus kRpcSServerTooBusy = 1723;
inline constexpr RpcStatus kRpcSNoCallActive = 1725;
inline constexpr RpcStatus kRpcSCallFailed = 1726;
inline constexpr RpcStatus kRpcSProcnumOutOfRange = 1745;
inline constexpr RpcStatus kRpcSCannotSupport = 1764;
inline constexpr RpcStatus kRpcSUnknownAuthnService = 1747;
inline constexpr RpcStatus kEptSNotRegistered = 1753;
inline constexpr RpcStatus kRpcSInvalidBound = 1734;
inline constexpr RpcStatus kRpcXBadStubData = 1783;

// Protocol sequences, listening and authentication.
inline constexpr wchar_t kRpcProtseqLocal[] = L"ncalrpc";
inline constexpr uint32_t kRpcCListenMaxCallsDefault = 1234;
inline constexpr uint32_t kRpcCAuthnNone = 0;
inline constexpr uint32_t kRpcCAuthnWinNT = 10;
inline constexpr uint32_t kRpcCAuthnLevelDefault = 0;
inline constexpr uint32_t kRpcCAuthnLevelNone = 1;
inline constexpr uint32_t kRpcCAuthnLevelCall = 3;
inline constexpr uint32_t kRpcCAuthnLevelPktPrivacy = 6;
inline constexpr uint32_t kRpcCAuthzNone = 0;
inline constexpr uint32_t kRpcCImpLevelDefault = 0;
inline constexpr uint32_t kRpcCImpLevelAnonymous = 1;
inline constexpr uint32_t kRpcCImpLevelIdentify = 2;
inline constexpr uint32_t kRpcCImpLevelImpersonate = 3;
inline constexpr uint32_t kRpcCQosCapabilitiesDefault = 0;
inline constexpr uint32_t kRpcCQosIdentityStatic = 0;
inline constexpr uint32_t kRpcCSecurityQosVersion = 1;

// RPC_SECURITY_QOS.
struct RpcSecurityQos
{
    uint32_t Version = kRpcCSecurityQosVersion;
    uint32_t Capabilities = kRpcCQosCapabilitiesDefault;
    uint32_t IdentityTracking = kRpcCQosIdentityStatic;
    uint32_t ImpersonationType = kRpcCImpLevelDefault;
};

// RPC_BINDING_HANDLE, and the RPC_BINDING_VECTOR* of RpcServerInqBindings (null when none is held).
using RpcBindingHandle = struct RpcBindingTag*;
using RpcBindingVector = struct RpcBindingVectorTag*;

// --- The portable description of an interface.

// How one parameter after the binding handle travels.
enum class ERpcParameter : uint8_t
{
    InLong,    // [in] long
    OutLong,   // [out] long*: a reference pointer the callee fills
    OutString, // [out, string, size_is(capacity)] wchar_t*: the caller's buffer of capacity characters
};

struct RpcParameter
{
    ERpcParameter kind;
    uint32_t capacity = 0; // OutString: characters, terminator included
};

inline constexpr uint32_t kRpcMaxParameters = 8;

struct RpcProcedure
{
    const wchar_t* name;
    uint32_t parameterCount;
    RpcParameter parameters[kRpcMaxParameters];
};

struct RpcInterface
{
    const wchar_t* name;
    Guid uuid;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t procedureCount;
    const RpcProcedure* procedures; // by opnum
};

// One argument of a call: where its value is (InLong, OutLong) or its buffer (OutString).
struct RpcArgument
{
    int32_t* pLong = nullptr;
    wchar_t* pString = nullptr;
};

// The arguments of one call after the binding handle, in the procedure's order.
struct RpcCallFrame
{
    RpcArgument arguments[kRpcMaxParameters];
};

// What a serving program hands RpcServerRegisterIf: the interface, and how a call reaches its procedures.
// dispatch calls procedure opnum of the table `procedures` with the frame's arguments and answers its status.
using RpcDispatchFunction = RpcStatus (*)(const void* procedures, RpcBindingHandle binding, uint32_t opnum,
                                          const RpcCallFrame& frame);
struct RpcServerInterface
{
    const RpcInterface* pInterface;
    RpcDispatchFunction dispatch;
    const void* pProcedures;
};

class IRpc
{
  public:
    virtual ~IRpc() = default;

    // --- Server steps. No security descriptor; the endpoint is dynamic.
    KDX_NODISCARD virtual RpcStatus RpcServerUseProtseqW(const wchar_t* protseq, uint32_t maxCalls) = 0;
    // No manager type UUID, the default entry points.
    KDX_NODISCARD virtual RpcStatus RpcServerRegisterIf(const RpcServerInterface& serverInterface) = 0;
    KDX_NODISCARD virtual RpcStatus RpcServerInqBindings(RpcBindingVector* bindingVector) = 0;
    // No object UUIDs, no annotation.
    KDX_NODISCARD virtual RpcStatus RpcEpRegisterW(const RpcInterface& rpcInterface,
                                                   RpcBindingVector bindingVector) = 0;
    // No server principal name, the default key function, no argument.
    KDX_NODISCARD virtual RpcStatus RpcServerRegisterAuthInfoW(uint32_t authnService) = 0;
    KDX_NODISCARD virtual RpcStatus RpcServerListen(uint32_t minimumCallThreads, uint32_t maxCalls,
                                                    bool dontWait) = 0;

    // --- Shutdown steps. For the own process.
    KDX_NODISCARD virtual RpcStatus RpcMgmtStopServerListening() = 0;
    KDX_NODISCARD virtual RpcStatus RpcMgmtWaitServerListen() = 0;
    KDX_NODISCARD virtual RpcStatus RpcEpUnregister(const RpcInterface& rpcInterface,
                                                    RpcBindingVector bindingVector) = 0;
    // Sets *bindingVector to null.
    KDX_NODISCARD virtual RpcStatus RpcBindingVectorFree(RpcBindingVector* bindingVector) = 0;

    // --- Client steps. No object UUID, no network address, no endpoint, no options.
    KDX_NODISCARD virtual RpcStatus RpcStringBindingComposeW(const wchar_t* protseq,
                                                             wchar_t** stringBinding) = 0;
    KDX_NODISCARD virtual RpcStatus RpcBindingFromStringBindingW(const wchar_t* stringBinding,
                                                                 RpcBindingHandle* binding) = 0;
    // No server principal name, the caller's own identity; the Ex form adds the quality of service (the
    // impersonation level the server may use).
    KDX_NODISCARD virtual RpcStatus RpcBindingSetAuthInfoW(RpcBindingHandle binding, uint32_t authnLevel,
                                                           uint32_t authnService, uint32_t authzService) = 0;
    KDX_NODISCARD virtual RpcStatus RpcBindingSetAuthInfoExW(RpcBindingHandle binding, uint32_t authnLevel,
                                                             uint32_t authnService, uint32_t authzService,
                                                             const RpcSecurityQos& qos) = 0;
    // Both set the handle or string to null.
    KDX_NODISCARD virtual RpcStatus RpcBindingFree(RpcBindingHandle* binding) = 0;
    KDX_NODISCARD virtual RpcStatus RpcStringFreeW(wchar_t** string) = 0;

    // The call itself: procedure opnum of the interface on the binding, with the frame's arguments. Answers
    // the procedure's status. A failure of the call (no endpoint, a server gone, a fault in the stubs) is
    // raised as an exception whose code is the status, as the runtime's stubs raise it: make the call inside
    // the exception guard.
    KDX_NODISCARD virtual RpcStatus Call(RpcBindingHandle binding, const RpcInterface& rpcInterface,
                                         uint32_t opnum, const RpcCallFrame& frame) = 0;

    // --- Inside a procedure: the calling thread takes on the caller's identity, and gives it back. A null
    // binding means the call the thread is serving.
    KDX_NODISCARD virtual RpcStatus RpcImpersonateClient(RpcBindingHandle binding) = 0;
    KDX_NODISCARD virtual RpcStatus RpcRevertToSelf() = 0;
};

} // namespace kdx
