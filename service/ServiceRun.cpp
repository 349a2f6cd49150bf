// The service's run: start-up, the main loop that waits for stop, arrival and removal with its idle tick, and
// the shutdown in order.
#include "service/Service.h"

#include "platform/Text.h"
#include "service/engine/Adapter.h"

#include <string>

using namespace kdx;

namespace
{
constexpr uint32_t kLoopTimeout = 5000;
constexpr int64_t kOneDay = 86400;
} // namespace

void CService::Run(uint32_t argc, wchar_t** argv)
{
    IKernel& kernel = m_platform.Kernel();

    wchar_t startText[kMessageSize] = L"";
    if (argc != 0)
    {
        std::wstring text =
            FormatString(L"CService::Run() called with %d parameter(s):", static_cast<int>(argc));
        for (uint32_t i = 0; i < argc; ++i)
        {
            text += L' ';
            text += argv[i] != nullptr ? argv[i] : L"";
        }
        text += L'.';
        CopyBounded(startText, kMessageSize, text.c_str());
    }
    LogEvent(startText, kLogInformation);

    HResult hr = m_platform.Com().CoInitializeEx(kCoInitMultithreaded);
    if (Failed(hr))
    {
        LogEventFormat(kLogError, L"CService::Run() - COM Initialization failed with result 0x%08X.",
                       static_cast<unsigned>(hr));
        return;
    }

    ApplyStartParameters(argc, argv);
    SetStatus(kServiceStartPending, 3000);

    uint32_t enabled = m_bEnabled;
    GetRegistryDword(L"Enabled", &enabled, 1);
    m_bEnabled = enabled;
    GetRegistryDword(L"SourceType", &m_sourceTypes[0], kMediaWired);
    uint32_t updateEnabled = m_bUpdateEnabled;
    GetRegistryDword(L"UpdateEnabled", &updateEnabled, 0);
    m_bUpdateEnabled = updateEnabled;

    m_hStopEvent.Reset(kernel.CreateEventW(true, false));
    if (m_hStopEvent)
    {
        m_hArrivalEvent.Reset(kernel.CreateEventW(true, true));
    }
    if (m_hArrivalEvent)
    {
        m_hRemovalEvent.Reset(kernel.CreateEventW(true, false));
    }
    if (m_hRemovalEvent)
    {
        DevBroadcastDeviceInterface filter{};
        filter.dbcc_size = sizeof(DevBroadcastDeviceInterface);
        filter.dbcc_devicetype = kDbtDevtypDeviceInterface;
        filter.dbcc_reserved = 0;
        filter.dbcc_classguid = kGuidDevInterfaceNet;
        filter.dbcc_name[0] = L'\0';
        m_hDevNotify.Reset(m_platform.DeviceNotification().RegisterDeviceNotificationW(
            m_hStatus, &filter, kDeviceNotifyServiceHandle));
    }

    if (m_hDevNotify)
    {
        SetStatus(kServiceRunning, 3000);
        StartRpcServer();

        // The first pass is an idle tick, before any wait.
        uint32_t result = kWaitTimeout;
        for (;;)
        {
            if (result == kWaitObject0 + 1)
            {
                OnDeviceArrival();
            }
            else if (result == kWaitObject0 + 2)
            {
                OnDeviceRemoveComplete();
            }
            else if (result == kWaitTimeout)
            {
                IdleTick();
            }
            else
            {
                break; // the stop event, or a failed wait
            }
            const KernelHandle events[] = {m_hStopEvent.Get(), m_hArrivalEvent.Get(), m_hRemovalEvent.Get()};
            result = kernel.WaitForMultipleObjects(3, events, false, kLoopTimeout);
        }

        {
            CCriticalSectionLock lock(kernel, m_lock);
            CancelMediaSink();
        }
        SetStatus(kServiceStopPending, 60000);
        {
            CCriticalSectionLock lock(kernel, m_lock);
            Unclone();
        }
        SetStatus(kServiceStopPending, 60000);
        StopRpcServer();
        EndUpdateWaits();

        m_hDevNotify.Reset();
    }

    m_hRemovalEvent.Reset();
    m_hArrivalEvent.Reset();
    m_hStopEvent.Reset();
    m_platform.Com().CoUninitialize();
    LogEvent(L"CService::Run() - service terminated.", kLogInformation);
}

void CService::IdleTick()
{
    // A raise still counted at a timeout lost its wake (its SetEvent failed): wake the loop again, so that no
    // removal or arrival is forgotten.
    IKernel& kernel = m_platform.Kernel();
    if (kernel.InterlockedCompareExchange(&m_arrivalCount, 0, 0) > 0)
    {
        Unchecked(kernel.SetEvent(m_hArrivalEvent.Get())); // failing again, it is tried at the next tick
    }
    if (kernel.InterlockedCompareExchange(&m_removalCount, 0, 0) > 0)
    {
        Unchecked(kernel.SetEvent(m_hRemovalEvent.Get())); // failing again, it is tried at the next tick
    }
    {
        // The adapters are shared with the control channel, which may switch cloning off meanwhile.
        CCriticalSectionLock lock(m_platform.Kernel(), m_lock);
        if (m_bCloned == 0)
        {
            RestoreDisabledAdapter();
        }
        else if (m_pSourceAdapter && m_pSourceAdapter->IsEnabled())
        {
            // The source is back on the network beside the dock that carries its address: the arrival
            // procedure switches cloning off at once, not at the next device or power event.
            RaiseArrival();
        }
        if (m_bCloned == 0 && m_pDestinationAdapter && m_bWaitingForMedia != 0)
        {
            PollDockCable();
        }
    }

    // Resume an update that a previous run left unfinished.
    uint32_t updating = 0;
    GetRegistryDword(L"Updating", &updating, 0);
    if (updating != 0 && m_bTrayRegistered != 0 && m_bUpdateStarted == 0)
    {
        Update(1, 1);
    }

    // The daily update.
    if (m_bUpdateEnabled != 0 && m_bTrayRegistered != 0 && m_bUpdateStarted == 0)
    {
        int64_t now = m_platform.Kernel().GetCalendarSeconds();
        uint32_t lastUpdate = 0;
        GetRegistryDword(L"LastUpdate", &lastUpdate, 0);
        if (now - static_cast<int64_t>(lastUpdate) > kOneDay)
        {
            SetRegistryDword(L"LastUpdate", static_cast<uint32_t>(now));
            SetRegistryDword(L"Updating", 1);
            Update(1, 0);
        }
    }
}

void CService::PollDockCable()
{
    // Backs up the media-connect notification: when the cable is in again, the arrival handler clones.
    m_pDestinationAdapter->Refresh();
    if (m_pDestinationAdapter->m_connectionStatus != kConnectionMediaDisconnected && m_bReloading == 0)
    {
        RaiseArrival();
    }
}
