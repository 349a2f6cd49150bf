/*
 * Simulates an in-memory HKEY_LOCAL_MACHINE tree for the registry calls, optionally mirrored to a
 * backing file. Keys are Nodes held by shared_ptr, both from their parent's sorted subkey list and
 * from open handles, so a deleted key lives on while a handle refers to it and is recognised by
 * its flag. Handles map integers to an OpenKey that holds the node and the granted access, while
 * the predefined root handle uses m_rootOpen outside the map. Public methods lock the one mutex
 * and helpers expect it held. After a change, SaveAfterChange rewrites the whole backing file from
 * a snapshot and records or clears the last save error.
 */
#include "platform/sim/SimRegistry.h"

#include "platform/sim/RegFile.h"
#include "platform/sim/RegNames.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace kdx::sim
{

// A key in the tree; handles and the parent's list share ownership, and pParent is a plain back
// pointer.
struct CSimRegistry::Node
{
    std::wstring name;
    std::wstring path;       // full path; keys are never renamed, so it stays true
    Node* pParent = nullptr; // null for the root and once deleted
    // Set by DetachAndMarkDeleted; FindHandle then answers handles to this key with
    // kErrorKeyDeleted.
    bool bDeleted = false;
    std::vector<std::shared_ptr<Node>> subkeys; // RegNameLess order
    std::vector<RegTreeValue> values;

    // Binary search over the sorted subkeys, matching with RegNamesEqual rather than exact
    // comparison.
    std::shared_ptr<Node> FindSubkey(std::wstring_view subkeyName) const
    {
        auto it = LowerBound(subkeyName);
        return it != subkeys.end() && RegNamesEqual((*it)->name, subkeyName) ? *it : nullptr;
    }

    // Callers must check FindSubkey first; this inserts at the sorted position without looking for
    // a duplicate.
    std::shared_ptr<Node> AddSubkey(std::wstring_view subkeyName)
    {
        auto pNode = std::make_shared<Node>();
        pNode->name = std::wstring(subkeyName);
        pNode->path = path + L"\\" + pNode->name;
        pNode->pParent = this;
        subkeys.insert(LowerBound(subkeyName), pNode);
        return pNode;
    }

  private:
    // The first subkey that RegNameLess does not place before the name, which is where a match
    // sits or an insert goes.
    std::vector<std::shared_ptr<Node>>::const_iterator LowerBound(std::wstring_view subkeyName) const
    {
        return std::lower_bound(subkeys.begin(), subkeys.end(), subkeyName,
                                [](const std::shared_ptr<Node>& pNode, std::wstring_view name)
                                { return RegNameLess(pNode->name, name); });
    }
};

namespace
{
// Generic bits in an access mask; GrantedAccess adds the key rights they stand for.
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kMaximumAllowed = 0x02000000;

// Generic rights stand for the key rights they map to; the simulated machine grants whatever is asked.
uint32_t GrantedAccess(uint32_t access)
{
    // The asked bits are kept and key rights are added: kGenericRead gives kGenericRead |
    // kKeyRead.
    if ((access & (kGenericRead | kGenericExecute)) != 0)
    {
        access |= kKeyRead;
    }
    if ((access & kGenericWrite) != 0)
    {
        access |= kKeyWrite;
    }
    if ((access & (kGenericAll | kMaximumAllowed)) != 0)
    {
        access |= kKeyAllAccess;
    }
    return access;
}

// A null name is treated as the empty name.
std::wstring_view ValueName(const wchar_t* valueName)
{
    return valueName == nullptr ? std::wstring_view() : std::wstring_view(valueName);
}

// Both null and "" mean the handle's own key.
bool HasSubKey(const wchar_t* subKey)
{
    return subKey != nullptr && *subKey != L'\0';
}

bool IsStringType(uint32_t type)
{
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Unknown types give 0, so any restriction other than kRrfRtAny rejects them.
uint32_t RestrictionBit(uint32_t type)
{
    switch (type)
    {
        case kRegNone:
            return kRrfRtRegNone;
        case kRegSz:
            return kRrfRtRegSz;
        case kRegExpandSz:
            return kRrfRtRegExpandSz;
        case kRegBinary:
            return kRrfRtRegBinary;
        case kRegDword:
            return kRrfRtRegDword;
        case kRegMultiSz:
            return kRrfRtRegMultiSz;
        case kRegQword:
            return kRrfRtRegQword;
        default:
            return 0;
    }
}

// String data as RegGetValueW hands it out: whole characters, ending in a terminator (two for a list).
std::vector<uint8_t> Terminated(std::vector<uint8_t> data, bool bList)
{
    // Rounds up to whole characters. Example: "a" stored as 2 bytes with no terminator becomes 4
    // bytes; a list "a\0" of 4 bytes has one terminator and gains one more, becoming 6.
    data.resize((data.size() + sizeof(wchar_t) - 1) / sizeof(wchar_t) * sizeof(wchar_t), 0);
    auto zeroAt = [&](size_t fromEnd)
    {
        size_t offset = data.size() - fromEnd * sizeof(wchar_t);
        return std::all_of(data.begin() + static_cast<ptrdiff_t>(offset),
                           data.begin() + static_cast<ptrdiff_t>(offset + sizeof(wchar_t)),
                           [](uint8_t byte) { return byte == 0; });
    };
    size_t trailingZeros = 0;
    size_t needed = bList ? 2 : 1;
    // The size check stops the count at the start of short data, so empty data gets one
    // terminator, or two for a list.
    while (trailingZeros < needed && (trailingZeros + 1) * sizeof(wchar_t) <= data.size() &&
           zeroAt(trailingZeros + 1))
    {
        ++trailingZeros;
    }
    data.resize(data.size() + (needed - trailingZeros) * sizeof(wchar_t), 0);
    return data;
}
} // namespace

CSimRegistry::CSimRegistry(std::optional<std::filesystem::path> backingFile)
{
    // A missing file gives an empty tree but stays the backing file, so the first change creates
    // it.
    bool bLoad = backingFile && std::filesystem::exists(*backingFile);
    m_pRoot = BuildFrom(bLoad ? ReadRegFile(*backingFile) : RegTreeKey{}, nullptr);
    // The root handle gets every right and is never put in the handle map.
    m_rootOpen = OpenKey{m_pRoot, kKeyAllAccess};
    m_backingFile = std::move(backingFile);
}

CSimRegistry::~CSimRegistry() = default;

// --- Helpers (m_mutex held) ---

Win32Error CSimRegistry::FindHandle(RegKey key, OpenKey*& pOpen)
{
    // The root handle always resolves, and it is never deleted, since Load points it at the new
    // root.
    if (key == kHKeyLocalMachine)
    {
        pOpen = &m_rootOpen;
        return kErrorSuccess;
    }
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == m_handles.end())
    {
        return kErrorInvalidHandle;
    }
    pOpen = &it->second;
    // pOpen is set even for a deleted key, but callers return the error without using it.
    return pOpen->pNode->bDeleted ? kErrorKeyDeleted : kErrorSuccess;
}

RegKey CSimRegistry::AddHandle(std::shared_ptr<Node> pNode, uint32_t access)
{
    uintptr_t handle = m_nextHandle;
    m_nextHandle += 4; // handle values are multiples of four, as the system's are
    // The stored access already includes the key rights that generic bits stand for.
    m_handles.emplace(handle, OpenKey{std::move(pNode), GrantedAccess(access)});
    return reinterpret_cast<RegKey>(handle);
}

// pNode is in and out: it starts at the key to search under and ends at the found key, or null on
// kErrorFileNotFound.
Win32Error CSimRegistry::FindUnder(const wchar_t* subKey, std::shared_ptr<Node>& pNode) const
{
    std::optional<std::vector<std::wstring_view>> names = SplitRegPath(subKey);
    if (!names)
    {
        return kErrorBadPathname;
    }
    for (std::wstring_view name : *names)
    {
        pNode = pNode->FindSubkey(name);
        if (!pNode)
        {
            return kErrorFileNotFound;
        }
    }
    return kErrorSuccess;
}

// Takes a full path with or without the root's name; a malformed or missing path gives null.
std::shared_ptr<CSimRegistry::Node> CSimRegistry::FindPath(std::wstring_view keyPath) const
{
    std::optional<std::vector<std::wstring_view>> names = SplitRegPath(StripHKeyLocalMachine(keyPath));
    if (!names)
    {
        return nullptr;
    }
    std::shared_ptr<Node> pNode = m_pRoot;
    for (std::wstring_view name : *names)
    {
        pNode = pNode->FindSubkey(name);
        if (!pNode)
        {
            return nullptr;
        }
    }
    return pNode;
}

// Creates each missing key along the path; a malformed path throws instead of returning an error.
std::shared_ptr<CSimRegistry::Node> CSimRegistry::CreatePath(std::wstring_view keyPath)
{
    std::optional<std::vector<std::wstring_view>> names = SplitRegPath(StripHKeyLocalMachine(keyPath));
    if (!names)
    {
        throw std::invalid_argument("malformed registry path");
    }
    std::shared_ptr<Node> pNode = m_pRoot;
    for (std::wstring_view name : *names)
    {
        std::shared_ptr<Node> pNext = pNode->FindSubkey(name);
        pNode = pNext ? pNext : pNode->AddSubkey(name);
    }
    return pNode;
}

Win32Error CSimRegistry::CreateUnder(OpenKey& open, std::wstring_view subKey, std::shared_ptr<Node>& pResult,
                                     bool& bCreated)
{
    // Leading backslashes are dropped, so "\\A" and "A" name the same subkey.
    while (!subKey.empty() && subKey.front() == L'\\')
    {
        subKey.remove_prefix(1);
    }
    std::optional<std::vector<std::wstring_view>> names = SplitRegPath(subKey);
    if (!names)
    {
        return kErrorBadPathname;
    }
    // Set only when at least one key on the path is new; a caller with disposition uses it to tell
    // created from opened.
    bCreated = false;
    std::shared_ptr<Node> pNode = open.pNode;
    // Only a key created directly under the handle's key is checked against the handle; deeper ones are
    // checked by the system against their parent's security, which grants everything here.
    if (!names->empty() && !pNode->FindSubkey(names->front()) && (open.access & kKeyCreateSubKey) == 0)
    {
        return kErrorAccessDenied;
    }
    for (std::wstring_view name : *names)
    {
        std::shared_ptr<Node> pNext = pNode->FindSubkey(name);
        if (!pNext)
        {
            pNext = pNode->AddSubkey(name);
            bCreated = true;
        }
        pNode = std::move(pNext);
    }
    pResult = std::move(pNode);
    return kErrorSuccess;
}

// Precondition: a key with a parent is in that parent's list, so find locates it. The subtree is
// freed once no handle holds any of its keys.
void CSimRegistry::DetachAndMarkDeleted(const std::shared_ptr<Node>& pNode)
{
    if (pNode->pParent != nullptr)
    {
        auto& siblings = pNode->pParent->subkeys;
        siblings.erase(std::find(siblings.begin(), siblings.end(), pNode));
    }
    // Handles may keep any key of the subtree alive; each must see its key deleted and no parent.
    std::vector<Node*> pending{pNode.get()};
    while (!pending.empty())
    {
        Node* pCurrent = pending.back();
        pending.pop_back();
        pCurrent->bDeleted = true;
        pCurrent->pParent = nullptr;
        for (const std::shared_ptr<Node>& pSubkey : pCurrent->subkeys)
        {
            pending.push_back(pSubkey.get());
        }
    }
}

// A recursive copy of names and values that shares nothing with the live tree.
RegTreeKey CSimRegistry::SnapshotOf(const Node& node) const
{
    RegTreeKey key;
    key.name = node.name;
    key.values = node.values;
    key.subkeys.reserve(node.subkeys.size());
    for (const std::shared_ptr<Node>& pSubkey : node.subkeys)
    {
        key.subkeys.push_back(SnapshotOf(*pSubkey));
    }
    return key;
}

// The root always takes the fixed root name, whatever the file names it. Subkeys are inserted at
// their sorted place, so the file's order does not matter.
std::shared_ptr<CSimRegistry::Node> CSimRegistry::BuildFrom(const RegTreeKey& key, Node* pParent) const
{
    auto pNode = std::make_shared<Node>();
    pNode->name = pParent == nullptr ? std::wstring(kHKeyLocalMachineName) : key.name;
    pNode->path = pParent == nullptr ? pNode->name : pParent->path + L"\\" + key.name;
    pNode->pParent = pParent;
    pNode->values = key.values;
    for (const RegTreeKey& subkey : key.subkeys)
    {
        std::shared_ptr<Node> pSubkey = BuildFrom(subkey, pNode.get());
        auto it = std::lower_bound(pNode->subkeys.begin(), pNode->subkeys.end(), subkey.name,
                                   [](const std::shared_ptr<Node>& pExisting, const std::wstring& name)
                                   { return RegNameLess(pExisting->name, name); });
        pNode->subkeys.insert(it, std::move(pSubkey));
    }
    return pNode;
}

// Write failures are not passed to the caller; they are kept for LastSaveError and printed, and a
// later successful save clears them.
void CSimRegistry::SaveAfterChange()
{
    if (!m_backingFile)
    {
        return;
    }
    try
    {
        WriteRegFile(*m_backingFile, SnapshotOf(*m_pRoot));
        m_saveError.reset();
    }
    catch (const CRegFileError& error)
    {
        m_saveError = error.what();
        std::cerr << "simulated registry: " << error.what() << '\n';
    }
}

// --- The calls ---

Win32Error CSimRegistry::RegOpenKeyExW(RegKey key, const wchar_t* subKey, uint32_t /*options*/,
                                       uint32_t access, RegKey* result)
{
    std::lock_guard lock(m_mutex);
    // The out value is cleared before any check, so callers never see an old handle after a
    // failure.
    if (result != nullptr)
    {
        *result = nullptr;
    }
    if (result == nullptr)
    {
        return kErrorInvalidParameter;
    }
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    // The new handle gets whatever access is asked, and the parent handle's rights are not
    // checked.
    std::optional<std::vector<std::wstring_view>> names = SplitRegPath(ValueName(subKey));
    if (!names)
    {
        return kErrorBadPathname;
    }
    std::shared_ptr<Node> pNode = pOpen->pNode;
    for (std::wstring_view name : *names)
    {
        pNode = pNode->FindSubkey(name);
        if (!pNode)
        {
            return kErrorFileNotFound;
        }
    }
    *result = AddHandle(std::move(pNode), access);
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegCreateKeyW(RegKey key, const wchar_t* subKey, RegKey* result)
{
    std::lock_guard lock(m_mutex);
    if (result == nullptr)
    {
        return kErrorInvalidParameter;
    }
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    // The root with no subkey hands back the root handle itself rather than a new handle.
    if (key == kHKeyLocalMachine && !HasSubKey(subKey))
    {
        *result = kHKeyLocalMachine;
        return kErrorSuccess;
    }
    std::shared_ptr<Node> pNode;
    bool bCreated = false;
    if (Win32Error error = CreateUnder(*pOpen, ValueName(subKey), pNode, bCreated))
    {
        return error;
    }
    *result = AddHandle(std::move(pNode), kKeyAllAccess);
    // Opening an existing key does not rewrite the backing file.
    if (bCreated)
    {
        SaveAfterChange();
    }
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegCreateKeyExW(RegKey key, const wchar_t* subKey, uint32_t /*options*/,
                                         uint32_t access, RegKey* result, uint32_t* disposition)
{
    std::lock_guard lock(m_mutex);
    if (result != nullptr)
    {
        *result = nullptr;
    }
    // Unlike RegCreateKeyW, a null subKey is refused here.
    if (result == nullptr || subKey == nullptr)
    {
        return kErrorInvalidParameter;
    }
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    std::shared_ptr<Node> pNode;
    bool bCreated = false;
    if (Win32Error error = CreateUnder(*pOpen, subKey, pNode, bCreated))
    {
        return error;
    }
    *result = AddHandle(std::move(pNode), access);
    if (disposition != nullptr)
    {
        *disposition = bCreated ? kRegCreatedNewKey : kRegOpenedExistingKey;
    }
    if (bCreated)
    {
        SaveAfterChange();
    }
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegCloseKey(RegKey key)
{
    std::lock_guard lock(m_mutex);
    // Closing the root always succeeds. Closing a deleted key's handle succeeds too and may
    // release its node.
    if (key != kHKeyLocalMachine && m_handles.erase(reinterpret_cast<uintptr_t>(key)) == 0)
    {
        return kErrorInvalidHandle;
    }
    return kErrorSuccess;
}

// Hands out the stored bytes as they are; unlike RegGetValueW, no terminator is added.
Win32Error CSimRegistry::RegQueryValueExW(RegKey key, const wchar_t* valueName, uint32_t* type, uint8_t* data,
                                          uint32_t* size)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    if ((pOpen->access & kKeyQueryValue) == 0)
    {
        return kErrorAccessDenied;
    }
    if (data != nullptr && size == nullptr)
    {
        return kErrorInvalidParameter;
    }
    const RegTreeValue* pValue = FindRegValue(pOpen->pNode->values, ValueName(valueName));
    if (pValue == nullptr)
    {
        return kErrorFileNotFound;
    }
    if (type != nullptr)
    {
        *type = pValue->type;
    }
    uint32_t needed = static_cast<uint32_t>(pValue->data.size());
    // Size query only: reports the byte count and succeeds.
    if (data == nullptr)
    {
        if (size != nullptr)
        {
            *size = needed;
        }
        return kErrorSuccess;
    }
    // Example: a 10-byte value with *size 8 sets *size to 10 and returns kErrorMoreData without
    // writing data.
    if (*size < needed)
    {
        *size = needed;
        return kErrorMoreData;
    }
    std::copy(pValue->data.begin(), pValue->data.end(), data);
    *size = needed;
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegGetValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName,
                                      uint32_t flags, uint32_t* type, void* data, uint32_t* size)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    // Only the type-restriction bits count; with none set, the call is invalid.
    uint32_t restriction = flags & kRrfRtAny;
    bool bExpand = (flags & kRrfNoExpand) == 0;
    // With expansion on, asking only for REG_EXPAND_SZ is invalid: kRrfRtRegExpandSz without
    // kRrfNoExpand fails unless the restriction is kRrfRtAny.
    if ((data != nullptr && size == nullptr) || restriction == 0 ||
        ((restriction & kRrfRtRegExpandSz) != 0 && bExpand && restriction != kRrfRtAny))
    {
        return kErrorInvalidParameter;
    }
    std::shared_ptr<Node> pNode = pOpen->pNode;
    // With a subkey, the handle's query right is not checked; without one, it is.
    if (HasSubKey(subKey))
    {
        if (Win32Error error = FindUnder(subKey, pNode))
        {
            return error;
        }
    }
    else if ((pOpen->access & kKeyQueryValue) == 0)
    {
        return kErrorAccessDenied;
    }
    const RegTreeValue* pValue = FindRegValue(pNode->values, ValueName(valueName));
    if (pValue == nullptr)
    {
        return kErrorFileNotFound;
    }
    // With expansion on, a REG_EXPAND_SZ value is reported, and checked against the restriction,
    // as REG_SZ.
    uint32_t reportedType = pValue->type == kRegExpandSz && bExpand ? kRegSz : pValue->type;
    if (type != nullptr)
    {
        *type = reportedType;
    }
    // The type has already been written, so a caller refused with kErrorUnsupportedType still
    // learns the actual type.
    if (restriction != kRrfRtAny && (restriction & RestrictionBit(reportedType)) == 0)
    {
        return kErrorUnsupportedType;
    }
    // String sizes include the terminators that Terminated adds, so needed can exceed the stored
    // size.
    std::vector<uint8_t> out =
        IsStringType(pValue->type) ? Terminated(pValue->data, pValue->type == kRegMultiSz) : pValue->data;
    uint32_t needed = static_cast<uint32_t>(out.size());
    if (data == nullptr)
    {
        if (size != nullptr)
        {
            *size = needed;
        }
        return kErrorSuccess;
    }
    if (*size < needed)
    {
        *size = needed;
        return kErrorMoreData;
    }
    std::copy(out.begin(), out.end(), static_cast<uint8_t*>(data));
    *size = needed;
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegSetValueExW(RegKey key, const wchar_t* valueName, uint32_t type,
                                        const uint8_t* data, uint32_t size)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    if ((pOpen->access & kKeySetValue) == 0)
    {
        return kErrorAccessDenied;
    }
    // Null data with size 0 stores an empty value.
    if (data == nullptr && size != 0)
    {
        return kErrorInvalidParameter;
    }
    // The bytes are copied as given, with no terminator added.
    RegTreeValue value{std::wstring(ValueName(valueName)), type, std::vector<uint8_t>(data, data + size)};
    SetRegValue(pOpen->pNode->values, std::move(value));
    SaveAfterChange();
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegSetKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName,
                                         uint32_t type, const void* data, uint32_t size)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    if (data == nullptr && size != 0)
    {
        return kErrorInvalidParameter;
    }
    std::shared_ptr<Node> pNode = pOpen->pNode;
    // A missing subkey is created, with the create right checked in CreateUnder; the set right is
    // checked only when the value goes on the handle's own key.
    if (HasSubKey(subKey))
    {
        bool bCreated = false;
        if (Win32Error error = CreateUnder(*pOpen, subKey, pNode, bCreated))
        {
            return error;
        }
    }
    else if ((pOpen->access & kKeySetValue) == 0)
    {
        return kErrorAccessDenied;
    }
    const auto* pBytes = static_cast<const uint8_t*>(data);
    SetRegValue(pNode->values, RegTreeValue{std::wstring(ValueName(valueName)), type,
                                            std::vector<uint8_t>(pBytes, pBytes + size)});
    SaveAfterChange();
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegEnumKeyExW(RegKey key, uint32_t index, wchar_t* name, uint32_t* nameSize)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    if ((pOpen->access & kKeyEnumerateSubKeys) == 0)
    {
        return kErrorAccessDenied;
    }
    if (name == nullptr || nameSize == nullptr)
    {
        return kErrorInvalidParameter;
    }
    const auto& subkeys = pOpen->pNode->subkeys;
    // The index runs over the sorted list, so names come out in RegNameLess order.
    if (index >= subkeys.size())
    {
        return kErrorNoMoreItems;
    }
    const std::wstring& subkeyName = subkeys[index]->name;
    // nameSize counts characters including the terminator; on kErrorMoreData it is left unchanged.
    // On success it is set to the length without the terminator.
    if (*nameSize < subkeyName.size() + 1)
    {
        return kErrorMoreData;
    }
    std::copy(subkeyName.begin(), subkeyName.end(), name);
    name[subkeyName.size()] = L'\0';
    *nameSize = static_cast<uint32_t>(subkeyName.size());
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegDeleteKeyW(RegKey key, const wchar_t* subKey)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    if (subKey == nullptr)
    {
        return kErrorInvalidParameter;
    }
    std::shared_ptr<Node> pNode = pOpen->pNode;
    if (Win32Error error = FindUnder(subKey, pNode))
    {
        return error;
    }
    // Refuses the root and any key with subkeys; the handle's access is not checked.
    if (pNode == m_pRoot || !pNode->subkeys.empty())
    {
        return kErrorAccessDenied;
    }
    DetachAndMarkDeleted(pNode);
    SaveAfterChange();
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegDeleteValueW(RegKey key, const wchar_t* valueName)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    if ((pOpen->access & kKeySetValue) == 0)
    {
        return kErrorAccessDenied;
    }
    // A null value name deletes the value with the empty name.
    if (!DeleteRegValue(pOpen->pNode->values, ValueName(valueName)))
    {
        return kErrorFileNotFound;
    }
    SaveAfterChange();
    return kErrorSuccess;
}

Win32Error CSimRegistry::RegDeleteKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName)
{
    std::lock_guard lock(m_mutex);
    OpenKey* pOpen = nullptr;
    if (Win32Error error = FindHandle(key, pOpen))
    {
        return error;
    }
    std::shared_ptr<Node> pNode = pOpen->pNode;
    // As in RegGetValueW, the set right is checked only without a subkey.
    if (HasSubKey(subKey))
    {
        if (Win32Error error = FindUnder(subKey, pNode))
        {
            return error;
        }
    }
    else if ((pOpen->access & kKeySetValue) == 0)
    {
        return kErrorAccessDenied;
    }
    if (!DeleteRegValue(pNode->values, ValueName(valueName)))
    {
        return kErrorFileNotFound;
    }
    SaveAfterChange();
    return kErrorSuccess;
}

