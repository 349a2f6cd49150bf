// Installing and removing the service, with its event-log source and its place in the Sources list.
#include "service/Service.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

using namespace kdx;

namespace
{

constexpr wchar_t kApplicationLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr uint32_t kModulePathSize = 258;

// Console output that leaves the thread's last error as the failing call set it: the exit code reads it
// later.
void Print(CPlatform& platform, const wchar_t* format, ...)
{
    Win32Error lastError = platform.Kernel().GetLastError();
    va_list args;
    va_start(args, format);
    std::wstring text = FormatStringV(format, args);
    va_end(args);
    platform.Process().WriteStdout(text.c_str());
    platform.Kernel().SetLastError(lastError);
}

} // namespace

bool CService::Install()
{
    wchar_t path[kModulePathSize];
    if (m_platform.Process().GetModuleFileNameW(path, kModulePathSize) == 0)
    {
        return false;
    }

    IServiceManager& scm = m_platform.Scm();
    CScHandle manager(scm, scm.OpenSCManagerW(nullptr, nullptr, kScManagerAllAccess));
    if (!manager)
    {
        Print(m_platform, L"OpenSCManager failed - %ls\n", FormatLastError(m_szText));
        return false;
    }

    // The service manager reads its record as a command line: unquoted, a folder with a blank
    // ("C:\Program Files\...") could start C:\Program.exe in the service's place.
    const std::wstring commandLine = L"\"" + std::wstring(path) + L"\"";
    const CInstallParameters& p = m_installParameters;
    CScHandle service(scm, scm.CreateServiceW(manager.Get(), m_pszServiceName, m_pszDisplayName,
                                              p.dwDesiredAccess, p.dwServiceType, p.dwStartType,
                                              p.dwErrorControl, commandLine.c_str(), p.lpLoadOrderGroup,
                                              p.lpDependencies,
                                              p.lpServiceStartName, p.lpPassword));
    bool installed = static_cast<bool>(service);
    if (installed)
    {
        Print(m_platform, L"%ls installed.\n", m_pszDisplayName);
        service.Reset();
    }
    else
    {
        Print(m_platform, L"CreateService failed - %ls\n", FormatLastError(m_szText));
    }
    manager.Reset();

    if (installed)
    {
        AddEventSource(path);
        LogEvent(L"Service installed", kLogInformation);
    }
    return installed;
}

bool CService::Uninstall()
{
    IServiceManager& scm = m_platform.Scm();
    CScHandle manager(scm, scm.OpenSCManagerW(nullptr, nullptr, kScManagerAllAccess));
    if (!manager)
    {
        Print(m_platform, L"OpenSCManager() failed - %ls\n", FormatLastError(m_szText));
        return false;
    }
    CScHandle service(scm, scm.OpenServiceW(manager.Get(), m_pszServiceName, kServiceAllAccess));
    if (!service)
    {
        Print(m_platform, L"OpenService() failed - %ls\n", FormatLastError(m_szText));
        return false;
    }

    if (scm.ControlService(service.Get(), kServiceControlStop, &m_status))
    {
        Print(m_platform, L"Stopping %ls.", m_pszDisplayName);
        for (;;)
        {
            m_platform.Kernel().Sleep(1000);
            if (!scm.QueryServiceStatus(service.Get(), &m_status) ||
                m_status.dwCurrentState != kServiceStopPending)
            {
                break;
            }
            Print(m_platform, L".");
        }
        Print(m_platform,
              m_status.dwCurrentState == kServiceStopped ? L"\n%ls stopped.\n" : L"\n%ls failed to stop.\n",
              m_pszDisplayName);
    }

    // A clone left by a run that ended without its unclone (a crash, a power cut) is given back as the next
    // start would give it back, while the values that record it still exist: they go with the service's key.
    if (scm.QueryServiceStatus(service.Get(), &m_status) && m_status.dwCurrentState == kServiceStopped)
    {
        RestoreDisabledAdapter();
    }

    bool deleted = scm.DeleteService(service.Get());
    if (deleted)
    {
        Print(m_platform, L"\n%ls removed.\n", m_pszDisplayName);
    }
    else
    {
        Print(m_platform, L"DeleteService() failed - %ls\n", FormatLastError(m_szText));
    }
    service.Reset();
    manager.Reset();

    if (deleted)
    {
        RemoveEventSource();
    }
    return deleted;
}

