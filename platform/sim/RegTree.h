// A registry tree as plain data: what the .reg files hold, what the simulated registry loads and saves, and
// what its observers hand to tests. Values keep the raw bytes of the process (strings as wchar_t).
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::sim
{

struct RegTreeValue
{
    std::wstring name; // empty: the key's default value
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;

    bool operator==(const RegTreeValue&) const = default;
};

struct RegTreeKey
{
    std::wstring name;
    std::vector<RegTreeValue> values; // in the order they were first set, as the system enumerates them
    std::vector<RegTreeKey> subkeys;  // in RegNameLess order

    bool operator==(const RegTreeKey&) const = default;

    const RegTreeKey* FindSubkey(std::wstring_view subkeyName) const;
    RegTreeKey* FindSubkey(std::wstring_view subkeyName);
    // An existing subkey keeps the case it was created with.
    RegTreeKey& OpenOrCreateSubkey(std::wstring_view subkeyName);
    bool DeleteSubkey(std::wstring_view subkeyName);

    const RegTreeValue* FindValue(std::wstring_view valueName) const;
    void SetValue(RegTreeValue value);
    bool DeleteValue(std::wstring_view valueName);
};

// Value lists, shared with the simulated registry's own key objects. Setting an existing value replaces its
// type and data in place, keeping its position and the case its name was first given.
const RegTreeValue* FindRegValue(const std::vector<RegTreeValue>& values, std::wstring_view valueName);
void SetRegValue(std::vector<RegTreeValue>& values, RegTreeValue value);
bool DeleteRegValue(std::vector<RegTreeValue>& values, std::wstring_view valueName);

// Value data as the process writes it.
std::vector<uint8_t> RegStringBytes(std::wstring_view text); // with its terminator
std::vector<uint8_t> RegMultiStringBytes(const std::vector<std::wstring>& strings);
std::vector<uint8_t> RegDwordBytes(uint32_t value);
std::vector<uint8_t> RegQwordBytes(uint64_t value);
// The whole characters of string data, terminators included; a trailing partial character is left out.
std::wstring RegBytesToWide(const std::vector<uint8_t>& data);

} // namespace kdx::sim