// --- Persistence ---

void CSimRegistry::Load(const std::filesystem::path& file)
{
    // The file is read without the lock. If reading fails, the backing file is dropped so later
    // changes are not saved, and the error is rethrown.
    RegTreeKey tree;
    try
    {
        tree = ReadRegFile(file);
    }
    catch (const CRegFileError&)
    {
        std::lock_guard lock(m_mutex);
        m_backingFile.reset();
        throw;
    }
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Node> pOld = m_pRoot;
    // Old handles stay in the map but now report kErrorKeyDeleted, while the root handle points at
    // the new tree.
    DetachAndMarkDeleted(pOld);
    m_pRoot = BuildFrom(tree, nullptr);
    m_rootOpen.pNode = m_pRoot;
    m_backingFile = file;
    m_saveError.reset();
}

// Writes a copy without changing the backing file, and write errors reach the caller.
void CSimRegistry::Save(const std::filesystem::path& file) const
{
    std::lock_guard lock(m_mutex);
    WriteRegFile(file, SnapshotOf(*m_pRoot));
}

std::optional<std::filesystem::path> CSimRegistry::BackingFile() const
{
    std::lock_guard lock(m_mutex);
    return m_backingFile;
}

std::optional<std::string> CSimRegistry::LastSaveError() const
{
    std::lock_guard lock(m_mutex);
    return m_saveError;
}

