// Running under the service control manager: ServiceMain, the control handler with its device-event filter,
// the one rule by which every state is reported, and the counted signals that hand work to the main loop.
#include "service/Service.h"

#include "service/DeviceEventFilter.h"

using namespace kdx;

void CService::ServiceMain(uint32_t argc, wchar_t** argv)
{
    CService* service = g_pService;
    if (service == nullptr)
    {
        return;
    }
    service->m_hStatus = service->m_platform.Scm().RegisterServiceCtrlHandlerExW(
        service->m_pszServiceName, &CService::ControlHandler, service);
    if (service->m_hStatus == nullptr)
    {
        return;
    }
    if (service->SetStatus(kServiceStartPending, 3000))
    {
        service->Run(argc, argv);
    }
    service->SetStatus(kServiceStopped, 3000);
}

uint32_t CService::ControlHandler(uint32_t control, uint32_t eventType, void* eventData, void* context)
{
    CService* service = static_cast<CService*>(context);
    IKernel& kernel = service->m_platform.Kernel();
    switch (control)
    {
        case kServiceControlStop:
            service->SetStatus(kServiceStopPending, 60000);
            Unchecked(kernel.SetEvent(service->m_hStopEvent.Get())); // the service's own event: cannot fail
            break;

        case kServiceControlInterrogate:
        {
            CCriticalSectionLock lock(kernel, service->m_statusLock);
            service->SetStatus(service->m_status.dwCurrentState, 3000);
            break;
        }

        case kServiceControlDeviceEvent:
            if (!IsDockAdapterEvent(eventData) || service->m_bReloading != 0)
            {
                break;
            }
            if (eventType == kDbtDeviceArrival)
            {
                kernel.OutputDebugStringW(L"Orvant adapter has arrived.\n");
                service->RaiseArrival();
            }
            else if (eventType == kDbtDeviceRemoveComplete)
            {
                kernel.OutputDebugStringW(L"Orvant adapter has been removed.\n");
                service->RaiseRemoval();
            }
            break;

        case kServiceControlPowerEvent:
            // Back from sleep the dock may have come or gone, and the cable with it: look at both.
            if (eventType == kPbtApmResumeCritical || eventType == kPbtApmResumeSuspend ||
                eventType == kPbtApmResumeAutomatic)
            {
                service->RaiseArrival();
                service->RaiseRemoval();
            }
            break;

        default:
            break;
    }
    return kErrorSuccess;
}

bool CService::SetStatus(uint32_t state, uint32_t waitHint)
{
    IServiceManager& scm = m_platform.Scm();
    bool reported = false;
    ServiceStatus last;
    StatusHandle handle = nullptr;
    {
        CCriticalSectionLock lock(m_platform.Kernel(), m_statusLock);
        m_status.dwCurrentState = state;
        m_status.dwControlsAccepted = state == kServiceStartPending ? 0 : m_controlsAccepted;
        m_status.dwWin32ExitCode = 0;
        m_status.dwWaitHint = waitHint;
        m_status.dwCheckPoint = (state == kServiceRunning || state == kServiceStopped) ? 0 : ++m_checkPoint;
        if (state != kServiceStopped)
        {
            reported = scm.SetServiceStatus(m_hStatus, &m_status);
        }
        last = m_status;
        handle = m_hStatus;
    }
    if (state == kServiceStopped)
    {
        // The last act: once the manager has this report, the dispatcher may return and the process tear this
        // object down, so the report is made from copies after the lock is left, and a report that succeeded
        // touches nothing of the object afterwards.
        if (scm.SetServiceStatus(handle, &last))
        {
            return true;
        }
    }
    if (!reported)
    {
        LogEvent(L"SetServiceStatus() failed", kLogError);
    }
    return reported;
}

void CService::RaiseArrival()
{
    m_platform.Kernel().InterlockedIncrement(&m_arrivalCount);
    // A wake that fails is made up at the next idle tick, which finds the raise still counted.
    Unchecked(m_platform.Kernel().SetEvent(m_hArrivalEvent.Get()));
}

void CService::RaiseRemoval()
{
    m_platform.Kernel().InterlockedIncrement(&m_removalCount);
    // A wake that fails is made up at the next idle tick, which finds the raise still counted.
    Unchecked(m_platform.Kernel().SetEvent(m_hRemovalEvent.Get()));
}

bool CService::ConsumeSignal(KernelHandle event, volatile int32_t* count, const wchar_t* resetText)
{
    IKernel& kernel = m_platform.Kernel();
    // Take one pending raise. A raiser's SetEvent may land after its raise was already taken (seen through
    // the re-set below): the wake it causes finds nothing pending and takes nothing, so that the count never
    // goes below zero, where it would swallow a later raise.
    int32_t before = kernel.InterlockedCompareExchange(count, 0, 0);
    while (before > 0)
    {
        int32_t found = kernel.InterlockedCompareExchange(count, before - 1, before);
        if (found == before)
        {
            break;
        }
        before = found;
    }
    if (before > 1)
    {
        return false; // more raises are pending: the event stays set for them
    }
    if (resetText != nullptr)
    {
        LogEvent(resetText, kLogInformation);
    }
    // The service's own events, alive until it ends: setting or resetting one cannot fail.
    Unchecked(kernel.ResetEvent(event));
    // A raise between the decrement and the reset set the event before the reset cleared it: set it again.
    if (kernel.InterlockedCompareExchange(count, 0, 0) > 0)
    {
        Unchecked(kernel.SetEvent(event));
    }
    return true;
}

void CService::ConsumeArrival()
{
    ConsumeSignal(m_hArrivalEvent.Get(), &m_arrivalCount, nullptr);
}

void CService::ConsumeRemoval()
{
    ConsumeSignal(m_hRemovalEvent.Get(), &m_removalCount,
                  L"CService::OnDeviceRemoveComplete() - reseting event.");
}
