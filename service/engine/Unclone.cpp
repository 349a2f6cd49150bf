// Undoing a clone: the removal procedure (dock adapter gone or cable pulled), the unclone itself, and cloning
// switched off.
#include "service/Service.h"

#include "platform/Text.h"
#include "service/engine/Adapter.h"

using namespace kdx;

// Works under m_lock. With a clone in force, the dock is checked for presence and cable. Without
// one, a dock that has gone is forgotten without an unclone. In every case the state is announced
// and the removal signal consumed.
void CService::OnDeviceRemoveComplete()
{
    CCriticalSectionLock lock(m_platform.Kernel(), m_lock);

    if (m_bCloned != 0 && m_pDestinationAdapter)
    {
        uint32_t code = 0;
        // When the lambda does not complete, code holds the exception code that is logged below.
        bool completed = RunGuarded(
            m_platform.Guard(),
            [this]()
            {
                if (m_pDestinationAdapter->IsPresent())
                {
                    // Still there: the cable may have been pulled.
                    m_pDestinationAdapter->Refresh();
                    if (!IsDockCableOut())
                    {
                        // A cable still in means a false alarm: the clone stays in force and
                        // nothing is unsubscribed.
                        return;
                    }
                    m_bWaitingForMedia = 1;
                    FormatBounded(m_szRemoveText, kMessageSize,
                                  L"Network cable has been disconnected from \"%ls\".",
                                  m_pDestinationAdapter->Name());
                    LogEvent(m_szRemoveText, kLogInformation);
                    Unclone();
                    SetCloned(0);
                    // With m_bCloned at 0, a cable plugged back in raises arrival, and
                    // OnDeviceArrival clones again. If Unclone found the dock gone and dropped it,
                    // this subscription returns without doing anything.
                    SubscribeMediaEvent(kMediaConnectSink);
                }
                else
                {
                    // The dock itself has gone, so there is no cable to wait for: undo the clone
                    // and drop the adapter.
                    ForgetRemovedDock(true);
                }
            },
            &code);
        if (!completed)
        {
            FormatBounded(m_szRemoveText, kMessageSize,
                          L"CService::OnDeviceRemoveComplete() - got exception with code 0x%08X.", code);
            LogEvent(m_szRemoveText, kLogError);
        }
    }
    else if (m_bCloned == 0 && m_pDestinationAdapter && !m_pDestinationAdapter->IsPresent())
    {
        // The dock went away before any clone, for example while waiting for a cable.
        ForgetRemovedDock(false);
    }

    NotifyStateChanged();
    ConsumeRemoval();
}

// The dock adapter has gone: undo a clone in force and forget the adapter.
void CService::ForgetRemovedDock(bool cloned)
{
    // Needs m_pDestinationAdapter set: its name is read here and Unclone works on it. The media
    // subscription is cancelled first, so events from the old sink reach no one.
    FormatBounded(m_szRemoveText, kMessageSize, L"Adapter \"%ls\" has been removed.",
                  m_pDestinationAdapter->Name());
    LogEvent(m_szRemoveText, kLogInformation);
    CancelMediaSink();
    if (cloned)
    {
        Unclone();
        SetCloned(0);
    }
    m_pDestinationAdapter.reset();
    m_bWaitingForMedia = 0;
}