// --- Observers ---

bool CSimRegistry::KeyExists(std::wstring_view keyPath) const
{
    std::lock_guard lock(m_mutex);
    return FindPath(keyPath) != nullptr;
}

std::optional<RegTreeKey> CSimRegistry::ReadKey(std::wstring_view keyPath) const
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Node> pNode = FindPath(keyPath);
    if (!pNode)
    {
        return std::nullopt;
    }
    return SnapshotOf(*pNode);
}

std::optional<RegTreeValue> CSimRegistry::ReadValue(std::wstring_view keyPath,
                                                    std::wstring_view valueName) const
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Node> pNode = FindPath(keyPath);
    const RegTreeValue* pValue = pNode ? FindRegValue(pNode->values, valueName) : nullptr;
    if (pValue == nullptr)
    {
        return std::nullopt;
    }
    return *pValue;
}

std::optional<std::wstring> CSimRegistry::ReadString(std::wstring_view keyPath,
                                                     std::wstring_view valueName) const
{
    // ReadValue takes the lock itself, so this method needs no lock.
    std::optional<RegTreeValue> value = ReadValue(keyPath, valueName);
    if (!value || (value->type != kRegSz && value->type != kRegExpandSz))
    {
        return std::nullopt;
    }
    std::wstring text = RegBytesToWide(value->data);
    // Cuts at the first NUL; REG_MULTI_SZ and other types give nullopt.
    return text.substr(0, text.find(L'\0'));
}

