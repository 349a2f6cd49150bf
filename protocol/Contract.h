// The control channel's contract in portable terms: the two interfaces (identity, version, procedures by
// opnum, each procedure's signature), the size of the out-strings and the meaning of the statuses. The IDL
// files beside this header say the same to the stub compiler; the Windows builds check at compile time that
// the generated prototypes have the signatures declared here.
//
// ServiceControl is served by the service and called by the tray application (and kdxctl); TrayNotify is
// served by the tray application and called by the service. Every procedure takes the binding handle first.
#pragma once

#include "platform/Rpc.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kdx::protocol
{

// "long" on the wire: 32 bits, signed.
using RpcLong = int32_t;

// Every out-string is the caller's buffer of 256 characters; the callee writes at most 255 and a terminator.
inline constexpr uint32_t kNameChars = 256;

// --- ServiceControl 665ce193-fbdb-416e-8c11-7a558eae5fab v1.0.
inline constexpr Guid kServiceControlUuid = {
    0x665ce193, 0xfbdb, 0x416e, {0x8c, 0x11, 0x7a, 0x55, 0x8e, 0xae, 0x5f, 0xab}};

enum EServiceControlOpnum : uint32_t
{
    kGetStatus = 0,
    kGetStatusEx = 1,
    kRegisterTrayApplication = 2,
    kDisableCloning = 3,
    kEnableCloning = 4,
    kCheckForUpdates = 5,
};

using GetStatusProcedure = RpcStatus(RpcBindingHandle hBinding, RpcLong* Enabled, RpcLong* Cloning,
                                     wchar_t* DockAdapterName, wchar_t* SourceAdapterName);
using GetStatusExProcedure = RpcStatus(RpcBindingHandle hBinding, RpcLong* Enabled, RpcLong* Cloning,
                                       RpcLong* CableUnplugged, wchar_t* DockAdapterName,
                                       wchar_t* SourceAdapterName);
// RegisterTrayApplication (Register), OnUpdateStarted (Result), OnUpdateFinished (ExitCode).
using InLongProcedure = RpcStatus(RpcBindingHandle hBinding, RpcLong value);
// DisableCloning, EnableCloning, CheckForUpdates, OnStateChanged.
using NoArgumentProcedure = RpcStatus(RpcBindingHandle hBinding);

// What the service serves, by opnum.
struct ServiceControlProcedures
{
    GetStatusProcedure* GetStatus;
    GetStatusExProcedure* GetStatusEx;
    InLongProcedure* RegisterTrayApplication;
    NoArgumentProcedure* DisableCloning;
    NoArgumentProcedure* EnableCloning;
    NoArgumentProcedure* CheckForUpdates;
};

// --- TrayNotify 8a044367-f369-4f96-a074-98fa85e66414 v1.0.
inline constexpr Guid kTrayNotifyUuid = {
    0x8a044367, 0xf369, 0x4f96, {0xa0, 0x74, 0x98, 0xfa, 0x85, 0xe6, 0x64, 0x14}};

enum ETrayNotifyOpnum : uint32_t
{
    kOnStateChanged = 0,
    kOnUpdateStarted = 1,
    kOnUpdateFinished = 2,
};

// What the tray application serves, by opnum.
struct TrayNotifyProcedures
{
    NoArgumentProcedure* OnStateChanged;
    InLongProcedure* OnUpdateStarted;
    InLongProcedure* OnUpdateFinished;
};

// The descriptions the runtime carries calls by.
extern const RpcInterface kServiceControl;
extern const RpcInterface kTrayNotify;

// What a serving program hands RpcServerRegisterIf. The procedure table must outlive the server.
RpcServerInterface ServiceControlServer(const ServiceControlProcedures& procedures);
RpcServerInterface TrayNotifyServer(const TrayNotifyProcedures& procedures);

// --- Statuses a caller meets besides 0.
// The service answers a caller that is neither an interactive user, an administrator nor LocalSystem with
// access denied, and does nothing for it.
inline constexpr RpcStatus kStatusAccessDenied = kRpcSAccessDenied;
// No process serves the interface (the endpoint mapper knows none), or the one that did has gone.
inline constexpr RpcStatus kStatusNotServed = kEptSNotRegistered;
inline constexpr RpcStatus kStatusServerGone = kRpcSServerUnavailable;

// --- Frames: a procedure's typed arguments as the runtime carries them, and back.

// How a parameter type travels.
template <class T> struct ParameterOf;
template <> struct ParameterOf<RpcLong>
{
    static constexpr RpcParameter kParameter{ERpcParameter::InLong, 0};
    static RpcLong FromFrame(const RpcArgument& argument) { return *argument.pLong; }
    static void ToFrame(RpcArgument& argument, RpcLong& value) { argument.pLong = &value; }
};
template <> struct ParameterOf<RpcLong*>
{
    static constexpr RpcParameter kParameter{ERpcParameter::OutLong, 0};
    static RpcLong* FromFrame(const RpcArgument& argument) { return argument.pLong; }
    static void ToFrame(RpcArgument& argument, RpcLong* value) { argument.pLong = value; }
};
template <> struct ParameterOf<wchar_t*>
{
    static constexpr RpcParameter kParameter{ERpcParameter::OutString, kNameChars};
    static wchar_t* FromFrame(const RpcArgument& argument) { return argument.pString; }
    static void ToFrame(RpcArgument& argument, wchar_t* value) { argument.pString = value; }
};

// A procedure's description, from its signature.
template <class... P>
constexpr RpcProcedure DescribeProcedure(const wchar_t* name, RpcStatus (*)(RpcBindingHandle, P...))
{
    static_assert(sizeof...(P) <= kRpcMaxParameters);
    return RpcProcedure{name, static_cast<uint32_t>(sizeof...(P)), {ParameterOf<P>::kParameter...}};
}

// Calls a procedure with a frame's arguments.
template <class... P, size_t... I>
RpcStatus InvokeFromFrame(RpcStatus (*procedure)(RpcBindingHandle, P...), RpcBindingHandle binding,
                          const RpcCallFrame& frame, std::index_sequence<I...>)
{
    return procedure(binding, ParameterOf<P>::FromFrame(frame.arguments[I])...);
}
template <class... P>
RpcStatus InvokeFromFrame(RpcStatus (*procedure)(RpcBindingHandle, P...), RpcBindingHandle binding,
                          const RpcCallFrame& frame)
{
    return InvokeFromFrame(procedure, binding, frame, std::index_sequence_for<P...>{});
}

// A frame for a call of a procedure of this signature; in-longs are carried by the address of the caller's
// variable.
template <class T> using FrameArgument = std::conditional_t<std::is_same_v<T, RpcLong>, RpcLong&, T>;
template <class Procedure> struct FrameFor;
template <class... P> struct FrameFor<RpcStatus(RpcBindingHandle, P...)>
{
    static RpcCallFrame Make(FrameArgument<P>... arguments)
    {
        RpcCallFrame frame;
        size_t i = 0;
        (ParameterOf<P>::ToFrame(frame.arguments[i++], arguments), ...);
        return frame;
    }
};

} // namespace kdx::protocol
