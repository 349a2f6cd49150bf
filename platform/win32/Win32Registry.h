// IRegistry with the real Reg* calls. Access masks pass through as given (the portable code asks for the
// 64-bit view itself).
#pragma once

#include "platform/Registry.h"

namespace kdx::win32
{

// Every method returns the system's status as a Win32Error rather than setting the last error.
// Keys reach the system through a translation that maps kHKeyLocalMachine to the predefined key.
class CWin32Registry final : public IRegistry
{
  public:
    Win32Error RegOpenKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                             RegKey* result) override;
    // Opens the subkey if it exists and creates it otherwise, with the system's default access.
    Win32Error RegCreateKeyW(RegKey key, const wchar_t* subKey, RegKey* result) override;
    Win32Error RegCreateKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                               RegKey* result, uint32_t* disposition) override;
    Win32Error RegCloseKey(RegKey key) override;
    Win32Error RegQueryValueExW(RegKey key, const wchar_t* valueName, uint32_t* type, uint8_t* data,
                                uint32_t* size) override;
    // Can read a value under a subkey without opening that subkey first; flags limit which value
    // types are accepted.
    Win32Error RegGetValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName, uint32_t flags,
                            uint32_t* type, void* data, uint32_t* size) override;
    Win32Error RegSetValueExW(RegKey key, const wchar_t* valueName, uint32_t type, const uint8_t* data,
                              uint32_t size) override;
    Win32Error RegSetKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName, uint32_t type,
                               const void* data, uint32_t size) override;
    Win32Error RegEnumKeyExW(RegKey key, uint32_t index, wchar_t* name, uint32_t* nameSize) override;
    // Fails on a key that still has subkeys, so a tree has to be deleted from its leaves upward.
    Win32Error RegDeleteKeyW(RegKey key, const wchar_t* subKey) override;
    Win32Error RegDeleteValueW(RegKey key, const wchar_t* valueName) override;
    // Removes a single value under a subkey of key, leaving the subkey in place.
    Win32Error RegDeleteKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName) override;
};

} // namespace kdx::win32
