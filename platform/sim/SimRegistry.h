// The simulated registry: HKEY_LOCAL_MACHINE and the keys and typed values below it, answering as the system
// does where the programs depend on it (see the notes on each call in platform/Registry.h and below).
//
// - Names compare without regard to case and keep the case they were created with. Subkeys are enumerated in
//   the order of their upper-cased names, as the system's hives keep them (0000, 0001, ..., Properties);
//   values in the order they were first set.
// - Value data is kept byte for byte as given; strings are wchar_t, so sizes follow sizeof(wchar_t).
// - Each handle keeps the access it was opened with: queries need KEY_QUERY_VALUE, sets and value deletes
//   KEY_SET_VALUE, creating a subkey directly under the handle's key KEY_CREATE_SUB_KEY, enumeration
//   KEY_ENUMERATE_SUB_KEYS (5 otherwise). KEY_WOW64_64KEY is accepted and ignored: there is one view. Calls
//   that open a subkey themselves (RegGetValueW, RegSetKeyValueW, RegDeleteKeyValueW with a subkey) need no
//   right on the handle, as the system opens the subkey with the right it needs.
// - A subkey path may end with one backslash. RegOpenKeyExW answers 161 for a path that starts with one;
//   RegCreateKeyExW skips leading backslashes. An empty name inside a path answers 161.
// - A deleted key's open handles answer 1018 (kErrorKeyDeleted) to everything but RegCloseKey.
// - With a backing file, the tree is loaded from it at construction when it exists (a malformed file throws
//   CRegFileError and nothing is ever written to it) and written to it, atomically, after every change.
// - One mutex guards everything: calls may come from several threads.
#pragma once

