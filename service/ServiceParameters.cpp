// The Parameters key: the service's settings and the state that outlives a run, and the start-parameter
// commands through which an administrator sets them.
#include "service/Service.h"

#include "platform/Text.h"

using namespace kdx;

namespace
{

// HKEY_LOCAL_MACHINE itself, opened in the 64-bit view so that the 32-bit build reads the same key.
constexpr uint32_t kReadAccess = kKeyWow6464Key | kKeyQueryValue;
// Writing opens HKLM only to create subkeys and opens the Parameters key only to set values.
constexpr uint32_t kWriteParentAccess = kKeyWow6464Key | kKeyCreateSubKey;
constexpr uint32_t kWriteAccess = kKeyWow6464Key | kKeySetValue;

// Maps a start-parameter command to a DWORD value in the Parameters key.
struct CStartCommand
{
    const wchar_t* name;
    const wchar_t* valueName;
    uint32_t data;
};

// Several commands write the same value, for example enable and disable, so when a start line
// holds both, the later one is stored last.
constexpr CStartCommand kStartCommands[] = {
    {L"enable", L"Enabled", 1},
    {L"disable", L"Enabled", 0},
    {L"wired", L"SourceType", kMediaWired},
    {L"wireless", L"SourceType", kMediaWireless},
    {L"bluetooth", L"SourceType", kMediaBluetooth},
    {L"update", L"UpdateEnabled", 1},
    {L"noupdate", L"UpdateEnabled", 0},
    {L"trayoff", L"TrayOff", 1},
    {L"trayon", L"TrayOff", 0},
    {L"verbose", L"Verbose", 1},
    {L"noverbose", L"Verbose", 0},
};

void ParametersPath(wchar_t (&path)[kMessageSize], const wchar_t* serviceName)
{
    FormatBounded(path, kMessageSize, L"SYSTEM\\CurrentControlSet\\services\\%ls\\Parameters", serviceName);
}

} // namespace

// Returns true only when the value exists as a DWORD. If HKLM cannot be opened, a warning is
// logged and *value is left unchanged. If the value is missing or of another type, *value gets
// defaultValue and the result is false.
bool CService::GetRegistryDword(const wchar_t* valueName, uint32_t* value, uint32_t defaultValue)
{
    IRegistry& reg = m_platform.Registry();
    CRegKey machine(reg);
    Win32Error error = reg.RegOpenKeyExW(kHKeyLocalMachine, nullptr, 0, kReadAccess, machine.Put());
    if (error != kErrorSuccess)
    {
        LogEventFormat(kLogWarning,
                       L"CService::GetRegistryDword() - ::RegOpenKeyEx() failed with error code %d.",
                       static_cast<int>(error));
        return false;
    }
    wchar_t path[kMessageSize];
    ParametersPath(path, m_pszServiceName);
    uint32_t data = 0;
    uint32_t size = sizeof(data);
    // kRrfRtRegDword restricts the read to DWORD data, and size is four bytes.
    if (reg.RegGetValueW(machine.Get(), path, valueName, kRrfRtRegDword, nullptr, &data, &size) ==
        kErrorSuccess)
    {
        *value = data;
        return true;
    }
    *value = defaultValue;
    return false;
}

bool CService::SetRegistryDword(const wchar_t* valueName, uint32_t value)
{
    // The empty prefix makes failures log as, for example, "::RegSetValueEx() failed with error
    // code 5."
    return WriteParameter(valueName, kRegDword, &value, sizeof(value), L"");
}

// This overload always reads the DisabledAdapter value and reduces the registry code to success or
// failure.
bool CService::GetRegistryString(wchar_t* buffer, uint32_t capacityBytes)
{
    return GetRegistryString(kDisabledAdapter, buffer, capacityBytes) == kErrorSuccess;
}