std::optional<uint32_t> CSimRegistry::ReadDword(std::wstring_view keyPath, std::wstring_view valueName) const
{
    std::optional<RegTreeValue> value = ReadValue(keyPath, valueName);
    // The value must be exactly four bytes as well as REG_DWORD.
    if (!value || value->type != kRegDword || value->data.size() != sizeof(uint32_t))
    {
        return std::nullopt;
    }
    uint32_t number = 0;
    std::memcpy(&number, value->data.data(), sizeof(number));
    return number;
}

RegTreeKey CSimRegistry::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    return SnapshotOf(*m_pRoot);
}

std::string CSimRegistry::Dump() const
{
    return FormatRegFile(Snapshot());
}

size_t CSimRegistry::OpenHandleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_handles.size();
}

std::vector<std::wstring> CSimRegistry::OpenHandlePaths() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::wstring> paths;
    for (const auto& [handle, open] : m_handles)
    {
        // A handle to a deleted key still reports that key's old path.
        paths.push_back(open.pNode->path);
    }
    return paths;
}

std::wstring CSimRegistry::KeyPath(RegKey key) const
{
    std::lock_guard lock(m_mutex);
    if (key == kHKeyLocalMachine)
    {
        return std::wstring(kHKeyLocalMachineName);
    }
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(key));
    // An unknown handle gives the empty string.
    return it == m_handles.end() ? std::wstring() : it->second.pNode->path;
}

