// The process entry: the one service object, the role the command line chooses, and the teardown.
#include "service/Service.h"

#include "service/engine/Adapter.h"
#include "service/engine/ConnectSink.h"
#include "service/engine/WmiConnection.h"

using namespace kdx;

// The one service object of the process. ServiceMain and the ServiceControl procedures have no
// object passed to them and reach it only through this pointer, so it must be set before the
// dispatcher starts.
CService* g_pService = nullptr;

CService::CService(CPlatform& platform, const wchar_t* serviceName)
    : m_platform(platform), m_hStopEvent(platform.Kernel()), m_hArrivalEvent(platform.Kernel()),
      m_hRemovalEvent(platform.Kernel()), m_hUpdateProcess(platform.Kernel()), m_pszServiceName(serviceName),
      m_hDevNotify(platform.DeviceNotification())
{
    m_status.dwServiceType = kServiceWin32OwnProcess;

    // The display name is message 2 of the executable's own message table; without it the name stays empty.
    m_pszDisplayName[0] = L'\0';
    // FormatMessageW answers zero when the message is missing, and the buffer may then hold part
    // of a text, so it is emptied again.
    if (platform.Process().FormatMessageW(kFormatMessageFromHModule | kFormatMessageIgnoreInserts, 2,
                                          kLangNeutral, m_pszDisplayName, kMessageSize, nullptr) == 0)
    {
        m_pszDisplayName[0] = L'\0';
    }
    // Ends the name inside the buffer even when the message fills all kMessageSize units.
    m_pszDisplayName[kMessageSize - 1] = L'\0';

    g_pService = this;
    platform.Kernel().InitializeCriticalSection(&m_lock);
    platform.Kernel().InitializeCriticalSection(&m_statusLock);
    platform.Kernel().InitializeCriticalSection(&m_namesLock);
    platform.Kernel().InitializeCriticalSection(&m_updateLock);
}

// Teardown runs in a fixed order: the sink is detached first, then the dock adapter is dropped,
// then the source is dealt with, and the critical sections are deleted last, in the reverse of
// their initialization.
CService::~CService()
{
    if (m_pSink)
    {
        m_pSink->Detach(); // a subscription whose cancel failed may still deliver to the sink
    }
    if (m_pDestinationAdapter)
    {
        m_pDestinationAdapter.reset();
        m_bWaitingForMedia = 0;
    }
    if (m_pSourceAdapter)
    {
        // A source the service disabled must not stay disabled because the process ends; but it returns only
        // once no dock carries its address.
        if (m_pSourceAdapter->m_disabledByService && ReleaseClonedAdapter() == kErrorSuccess &&
            m_pSourceAdapter->Enable())
        {
            DeleteDisabledAdapter();
        }
        m_pSourceAdapter.reset();
    }
    m_updateThreads.clear();
    m_platform.Kernel().DeleteCriticalSection(&m_updateLock);
    m_platform.Kernel().DeleteCriticalSection(&m_namesLock);
    m_platform.Kernel().DeleteCriticalSection(&m_statusLock);
    m_platform.Kernel().DeleteCriticalSection(&m_lock);
    // Clears the global only when it still names this object, so that a newer service object stays
    // reachable.
    if (g_pService == this)
    {
        g_pService = nullptr;
    }
}

// Only the character after '-' or '/' counts, so "/install" and "-i" both select Install.
// Arguments without a switch character are skipped, and the last switch wins: "/i /u" gives
// Uninstall.
EServiceRole ParseServiceSwitches(int argc, const wchar_t* const* argv)
{
    EServiceRole role = EServiceRole::Service;
    for (int i = 1; i < argc; ++i)
    {
        const wchar_t* arg = argv[i];
        if (arg == nullptr || (arg[0] != L'-' && arg[0] != L'/'))
        {
            continue;
        }
        if (arg[1] == L'i')
        {
            role = EServiceRole::Install;
        }
        else if (arg[1] == L'u')
        {
            role = EServiceRole::Uninstall;
        }
    }
    return role;
}

bool CService::StartDispatcher()
{
    // The dispatcher's table ends with an entry of two nulls.
    const ServiceTableEntry table[] = {{m_pszServiceName, &CService::ServiceMain}, {nullptr, nullptr}};
    bool started = m_platform.Scm().StartServiceCtrlDispatcherW(table);
    if (!started)
    {
        LogEvent(FormatLastError(m_szText), kLogError);
    }
    return started;
}

int ServiceProcessMain(CPlatform& platform, const wchar_t* serviceName)
{
    CService service(platform, serviceName);
    uint32_t exitCode = 0;

    if (Succeeded(platform.Com().CoInitialize()))
    {
        if (Succeeded(platform.Com().CoInitializeSecurity(kRpcCAuthnDefault, kRpcCAuthnLevelDefault,
                                                          kRpcCImpLevelImpersonate, kEoacNone)))
        {
            int argc = 0;
            CLocalPtr<wchar_t*> argv(platform.Process(), platform.Process().CommandLineToArgvW(
                                                             platform.Process().GetCommandLineW(), &argc));
            // A command line that cannot be split falls back to running as the service.
            EServiceRole role =
                argv.Get() != nullptr ? ParseServiceSwitches(argc, argv.Get()) : EServiceRole::Service;

            bool succeeded = false;
            switch (role)
            {
                case EServiceRole::Install:
                    succeeded = service.Install();
                    break;
                case EServiceRole::Uninstall:
                    succeeded = service.Uninstall();
                    break;
                case EServiceRole::Service:
                    succeeded = service.StartDispatcher();
                    break;
            }
            // Print and LogEvent restore the thread's last error, so this reads the error of the
            // call that failed.
            exitCode = succeeded ? 0 : platform.Kernel().GetLastError();
        }
        platform.Com().CoUninitialize();
    }
    return static_cast<int>(exitCode);
}
