// The service's side of the control channel: its ServiceControl server, started and stopped with reports of
// every failing step; its calls to a registered tray application; the cloned flag, which changes in one place
// so that every change is offered to the tray application; and the status the procedures answer.
#include "service/Service.h"

#include "platform/Text.h"
#include "protocol/RpcClient.h"
#include "protocol/RpcServer.h"
#include "service/engine/Adapter.h"

using namespace kdx;
using namespace kdx::protocol;

namespace
{

// Indexed by step - 1.
constexpr const wchar_t* kStartStepTexts[] = {
    L"RpcServerUseProtseq() failed with error 0x%08X",
    L"RpcServerRegisterIf() failed with error 0x%08X",
    L"RpcServerInqBindings() failed with error 0x%08X",
    L"RpcEpRegister() failed with error 0x%08X",
    L"RpcServerRegisterAuthInfo() failed with error 0x%08X",
    L"RpcServerListen() failed with error 0x%08X",
};
constexpr const wchar_t* kStopStepTexts[] = {
    L"RpcMgmtStopServerListening() failed with error 0x%08X",
    L"RpcMgmtWaitServerListen() failed with error 0x%08X",
    L"RpcEpUnregister() failed with error 0x%08X",
    L"RpcBindingVectorFree() failed with error 0x%08X",
};

// Whatever serves TrayNotify may learn who calls, but can never act as the service (LocalSystem).
constexpr RpcSecurityQos kIdentifyOnly = {kRpcCSecurityQosVersion, kRpcCQosCapabilitiesDefault,
                                          kRpcCQosIdentityStatic, kRpcCImpLevelIdentify};

void CopyName(wchar_t* buffer, const CAdapter* adapter)
{
    // A name of 256 characters or more is cut to 255 and terminated; an unknown one stays empty.
    CopyBounded(buffer, kMessageSize, adapter != nullptr && adapter->m_name ? adapter->m_name->c_str() : L"");
}

} // namespace

bool CService::StartRpcServer()
{
    return StartServer(m_platform.Rpc(), ServiceControlServer(ServiceControlProcedureTable()),
                       &m_pBindingVector, &m_rpcServerStatus,
                       [this](EServerStep step, RpcStatus status)
                       {
                           if (step == EServerStep::Listen && status == kRpcSOk)
                           {
                               LogEvent(L"Rpc Server started.", kLogInformation);
                           }
                           else if (status != kRpcSOk)
                           {
                               LogEventFormat(kLogError, kStartStepTexts[static_cast<uint32_t>(step) - 1],
                                              status);
                           }
                       });
}

bool CService::StopRpcServer()
{
    bool stopped =
        StopServer(m_platform.Rpc(), kServiceControl, &m_pBindingVector, &m_rpcServerStatus,
                   [this](EShutdownStep step, RpcStatus status)
                   {
                       if (status != kRpcSOk)
                       {
                           LogEventFormat(kLogError, kStopStepTexts[static_cast<uint32_t>(step) - 1], status);
                       }
                   });
    LogEvent(L"Rpc Server terminated.", kLogInformation);
    return stopped;
}

bool CService::NotifyStateChanged()
{
    if (m_bTrayRegistered == 0)
    {
        return false;
    }
    CRpcClient client(m_platform, &kIdentifyOnly);
    m_rpcClientStatus = CTrayNotifyClient(client).OnStateChanged();
    return m_rpcClientStatus == kRpcSOk;
}

void CService::NotifyUpdateStarted(uint32_t result)
{
    if (m_bTrayRegistered == 0)
    {
        return;
    }
    CRpcClient client(m_platform, &kIdentifyOnly);
    m_rpcClientStatus = CTrayNotifyClient(client).OnUpdateStarted(static_cast<RpcLong>(result));
}

void CService::NotifyUpdateFinished(uint32_t exitCode)
{
    if (m_bTrayRegistered == 0)
    {
        return;
    }
    CRpcClient client(m_platform, &kIdentifyOnly);
    m_rpcClientStatus = CTrayNotifyClient(client).OnUpdateFinished(static_cast<RpcLong>(exitCode));
}

uint32_t CService::SetCloned(uint32_t cloned)
{
    // The names first: a reader that sees the clone sees its names.
    if (cloned != 0)
    {
        PublishAdapterNames();
    }
    uint32_t previous = m_bCloned.exchange(cloned);
    if (previous != cloned)
    {
        NotifyStateChanged();
    }
    return cloned;
}

void CService::PublishAdapterNames()
{
    // The engine lock is held: the adapter records stay while they are read.
    CCriticalSectionLock names(m_platform.Kernel(), m_namesLock);
    CopyName(m_szDockAdapterName, m_pDestinationAdapter.get());
    CopyName(m_szSourceAdapterName, m_pSourceAdapter.get());
}

void CService::ReadStatus(int32_t* enabled, int32_t* cloning, int32_t* cableUnplugged,
                          wchar_t* dockAdapterName, wchar_t* sourceAdapterName)
{
    // The flags as they are now; the names as published for the clone the flag shows.
    uint32_t enabledNow = m_bEnabled;
    uint32_t clonedNow = m_bCloned;
    uint32_t waitingNow = m_bWaitingForMedia;
    dockAdapterName[0] = L'\0';
    sourceAdapterName[0] = L'\0';
    if (enabledNow != 0 && clonedNow != 0)
    {
        CCriticalSectionLock names(m_platform.Kernel(), m_namesLock);
        CopyBounded(dockAdapterName, kMessageSize, m_szDockAdapterName);
        CopyBounded(sourceAdapterName, kMessageSize, m_szSourceAdapterName);
    }
    *enabled = static_cast<int32_t>(enabledNow);
    *cloning = static_cast<int32_t>(clonedNow);
    if (cableUnplugged != nullptr)
    {
        *cableUnplugged = static_cast<int32_t>(waitingNow);
    }
}