void CService::Unclone()
{
    LogEvent(L"Entering CService::Unclone()", kLogInformation);

    if (!m_pDestinationAdapter)
    {
        LogEvent(L"CService::Unclone() called and Destination Adapter IS NULL!", kLogWarning);
    }
    else
    {
        uint32_t code = 0;
        bool completed = RunGuarded(
            m_platform.Guard(),
            [this]()
            {
                // The dock adapter gives the address back before the source returns to the network.
                CAdapter& destination = *m_pDestinationAdapter;
                // When the reset fails, the kClonedAdapter record stays. ReleaseClonedAdapter
                // below then tries the reset again before the source may return.
                Win32Error error = destination.ResetNetworkAddress();
                if (error != kErrorSuccess)
                {
                    LogEventFormat(kLogError, L"CAdapter::ResetNetworkAddress() failed with error 0x%08X.",
                                   error);
                }
                else
                {
                    LogEvent(L"Destination adapter network address has been reset successfully.",
                             kLogInformation);
                    bool reloaded = ReloadDock(destination);
                    if (reloaded)
                    {
                        LogEvent(L"Destination adapter has been reloaded successfully.", kLogInformation);
                    }
                    else
                    {
                        LogEventFormat(kLogWarning, L"CAdapter::Reload() failed with error 0x%08X.",
                                       destination.m_lastError);
                    }
                    // The same rule as in ReleaseClonedAdapter: the record goes once the dock has
                    // restarted, or when it is no longer running and so cannot use the address.
                    if (reloaded || !destination.IsRunning())
                    {
                        DeleteRegistryValue(kClonedAdapter); // the dock no longer uses the address
                    }
                }
                // Cleared even when the reset failed; the remaining record, not this flag, keeps
                // the source off the network.
                SetCloned(0);

                if (!m_pSourceAdapter)
                {
                    LogEvent(L"CService::Unclone() called and Source Adapter IS NULL!", kLogWarning);
                }
                else
                {
                    uint32_t sourceCode = 0;
                    bool sourceDone = RunGuarded(
                        m_platform.Guard(),
                        [this]()
                        {
                            CAdapter& source = *m_pSourceAdapter;
                            // A source the service did not disable, such as one the user had
                            // already disabled, is left as it is.
                            if (source.m_disabledByService != 0)
                            {
                                // The source returns only once no dock carries its address. Until then it
                                // stays disabled and recorded, and the idle tick tries again.
                                Win32Error held = ReleaseClonedAdapter();
                                // If the record was deleted above, ReleaseClonedAdapter finds no
                                // value and reports success at once; otherwise it retries the
                                // reset and restart.
                                if (held == kErrorSuccess && source.Enable())
                                {
                                    LogEventFormat(kLogInformation,
                                                   L"Network adapter \"%ls\" has been re-enabled.",
                                                   source.Name());
                                    DeleteDisabledAdapter(); // the record has served
                                }
                                else
                                {
                                    LogEventFormat(kLogWarning, L"Error 0x%08X re-enabling adapter \"%ls\"!",
                                                   held != kErrorSuccess ? held : source.m_lastError,
                                                   source.Name());
                                }
                            }
                            // The source object is dropped whether or not it came back; its
                            // registry record is what lets a later run restore it.
                            m_pSourceAdapter.reset();
                        },
                        &sourceCode);
                    if (!sourceDone)
                    {
                        LogEventFormat(kLogError, L"CService::Unclone() - got exception with code 0x%08X.",
                                       sourceCode);
                        m_pSourceAdapter.reset();
                    }
                }

                // A dock still present is kept, so a later arrival or cable event can clone onto
                // it again.
                if (!m_pDestinationAdapter->IsPresent())
                {
                    m_pDestinationAdapter.reset();
                    m_bWaitingForMedia = 0;
                }
            },
            &code);
        if (!completed)
        {
            LogEventFormat(kLogError, L"CService::Unclone() - got exception with code 0x%08X.", code);
        }
    }

    NotifyStateChanged();
    LogEvent(L"Leaving CService::Unclone()", kLogInformation);
}

void CService::DisableCloning()
{
    {
        CCriticalSectionLock lock(m_platform.Kernel(), m_lock);
        // With m_bEnabled at 0, OnDeviceArrival neither clones nor stops cloning, and no new media
        // subscription is made here.
        m_bEnabled = 0;
        LogEvent(L"Cloning disabled.", kLogInformation);
        CancelMediaSink();
        if (m_bCloned != 0)
        {
            Unclone();
        }
    }
    NotifyStateChanged();
}