// capacityBytes counts bytes, not characters. The registry's error code is returned unchanged, so
// a missing value gives its own code instead of a default.
Win32Error CService::GetRegistryString(const wchar_t* valueName, wchar_t* buffer, uint32_t capacityBytes)
{
    IRegistry& reg = m_platform.Registry();
    CRegKey machine(reg);
    Win32Error error = reg.RegOpenKeyExW(kHKeyLocalMachine, nullptr, 0, kReadAccess, machine.Put());
    if (error != kErrorSuccess)
    {
        LogEventFormat(kLogWarning,
                       L"CService::GetRegistryString() - ::RegOpenKeyEx() failed with error code %d.",
                       static_cast<int>(error));
        return error;
    }
    wchar_t path[kMessageSize];
    ParametersPath(path, m_pszServiceName);
    uint32_t size = capacityBytes;
    return reg.RegGetValueW(machine.Get(), path, valueName, kRrfRtRegSz, nullptr, buffer, &size);
}

bool CService::SetRegistryString(const wchar_t* value)
{
    return SetRegistryString(kDisabledAdapter, value);
}

bool CService::SetRegistryString(const wchar_t* valueName, const wchar_t* value)
{
    // The size includes the terminator: "eth" gives (3 + 1) * 2 = 8 bytes.
    return WriteParameter(valueName, kRegSz, value,
                          static_cast<uint32_t>((wcslen(value) + 1) * sizeof(wchar_t)),
                          L"CService::SetRegistryString() - ");
}

// The three steps of every write, each failure reported with the failing call's name and code.
bool CService::WriteParameter(const wchar_t* valueName, uint32_t type, const void* data, uint32_t size,
                              const wchar_t* messagePrefix)
{
    IRegistry& reg = m_platform.Registry();
    CRegKey machine(reg);
    Win32Error error = reg.RegOpenKeyExW(kHKeyLocalMachine, nullptr, 0, kWriteParentAccess, machine.Put());
    if (error != kErrorSuccess)
    {
        LogEventFormat(kLogError, L"%ls::RegOpenKeyEx() failed with error code %d.", messagePrefix,
                       static_cast<int>(error));
        return false;
    }
    wchar_t path[kMessageSize];
    ParametersPath(path, m_pszServiceName);
    CRegKey parameters(reg);
    // Creates the Parameters key on the first write and opens it on later ones.
    // kRegOptionNonVolatile keeps the value across restarts.
    error = reg.RegCreateKeyExW(machine.Get(), path, kRegOptionNonVolatile, kWriteAccess, parameters.Put(),
                                nullptr);
    if (error != kErrorSuccess)
    {
        LogEventFormat(kLogError, L"%ls::RegCreateKeyEx() failed with error code %d.", messagePrefix,
                       static_cast<int>(error));
        return false;
    }
    error = reg.RegSetValueExW(parameters.Get(), valueName, type, static_cast<const uint8_t*>(data), size);
    if (error != kErrorSuccess)
    {
        LogEventFormat(kLogError, L"%ls::RegSetValueEx() failed with error code %d.", messagePrefix,
                       static_cast<int>(error));
        return false;
    }
    return true;
}

void CService::DeleteDisabledAdapter()
{
    DeleteRegistryValue(kDisabledAdapter);
}

// A value that is already absent counts as deleted, so repeated deletes succeed.
bool CService::DeleteRegistryValue(const wchar_t* valueName)
{
    wchar_t path[kMessageSize];
    ParametersPath(path, m_pszServiceName);
    Win32Error error = m_platform.Registry().RegDeleteKeyValueW(kHKeyLocalMachine, path, valueName);
    return error == kErrorSuccess || error == kErrorFileNotFound;
}

// Each recognised command is written to the registry at once. Write failures are logged by
// WriteParameter and not returned. Unknown commands and arguments without '-' or '/' are ignored.
void CService::ApplyStartParameters(uint32_t argc, wchar_t** argv)
{
    // The first argument is the service name; commands follow.
    for (uint32_t i = 1; i < argc; ++i)
    {
        const wchar_t* arg = argv[i];
        if (arg == nullptr || (arg[0] != L'-' && arg[0] != L'/'))
        {
            continue;
        }
        for (const CStartCommand& command : kStartCommands)
        {
            // Skips the switch character and compares the rest of the argument whole, ignoring
            // case, so "/ENABLE" matches but "-enabled" matches nothing. The first match ends the
            // search.
            if (EqualsIgnoreCase(arg + 1, command.name))
            {
                SetRegistryDword(command.valueName, command.data);
                break;
            }
        }
    }
}