// --- Set-up ---

void CSimRegistry::CreateKey(std::wstring_view keyPath)
{
    std::lock_guard lock(m_mutex);
    // Throws std::invalid_argument for a malformed path. Saves even when the key already existed.
    CreatePath(keyPath);
    SaveAfterChange();
}

void CSimRegistry::WriteValue(std::wstring_view keyPath, RegTreeValue value)
{
    std::lock_guard lock(m_mutex);
    // Missing keys along the path are created before the value is set.
    SetRegValue(CreatePath(keyPath)->values, std::move(value));
    SaveAfterChange();
}

void CSimRegistry::WriteString(std::wstring_view keyPath, std::wstring_view valueName, std::wstring_view text,
                               uint32_t type)
{
    WriteValue(keyPath, RegTreeValue{std::wstring(valueName), type, RegStringBytes(text)});
}

void CSimRegistry::WriteDword(std::wstring_view keyPath, std::wstring_view valueName, uint32_t value)
{
    WriteValue(keyPath, RegTreeValue{std::wstring(valueName), kRegDword, RegDwordBytes(value)});
}

// Removes the whole subtree at once, unlike RegDeleteKeyW, and refuses only the root or a missing
// key.
bool CSimRegistry::DeleteKeyTree(std::wstring_view keyPath)
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Node> pNode = FindPath(keyPath);
    if (!pNode || pNode == m_pRoot)
    {
        return false;
    }
    DetachAndMarkDeleted(pNode);
    SaveAfterChange();
    return true;
}

} // namespace kdx::sim
