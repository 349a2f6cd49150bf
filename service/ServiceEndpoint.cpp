// The ServiceControl procedures. The runtime calls them on its worker threads without an object: they reach
// the service through g_pService. Each serves only callers that are LocalSystem, administrators or users
// signed in interactively; any other caller gets access denied and nothing is done for it.
#include "service/Service.h"

#include "protocol/CallerCheck.h"

using namespace kdx;
using namespace kdx::protocol;

namespace
{

// A procedure: the caller's check, then the body with the arguments after the binding handle.
template <auto body> struct Served;
template <class... P, RpcStatus (*body)(P...)> struct Served<body>
{
    static RpcStatus Procedure(RpcBindingHandle /*hBinding*/, P... arguments)
    {
        RpcStatus status = CheckCaller(g_pService->m_platform, kServiceControlCallers);
        return status == kRpcSOk ? body(arguments...) : status;
    }
};

RpcStatus GetStatus(RpcLong* enabled, RpcLong* cloning, wchar_t* dockAdapterName, wchar_t* sourceAdapterName)
{
    g_pService->ReadStatus(enabled, cloning, nullptr, dockAdapterName, sourceAdapterName);
    return kRpcSOk;
}

RpcStatus GetStatusEx(RpcLong* enabled, RpcLong* cloning, RpcLong* cableUnplugged, wchar_t* dockAdapterName,
                      wchar_t* sourceAdapterName)
{
    g_pService->ReadStatus(enabled, cloning, cableUnplugged, dockAdapterName, sourceAdapterName);
    return kRpcSOk;
}

RpcStatus RegisterTrayApplication(RpcLong registerValue)
{
    CService& service = *g_pService;
    service.m_bTrayRegistered = static_cast<uint32_t>(registerValue);
    service.LogEvent(registerValue != 0 ? L"Tray Application has been registered."
                                        : L"Tray Application has been unregistered",
                     kLogInformation);
    service.NotifyStateChanged();
    return kRpcSOk;
}

RpcStatus DisableCloning()
{
    g_pService->DisableCloning();
    return kRpcSOk;
}

RpcStatus EnableCloning()
{
    // No engine lock: the main loop runs the arrival procedure, as for a docked adapter.
    CService& service = *g_pService;
    service.m_bEnabled = 1;
    service.RaiseArrival();
    service.LogEvent(L"Cloning enabled.", kLogInformation);
    return kRpcSOk;
}

RpcStatus CheckForUpdates()
{
    return g_pService->Update(0, 0);
}

constexpr ServiceControlProcedures kProcedures = {&Served<&GetStatus>::Procedure,
                                                  &Served<&GetStatusEx>::Procedure,
                                                  &Served<&RegisterTrayApplication>::Procedure,
                                                  &Served<&DisableCloning>::Procedure,
                                                  &Served<&EnableCloning>::Procedure,
                                                  &Served<&CheckForUpdates>::Procedure};

} // namespace

const ServiceControlProcedures& ServiceControlProcedureTable()
{
    return kProcedures;
}
