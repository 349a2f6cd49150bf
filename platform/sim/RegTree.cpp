/*
 * Implements the plain-data registry tree. Each key keeps its subkeys sorted by RegNameLess, so
 * they are found and inserted with a binary search, while its values stay in a plain vector
 * searched from the front in setting order. Names are matched with RegNamesEqual, so lookups
 * ignore case while the stored name keeps its first spelling. The free value-list functions serve
 * RegTreeKey's value members and any other holder of such a vector. The byte helpers turn strings,
 * multi-strings and integers into value data and back by copying raw memory in the process's own
 * layout.
 */
#include "platform/sim/RegTree.h"

#include "platform/sim/RegNames.h"

#include <algorithm>
#include <cstring>

namespace kdx::sim
{

namespace
{
// Serves both the const and the non-const subkey vector, so the returned pointer has the constness
// of keys. lower_bound relies on subkeys being in RegNameLess order and lands on the first key not
// less than the name, which is a match only if RegNamesEqual agrees; otherwise the result is
// nullptr.
template <class Keys> auto FindIn(Keys& keys, std::wstring_view subkeyName)
{
    auto it = std::lower_bound(keys.begin(), keys.end(), subkeyName,
                               [](const RegTreeKey& key, std::wstring_view name)
                               { return RegNameLess(key.name, name); });
    return it != keys.end() && RegNamesEqual(it->name, subkeyName) ? &*it : nullptr;
}

// Copies the object as it lies in memory, so the byte order is the host's and T has to be
// trivially copyable.
template <class T> std::vector<uint8_t> BytesOf(const T& value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
} // namespace

const RegTreeKey* RegTreeKey::FindSubkey(std::wstring_view subkeyName) const
{
    return FindIn(subkeys, subkeyName);
}

RegTreeKey* RegTreeKey::FindSubkey(std::wstring_view subkeyName)
{
    return FindIn(subkeys, subkeyName);
}

// Uses the same search as FindIn. On a miss, inserting at the lower_bound position keeps subkeys
// in RegNameLess order. The returned reference lasts only until the next insertion or erase in
// this vector, because either can move elements.
RegTreeKey& RegTreeKey::OpenOrCreateSubkey(std::wstring_view subkeyName)
{
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), subkeyName,
                               [](const RegTreeKey& key, std::wstring_view name)
                               { return RegNameLess(key.name, name); });
    if (it != subkeys.end() && RegNamesEqual(it->name, subkeyName))
    {
        return *it;
    }
    RegTreeKey key;
    key.name = std::wstring(subkeyName);
    return *subkeys.insert(it, std::move(key));
}

// A linear scan finds the key whatever the order. Erasing keeps the order of the rest, and the
// key's whole subtree goes with it. The result is false when no name matches.
bool RegTreeKey::DeleteSubkey(std::wstring_view subkeyName)
{
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [&](const RegTreeKey& key) { return RegNamesEqual(key.name, subkeyName); });
    if (it == subkeys.end())
    {
        return false;
    }
    subkeys.erase(it);
    return true;
}

const RegTreeValue* RegTreeKey::FindValue(std::wstring_view valueName) const
{
    return FindRegValue(values, valueName);
}

void RegTreeKey::SetValue(RegTreeValue value)
{
    SetRegValue(values, std::move(value));
}

bool RegTreeKey::DeleteValue(std::wstring_view valueName)
{
    return DeleteRegValue(values, valueName);
}

const RegTreeValue* FindRegValue(const std::vector<RegTreeValue>& values, std::wstring_view valueName)
{
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegTreeValue& value) { return RegNamesEqual(value.name, valueName); });
    return it == values.end() ? nullptr : &*it;
}

// A new name is appended, so values enumerate in first-set order. An existing name keeps its
// position and stored spelling, and only its type and data are replaced.
void SetRegValue(std::vector<RegTreeValue>& values, RegTreeValue value)
{
    auto it =
        std::find_if(values.begin(), values.end(),
                     [&](const RegTreeValue& existing) { return RegNamesEqual(existing.name, value.name); });
    if (it == values.end())
    {
        values.push_back(std::move(value));
        return;
    }
    it->type = value.type;
    it->data = std::move(value.data);
}

bool DeleteRegValue(std::vector<RegTreeValue>& values, std::wstring_view valueName)
{
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegTreeValue& value) { return RegNamesEqual(value.name, valueName); });
    if (it == values.end())
    {
        return false;
    }
    values.erase(it);
    return true;
}

std::vector<uint8_t> RegStringBytes(std::wstring_view text)
{
    // One extra zeroed wchar_t holds the terminator. With a 2-byte wchar_t, L"ab" gives 6 bytes,
    // the last two zero, and an empty text gives just the 2-byte terminator.
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(wchar_t), 0);
    if (!text.empty()) // an empty view may have no data at all, which memcpy must not be given
    {
        std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    }
    return bytes;
}

// Each string gets its own terminator inside joined, and RegStringBytes adds one more. So {L"a",
// L"b"} becomes a, 0, b, 0, 0, and an empty list becomes a single terminator.
std::vector<uint8_t> RegMultiStringBytes(const std::vector<std::wstring>& strings)
{
    std::wstring joined;
    for (const std::wstring& text : strings)
    {
        joined += text;
        joined.push_back(L'\0');
    }
    return RegStringBytes(joined);
}

std::vector<uint8_t> RegDwordBytes(uint32_t value)
{
    return BytesOf(value);
}

std::vector<uint8_t> RegQwordBytes(uint64_t value)
{
    return BytesOf(value);
}

std::wstring RegBytesToWide(const std::vector<uint8_t>& data)
{
    // Integer division drops a trailing odd byte: with a 2-byte wchar_t, 5 bytes give 2
    // characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) // empty data has no buffer at all, which memcpy must not be given
    {
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    }
    return text;
}

} // namespace kdx::sim
