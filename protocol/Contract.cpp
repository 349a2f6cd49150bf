/*
 * Builds the runtime descriptions of both interfaces and dispatches their calls. Each table gives
 * the name and parameter kinds of every procedure, read from its signature type, in opnum order. A
 * dispatcher casts its opaque table back to the procedure struct and calls the procedure for the
 * opnum with arguments from the frame. ServiceControlServer and TrayNotifyServer pair a
 * description, its dispatcher and the caller's table.
 */
#include "protocol/Contract.h"

#include <iterator>

namespace kdx::protocol
{

namespace
{

// Entries must follow the opnum enum: entry 2 is RegisterTrayApplication, as
// kRegisterTrayApplication is 2. The null pointers only select a signature, so InLongProcedure
// yields one InLong parameter; nothing is called through them.
constexpr RpcProcedure kServiceControlProcedures[] = {
    DescribeProcedure(L"GetStatus", static_cast<GetStatusProcedure*>(nullptr)),
    DescribeProcedure(L"GetStatusEx", static_cast<GetStatusExProcedure*>(nullptr)),
    DescribeProcedure(L"RegisterTrayApplication", static_cast<InLongProcedure*>(nullptr)),
    DescribeProcedure(L"DisableCloning", static_cast<NoArgumentProcedure*>(nullptr)),
    DescribeProcedure(L"EnableCloning", static_cast<NoArgumentProcedure*>(nullptr)),
    DescribeProcedure(L"CheckForUpdates", static_cast<NoArgumentProcedure*>(nullptr)),
};

constexpr RpcProcedure kTrayNotifyProcedures[] = {
    DescribeProcedure(L"OnStateChanged", static_cast<NoArgumentProcedure*>(nullptr)),
    DescribeProcedure(L"OnUpdateStarted", static_cast<InLongProcedure*>(nullptr)),
    DescribeProcedure(L"OnUpdateFinished", static_cast<InLongProcedure*>(nullptr)),
};

RpcStatus DispatchServiceControl(const void* table, RpcBindingHandle binding, uint32_t opnum,
                                 const RpcCallFrame& frame)
{
    // table is the address that ServiceControlServer stored, so it always points at a
    // ServiceControlProcedures.
    const auto& procedures = *static_cast<const ServiceControlProcedures*>(table);
    switch (opnum)
    {
        case kGetStatus:
            return InvokeFromFrame(procedures.GetStatus, binding, frame);
        case kGetStatusEx:
            return InvokeFromFrame(procedures.GetStatusEx, binding, frame);
        case kRegisterTrayApplication:
            return InvokeFromFrame(procedures.RegisterTrayApplication, binding, frame);
        case kDisableCloning:
            return InvokeFromFrame(procedures.DisableCloning, binding, frame);
        case kEnableCloning:
            return InvokeFromFrame(procedures.EnableCloning, binding, frame);
        case kCheckForUpdates:
            return InvokeFromFrame(procedures.CheckForUpdates, binding, frame);
    }
    // An opnum past 5 is refused without reading the table.
    return kRpcSProcnumOutOfRange;
}

RpcStatus DispatchTrayNotify(const void* table, RpcBindingHandle binding, uint32_t opnum,
                             const RpcCallFrame& frame)
{
    const auto& procedures = *static_cast<const TrayNotifyProcedures*>(table);
    switch (opnum)
    {
        case kOnStateChanged:
            return InvokeFromFrame(procedures.OnStateChanged, binding, frame);
        case kOnUpdateStarted:
            return InvokeFromFrame(procedures.OnUpdateStarted, binding, frame);
        case kOnUpdateFinished:
            return InvokeFromFrame(procedures.OnUpdateFinished, binding, frame);
    }
    return kRpcSProcnumOutOfRange;
}

} // namespace

// Version 1.0. The procedure count comes from the array, so it follows any entry added there.
const RpcInterface kServiceControl = {
    L"ServiceControl",        kServiceControlUuid, 1, 0, std::size(kServiceControlProcedures),
    kServiceControlProcedures};
const RpcInterface kTrayNotify = {
    L"TrayNotify", kTrayNotifyUuid, 1, 0, std::size(kTrayNotifyProcedures), kTrayNotifyProcedures};

RpcServerInterface ServiceControlServer(const ServiceControlProcedures& procedures)
{
    // Only the address of procedures is kept, and the dispatcher reads through it on each call.
    return RpcServerInterface{&kServiceControl, &DispatchServiceControl, &procedures};
}

RpcServerInterface TrayNotifyServer(const TrayNotifyProcedures& procedures)
{
    return RpcServerInterface{&kTrayNotify, &DispatchTrayNotify, &procedures};
}

} // namespace kdx::protocol