// The event source only lets an event viewer show the service's texts: installing goes on whatever its
// writes answer, and so does uninstalling with its removal.
void CService::AddEventSource(const wchar_t* messageFile)
{
    IRegistry& reg = m_platform.Registry();
    wchar_t keyPath[kMessageSize];
    FormatBounded(keyPath, kMessageSize, L"%ls%ls", kApplicationLogKey, m_pszServiceName);

    CRegKey sourceKey(reg);
    if (reg.RegCreateKeyW(kHKeyLocalMachine, keyPath, sourceKey.Put()) == kErrorSuccess)
    {
        Unchecked(reg.RegSetValueExW(sourceKey.Get(), L"EventMessageFile", kRegExpandSz,
                                     reinterpret_cast<const uint8_t*>(messageFile),
                                     static_cast<uint32_t>((wcslen(messageFile) + 1) * sizeof(wchar_t))));
        uint32_t typesSupported = 7;
        Unchecked(reg.RegSetValueExW(sourceKey.Get(), L"TypesSupported", kRegDword,
                                     reinterpret_cast<const uint8_t*>(&typesSupported),
                                     sizeof(typesSupported)));
        sourceKey.Reset();
    }

    CRegKey application(reg);
    if (reg.RegOpenKeyExW(kHKeyLocalMachine, kApplicationLogKey, 0, kKeyAllAccess, application.Put()) !=
        kErrorSuccess)
    {
        return;
    }
    uint32_t size = 0;
    if (reg.RegQueryValueExW(application.Get(), L"Sources", nullptr, nullptr, &size) != kErrorSuccess)
    {
        return;
    }

    // The list is read into a zeroed buffer with room for the name, its terminator and the list's final
    // terminator behind the data, so that a list stored without its terminators still ends inside the buffer.
    const size_t nameLength = wcslen(m_pszServiceName);
    const size_t nameBytes = (nameLength + 1) * sizeof(wchar_t);
    const size_t units = (size + sizeof(wchar_t) - 1) / sizeof(wchar_t);
    std::vector<wchar_t> list(units + nameLength + 3, L'\0');
    uint32_t type = kRegNone;
    uint32_t readSize = size;
    if (reg.RegQueryValueExW(application.Get(), L"Sources", &type, reinterpret_cast<uint8_t*>(list.data()),
                             &readSize) != kErrorSuccess)
    {
        return;
    }

    size_t position = 0;
    while (position < units && list[position] != L'\0')
    {
        if (wcscmp(&list[position], m_pszServiceName) == 0)
        {
            return; // listed already: the value stays as it is
        }
        position += wcslen(&list[position]) + 1;
    }

    // The name goes where the list ends; whatever the stored list lacked of its terminators, the new one ends
    // with the name's terminator and the list's own.
    wmemcpy(&list[position], m_pszServiceName, nameLength + 1);
    const size_t ended = (position + nameLength + 2) * sizeof(wchar_t);
    const size_t newSize = std::max<size_t>(size + nameBytes, ended);
    Unchecked(reg.RegSetValueExW(application.Get(), L"Sources", type,
                                 reinterpret_cast<const uint8_t*>(list.data()),
                                 static_cast<uint32_t>(newSize)));
}

void CService::RemoveEventSource()
{
    IRegistry& reg = m_platform.Registry();
    wchar_t keyPath[kMessageSize];
    FormatBounded(keyPath, kMessageSize, L"%ls%ls", kApplicationLogKey, m_pszServiceName);
    Unchecked(reg.RegDeleteKeyW(kHKeyLocalMachine, keyPath));

    CRegKey application(reg);
    if (reg.RegOpenKeyExW(kHKeyLocalMachine, kApplicationLogKey, 0, kKeyAllAccess, application.Put()) !=
        kErrorSuccess)
    {
        return;
    }
    uint32_t size = 0;
    if (reg.RegQueryValueExW(application.Get(), L"Sources", nullptr, nullptr, &size) != kErrorSuccess)
    {
        return;
    }
    // One unit more than the data, zeroed, so that every string ends inside the buffer.
    const size_t units = (size + sizeof(wchar_t) - 1) / sizeof(wchar_t);
    std::vector<wchar_t> oldList(units + 1, L'\0');
    std::vector<wchar_t> newList(units + 1, L'\0');
    uint32_t type = kRegNone;
    uint32_t readSize = size;
    if (reg.RegQueryValueExW(application.Get(), L"Sources", &type, reinterpret_cast<uint8_t*>(oldList.data()),
                             &readSize) != kErrorSuccess ||
        size == 0 || oldList[0] == L'\0')
    {
        return;
    }

    size_t position = 0;
    size_t kept = 0;
    size_t removedBytes = 0;
    while (position < units && oldList[position] != L'\0')
    {
        const size_t length = wcslen(&oldList[position]);
        if (wcscmp(&oldList[position], m_pszServiceName) == 0)
        {
            removedBytes += (length + 1) * sizeof(wchar_t);
        }
        else
        {
            wmemcpy(&newList[kept], &oldList[position], length + 1);
            kept += length + 1;
        }
        position += length + 1;
    }
    if (removedBytes != 0)
    {
        Unchecked(reg.RegSetValueExW(application.Get(), L"Sources", type,
                                     reinterpret_cast<const uint8_t*>(newList.data()),
                                     static_cast<uint32_t>(size - std::min<size_t>(removedBytes, size))));
    }
}
