// The arrival procedure: find the dock adapter and, with its cable in, clone the source's MAC address onto
// it.
#include "service/Service.h"

#include "service/engine/Adapter.h"

using namespace kdx;

namespace
{
// A media-disconnected reading is believed only when a second look this much later says the same: a cable
// pulled for a moment, or a link that is still coming up, does not count.
constexpr uint32_t kCableRecheckMs = 5000;

// Sets the reloading flag for the time of a restart of the dock adapter, also when the restart ends by an
// exception, so that device and media events are never dropped for good.
class CReloadingScope
{
  public:
    explicit CReloadingScope(std::atomic<uint32_t>& flag) : m_flag(flag) { m_flag = 1; }
    ~CReloadingScope() { m_flag = 0; }
    CReloadingScope(const CReloadingScope&) = delete;
    CReloadingScope& operator=(const CReloadingScope&) = delete;

  private:
    std::atomic<uint32_t>& m_flag;
};
} // namespace

bool CService::ReloadDock(CAdapter& dock)
{
    CReloadingScope reloading(m_bReloading);
    return dock.Reload();
}

// One look at the cable, keeping the name the messages and the media queries use when the look fails.
bool CService::IsDockCableOutNow(CAdapter& dock)
{
    std::optional<std::wstring> name = dock.m_name;
    dock.Refresh();
    if (!dock.m_name)
    {
        dock.m_name = std::move(name);
    }
    return dock.m_connectionStatus == kConnectionMediaDisconnected;
}

bool CService::IsDockCableOut()
{
    if (m_pDestinationAdapter->m_connectionStatus != kConnectionMediaDisconnected)
    {
        return false;
    }
    m_platform.Kernel().Sleep(kCableRecheckMs);
    m_pDestinationAdapter->Refresh();
    return m_pDestinationAdapter->m_connectionStatus == kConnectionMediaDisconnected;
}

void CService::OnDeviceArrival()
{
    CCriticalSectionLock lock(m_platform.Kernel(), m_lock);

    if (m_bEnabled != 0)
    {
        if (m_bCloned != 0)
        {
            // Someone enabled the source, whether the service or the user had disabled it: the user wants it
            // on the network, and two adapters may not carry one address, so cloning stops.
            if (m_pSourceAdapter && m_pSourceAdapter->IsEnabled())
            {
                DisableCloning();
            }
        }
        else
        {
            if (m_pDestinationAdapter)
            {
                m_pDestinationAdapter->Refresh();
            }
            else
            {
                m_pDestinationAdapter = CAdapter::FindDockAdapter(m_platform);
            }
            if (m_pDestinationAdapter)
            {
                LogEventFormat(kLogInformation, L"Adapter \"%ls\" has been arrived.",
                               m_pDestinationAdapter->Name());
                if (IsDockCableOut())
                {
                    m_bWaitingForMedia = 1;
                    SubscribeMediaEvent(kMediaConnectSink);
                }
                else
                {
                    Clone();
                }
            }
        }
    }

    NotifyStateChanged();
    ConsumeArrival();
}

void CService::Clone()
{
    m_bWaitingForMedia = 0;
    CancelMediaSink();

    // A dock still carrying an address from an earlier attempt or run gives it back first: while it does, no
    // source may come on the network, not even for the moment a candidate's address is read.
    if (ReleaseClonedAdapter() != kErrorSuccess)
    {
        return;
    }
    if (m_pSourceAdapter)
    {
        // The source of an earlier attempt: give it back as it was before choosing again.
        if (m_pSourceAdapter->m_disabledByService != 0 && m_pSourceAdapter->Enable())
        {
            DeleteDisabledAdapter();
        }
        m_pSourceAdapter.reset();
    }

    SelectSourceAdapter();
    if (!m_pSourceAdapter)
    {
        LogEvent(L"Did not find suitable source adapter for cloning, exiting!", kLogWarning);
        return;
    }
    CAdapter& source = *m_pSourceAdapter;
    CAdapter& destination = *m_pDestinationAdapter;
    LogEventFormat(kLogInformation, L"Will use adapter \"%ls\" as source for cloning.", source.Name());

    // The source goes off the network first, and is recorded, so that no state of this procedure can leave
    // two adapters with one address, and a later run can give the source back.
    // A state that cannot be read is no state: the clone does not go on.
    bool enabled = false;
    if (!source.ReadEnabled(&enabled))
    {
        LogEventFormat(kLogError, L"Error 0x%08X disabling adapter \"%ls\"!", m_platform.Kernel().GetLastError(),
                       source.Name());
        return;
    }
    if (enabled)
    {
        if (!DisableSource(source))
        {
            return;
        }
        LogEventFormat(kLogInformation, L"Network adapter \"%ls\" has been disabled.", source.Name());
    }
    else
    {
        LogEventFormat(kLogInformation, L"Source adapter \"%ls\" already administratively disabled.",
                       source.Name());
    }

    // The dock is recorded before its address is written, for the same reason as the source: a later run
    // removes the address of a clone this run could not undo.
    if (!SetRegistryString(kClonedAdapter, destination.m_instanceId.c_str()))
    {
        return;
    }
    const wchar_t* address = source.m_networkAddress ? source.m_networkAddress->c_str() : L"";
    if (!destination.SetNetworkAddress(address))
    {
        DeleteRegistryValue(kClonedAdapter); // nothing was written
        LogEventFormat(kLogError, L"Error 0x%08X setting adapter \"%ls\" MAC Address!",
                       destination.m_lastError, destination.Name());
        return;
    }
    if (!ReloadDock(destination))
    {
        LogEventFormat(kLogError, L"Error 0x%08X reloading adapter \"%ls\"!", destination.m_lastError,
                       destination.Name());
        return;
    }
    SetCloned(1);
    SubscribeMediaEvent(kMediaDisconnectSink);

    // The device and media events of the restart's five seconds were dropped: a dock undocked or a cable
    // pulled meanwhile is found by looking again, and gets the removal procedure instead of a success report.
    // What happens from here on, the subscription and the device events tell.
    if (!destination.IsPresent() || IsDockCableOutNow(destination))
    {
        RaiseRemoval();
        return;
    }
    LogEventFormat(kLogInformation,
                   L"MAC Address of adapter \"%ls\" has been replaced by MAC Address of \"%ls\".",
                   destination.Name(), source.Name());
}

// Disables the source, recorded first, so that the record covers it whenever it is disabled, also after a
// crash at any moment. Without its record the source is not disabled; a failed disable takes the record back
// to what it was, which may name an adapter an earlier run left disabled.
bool CService::DisableSource(CAdapter& source)
{
    wchar_t previous[kInstanceIdSize];
    bool hadPrevious = GetRegistryString(previous, sizeof(previous));
    if (!SetRegistryString(source.m_instanceId.c_str()))
    {
        return false;
    }
    bool disabled = source.Disable();
    source.m_disabledByService = disabled ? 1 : 0;
    if (!disabled)
    {
        if (hadPrevious)
        {
            SetRegistryString(previous);
        }
        else
        {
            DeleteDisabledAdapter();
        }
        LogEventFormat(kLogError, L"Error 0x%08X disabling adapter \"%ls\"!", source.m_lastError,
                       source.Name());
    }
    return disabled;
}
