// The registry behind the fault layer. Every call asks by its Windows name with the full key path as detail
// (the handle's key, then the subkey, then "\\" and the value name where a value is named). A faulted
// RegCloseKey still releases the handle; a faulted RegOpenKeyExW or RegCreateKeyExW leaves a null key.
#pragma once

#include "platform/sim/SimRegistry.h"
#include "platform/sim/faults/FaultLayer.h"

#include <string>

namespace kdx::sim
{

// Registry calls report their result as the returned Win32Error. They go through the layer's Code
// helpers, not LastError, and a fault reaches the caller as the return value.
class CFaultyRegistry final : public IRegistry, private CFaultLayer<CSimRegistry>
{
  public:
    using CFaultLayer::CFaultLayer;

    Win32Error RegOpenKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                             RegKey* result) override
    {
        // The out key is cleared before Code runs, so the clearing happens whether the layer
        // faults the call or passes it to the model.
        ClearOut(result);
        return Code(L"RegOpenKeyExW", Path(key, subKey), &IRegistry::RegOpenKeyExW, key, subKey, options,
                    access, result);
    }
    // This creator is passed straight to Code with result untouched. Only the Ex form below clears
    // it first.
    Win32Error RegCreateKeyW(RegKey key, const wchar_t* subKey, RegKey* result) override
    {
        return Code(L"RegCreateKeyW", Path(key, subKey), &IRegistry::RegCreateKeyW, key, subKey, result);
    }
    Win32Error RegCreateKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                               RegKey* result, uint32_t* disposition) override
    {
        // Same ordering as in RegOpenKeyExW: the clearing precedes the fault check.
        ClearOut(result);
        return Code(L"RegCreateKeyExW", Path(key, subKey), &IRegistry::RegCreateKeyExW, key, subKey, options,
                    access, result, disposition);
    }
    Win32Error RegCloseKey(RegKey key) override
    {
        // Path(key) is an argument, so it is evaluated before the close runs and still reads the
        // key's path from the model.
        return ReleaseCode(L"RegCloseKey", Path(key), &IRegistry::RegCloseKey, key);
    }
    Win32Error RegQueryValueExW(RegKey key, const wchar_t* valueName, uint32_t* type, uint8_t* data,
                                uint32_t* size) override
    {
        // No subkey is passed, so the path is the handle's key followed by the value name.
        return Code(L"RegQueryValueExW", Path(key, nullptr, valueName), &IRegistry::RegQueryValueExW, key,
                    valueName, type, data, size);
    }
    Win32Error RegGetValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName, uint32_t flags,
                            uint32_t* type, void* data, uint32_t* size) override
    {
        // This passes both subKey and valueName, so the detail names the exact value. A rule can
        // target one value under a subkey.
        return Code(L"RegGetValueW", Path(key, subKey, valueName), &IRegistry::RegGetValueW, key, subKey,
                    valueName, flags, type, data, size);
    }
    Win32Error RegSetValueExW(RegKey key, const wchar_t* valueName, uint32_t type, const uint8_t* data,
                              uint32_t size) override
    {
        return Code(L"RegSetValueExW", Path(key, nullptr, valueName), &IRegistry::RegSetValueExW, key,
                    valueName, type, data, size);
    }
    Win32Error RegSetKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName, uint32_t type,
                               const void* data, uint32_t size) override
    {
        return Code(L"RegSetKeyValueW", Path(key, subKey, valueName), &IRegistry::RegSetKeyValueW, key,
                    subKey, valueName, type, data, size);
    }
    Win32Error RegEnumKeyExW(RegKey key, uint32_t index, wchar_t* name, uint32_t* nameSize) override
    {
        // The index is not in the detail, so a rule on the key fails enumeration at every index.
        return Code(L"RegEnumKeyExW", Path(key), &IRegistry::RegEnumKeyExW, key, index, name, nameSize);
    }
    Win32Error RegDeleteKeyW(RegKey key, const wchar_t* subKey) override
    {
        // The detail is the subkey being deleted, joined onto the handle's key.
        return Code(L"RegDeleteKeyW", Path(key, subKey), &IRegistry::RegDeleteKeyW, key, subKey);
    }
    Win32Error RegDeleteValueW(RegKey key, const wchar_t* valueName) override
    {
        return Code(L"RegDeleteValueW", Path(key, nullptr, valueName), &IRegistry::RegDeleteValueW, key,
                    valueName);
    }
    Win32Error RegDeleteKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName) override
    {
        // The full path including the value name is the detail, matching what RegGetValueW and
        // RegSetKeyValueW produce for the same value.
        return Code(L"RegDeleteKeyValueW", Path(key, subKey, valueName), &IRegistry::RegDeleteKeyValueW, key,
                    subKey, valueName);
    }

  private:
    // Builds the detail from the model's path for the handle, then appends the subkey and value
    // name in that order. For example, if the key path is "A\\B", the subkey is "C" and the value
    // is "D", the result is "A\\B\\C\\D".
    std::wstring Path(RegKey key, const wchar_t* subKey = nullptr, const wchar_t* valueName = nullptr) const
    {
        std::wstring path = m_model.KeyPath(key);
        for (const wchar_t* name : {subKey, valueName})
        {
            // Null and empty names are skipped, so an omitted subkey never leaves a doubled
            // separator.
            if (name != nullptr && *name != L'\0')
            {
                // No separator is added while the path is empty. With an empty key path and subkey
                // "C", the result is "C", not "\\C".
                path += path.empty() ? L"" : L"\\";
                path += name;
            }
        }
        return path;
    }
};

} // namespace kdx::sim
