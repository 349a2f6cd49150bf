// Giving back what a clone left once it is no longer in force, also one of an earlier run that ended without
// its unclone: first the dock adapter's address, then the source the service disabled. The source never
// returns to the network while a dock still carries its address.
#include "service/Service.h"

#include "platform/Text.h"
#include "service/engine/Adapter.h"

using namespace kdx;

Win32Error CService::ReleaseClonedAdapter()
{
    wchar_t instanceId[kInstanceIdSize];
    Win32Error error = GetRegistryString(kClonedAdapter, instanceId, sizeof(instanceId));
    if (error == kErrorFileNotFound)
    {
        return kErrorSuccess; // no dock carries an address the service wrote
    }
    if (error != kErrorSuccess)
    {
        return error; // unknown: as if a dock did
    }
    std::unique_ptr<CAdapter> pRemembered;
    CAdapter* pDock = m_pDestinationAdapter.get();
    if (pDock == nullptr || !EqualsIgnoreCase(pDock->m_instanceId.c_str(), instanceId))
    {
        pRemembered = CAdapter::ById(m_platform, instanceId);
        pDock = pRemembered.get();
    }

    // An address removed already (the run ended between the removal and the restart) may still be in use by
    // a driver that has not restarted since: the dock restarts in either case.
    error = pDock->ResetNetworkAddress();
    if (error != kErrorSuccess && error != kErrorFileNotFound)
    {
        return error;
    }
    if (!ReloadDock(*pDock) && pDock->IsRunning())
    {
        return pDock->m_lastError != kErrorSuccess ? pDock->m_lastError : kErrorGenFailure;
    }
    DeleteRegistryValue(kClonedAdapter);
    return kErrorSuccess;
}

void CService::RestoreDisabledAdapter()
{
    if (ReleaseClonedAdapter() != kErrorSuccess)
    {
        return; // the source stays disabled and recorded; the next tick tries again
    }
    wchar_t instanceId[kInstanceIdSize];
    if (!GetRegistryString(instanceId, sizeof(instanceId)))
    {
        return;
    }
    std::unique_ptr<CAdapter> pAdapter = CAdapter::ById(m_platform, instanceId);
    if (!pAdapter->IsEnabled())
    {
        pAdapter->Enable();
    }
    if (pAdapter->IsEnabled())
    {
        DeleteDisabledAdapter();
    }
}