#include "platform/Registry.h"
#include "platform/sim/RegTree.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::sim
{

class CSimRegistry : public IRegistry
{
  public:
    explicit CSimRegistry(std::optional<std::filesystem::path> backingFile = std::nullopt);
    ~CSimRegistry() override;
    CSimRegistry(const CSimRegistry&) = delete;
    CSimRegistry& operator=(const CSimRegistry&) = delete;

    // subKey null or empty opens a new handle to key itself.
    Win32Error RegOpenKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                             RegKey* result) override;
    // subKey null or empty: kHKeyLocalMachine answers itself, another key a new handle to it.
    Win32Error RegCreateKeyW(RegKey key, const wchar_t* subKey, RegKey* result) override;
    // Creates the missing keys of the path; subKey empty opens key itself; subKey null answers 87.
    Win32Error RegCreateKeyExW(RegKey key, const wchar_t* subKey, uint32_t options, uint32_t access,
                               RegKey* result, uint32_t* disposition) override;
    // Closing kHKeyLocalMachine succeeds and changes nothing.
    Win32Error RegCloseKey(RegKey key) override;
    // Data exactly as stored; data without size answers 87.
    Win32Error RegQueryValueExW(RegKey key, const wchar_t* valueName, uint32_t* type, uint8_t* data,
                                uint32_t* size) override;
    // String data comes back terminated (REG_MULTI_SZ with the list's final terminator), the terminators
    // added counted in the size. Without kRrfNoExpand a REG_EXPAND_SZ value is matched and reported as
    // REG_SZ, as the system reports expanded data; the text itself is returned as stored (there is no
    // environment here). No type flag, or kRrfRtRegExpandSz without kRrfNoExpand (unless kRrfRtAny),
    // answers 87.
    Win32Error RegGetValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName, uint32_t flags,
                            uint32_t* type, void* data, uint32_t* size) override;
    Win32Error RegSetValueExW(RegKey key, const wchar_t* valueName, uint32_t type, const uint8_t* data,
                              uint32_t size) override;
    // Creates the subkey when it is missing.
    Win32Error RegSetKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName, uint32_t type,
                               const void* data, uint32_t size) override;
    // A too-small capacity answers 234 and leaves *nameSize as it was, as the system does.
    Win32Error RegEnumKeyExW(RegKey key, uint32_t index, wchar_t* name, uint32_t* nameSize) override;
    // A key with subkeys answers 5; subKey empty deletes key itself.
    Win32Error RegDeleteKeyW(RegKey key, const wchar_t* subKey) override;
    Win32Error RegDeleteValueW(RegKey key, const wchar_t* valueName) override;
    Win32Error RegDeleteKeyValueW(RegKey key, const wchar_t* subKey, const wchar_t* valueName) override;

    // --- Persistence (throws CRegFileError) ---

    // Replaces the tree with the file's and makes it the backing file. The keys replaced are deleted keys to
    // handles still open on them. A refused file leaves the tree as it was and the registry without a backing
    // file, so that nothing is written after a refused load.
    void Load(const std::filesystem::path& file);
    // Writes the tree to a file (atomically), leaving the backing file as it is.
    void Save(const std::filesystem::path& file) const;
    std::optional<std::filesystem::path> BackingFile() const;
    // Why the last save to the backing file failed; nothing when it succeeded. A failed save leaves the
    // change made in memory: the file, not the simulated machine, failed.
    std::optional<std::string> LastSaveError() const;

    // --- Observers for tests, tools and the fault layer: bypass access rights ---
    // Paths are full ("HKEY_LOCAL_MACHINE\\SYSTEM\\...") or relative to HKEY_LOCAL_MACHINE ("SYSTEM\\...").

    bool KeyExists(std::wstring_view keyPath) const;
    std::optional<RegTreeKey> ReadKey(std::wstring_view keyPath) const;
    std::optional<RegTreeValue> ReadValue(std::wstring_view keyPath, std::wstring_view valueName) const;
    // REG_SZ or REG_EXPAND_SZ text up to its first terminator.
    std::optional<std::wstring> ReadString(std::wstring_view keyPath, std::wstring_view valueName) const;
    // A REG_DWORD of four bytes.
    std::optional<uint32_t> ReadDword(std::wstring_view keyPath, std::wstring_view valueName) const;
    RegTreeKey Snapshot() const;
    // The whole tree as the backing file would hold it.
    std::string Dump() const;
    size_t OpenHandleCount() const;
    // The full path of a handle's key ("HKEY_LOCAL_MACHINE\\SOFTWARE\\..."); empty for an unknown handle.
    std::wstring KeyPath(RegKey key) const;
    // The key path of each open handle, in the order they were opened: what a leak report shows.
    std::vector<std::wstring> OpenHandlePaths() const;

    // --- Set-up for tests and tools: bypass access rights, save like any change; a malformed path throws
    // std::invalid_argument ---

    void CreateKey(std::wstring_view keyPath);
    // Creates the key when it is missing.
    void WriteValue(std::wstring_view keyPath, RegTreeValue value);
    void WriteString(std::wstring_view keyPath, std::wstring_view valueName, std::wstring_view text,
                     uint32_t type = kRegSz);
    void WriteDword(std::wstring_view keyPath, std::wstring_view valueName, uint32_t value);
    // Deletes a key and everything under it; false when it is missing.
    bool DeleteKeyTree(std::wstring_view keyPath);

  private:
    struct Node;
    struct OpenKey
    {
        std::shared_ptr<Node> pNode;
        uint32_t access = 0;
    };

    Win32Error FindHandle(RegKey key, OpenKey*& pOpen);
    RegKey AddHandle(std::shared_ptr<Node> pNode, uint32_t access);
    std::shared_ptr<Node> FindPath(std::wstring_view keyPath) const;
    // Walks pNode down the subkey path (not empty); 161 for a malformed path, 2 for a missing key.
    Win32Error FindUnder(const wchar_t* subKey, std::shared_ptr<Node>& pNode) const;
    std::shared_ptr<Node> CreatePath(std::wstring_view keyPath);
    Win32Error CreateUnder(OpenKey& open, std::wstring_view subKey, std::shared_ptr<Node>& pResult,
                           bool& bCreated);
    void DetachAndMarkDeleted(const std::shared_ptr<Node>& pNode);
    RegTreeKey SnapshotOf(const Node& node) const;
    std::shared_ptr<Node> BuildFrom(const RegTreeKey& key, Node* pParent) const;
    void SaveAfterChange();

    mutable std::mutex m_mutex;
    std::shared_ptr<Node> m_pRoot;
    OpenKey m_rootOpen; // what kHKeyLocalMachine stands for
    std::map<uintptr_t, OpenKey> m_handles;
    uintptr_t m_nextHandle = 0x100;
    std::optional<std::filesystem::path> m_backingFile;
    std::optional<std::string> m_saveError;
};

} // namespace kdx::sim
