/*
 * Checks that CSimRegistry answers Win32-style registry calls with the error codes, sizes and
 * bytes the Windows registry API gives. The areas covered are path parsing, case-insensitive
 * names, value round trips, RegGetValueW type filtering and added terminators, enumeration order,
 * access rights, deletion and stale handles, the handle table, fault rules applied through
 * CFaultyRegistry, and concurrent callers. gtest builds a fresh fixture, and so a fresh registry,
 * for each test. Handle-free helpers such as CreateKey, WriteDword, ReadKey, ReadValue, KeyExists
 * and Dump seed or inspect the tree directly, so each Reg* call's effect can be compared with what
 * is stored. Several tests end on OpenHandleCount, so every handle a call hands out must be closed
 * first.
 */
#include "platform/sim/SimRegistry.h"

#include "platform/Handles.h"
#include "platform/sim/faults/FaultyRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kdx::sim
{
namespace
{

// A deep path for seeding, so that its prefixes such as SYSTEM and
// SYSTEM\CurrentControlSet\Services also exist as keys that can be opened.
constexpr const wchar_t* kApplicationLog = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

std::vector<uint8_t> Wide(std::wstring_view text)
{
    // Exactly the characters given, terminators included only where written.
    std::vector<uint8_t> bytes = RegStringBytes(text);
    // RegStringBytes appends one terminator, so dropping the last sizeof(wchar_t) bytes removes
    // it; with a two-byte wchar_t, L"abc" goes from 8 bytes to 6.
    bytes.resize(bytes.size() - sizeof(wchar_t));
    return bytes;
}

class SimRegistryTest : public ::testing::Test
{
  protected:
    // Uses EXPECT rather than ASSERT, so a failed create is recorded and a null handle comes back;
    // the caller owns the returned handle and must close it.
    RegKey Create(const wchar_t* path, uint32_t access = kKeyAllAccess)
    {
        RegKey key = nullptr;
        EXPECT_EQ(m_registry.RegCreateKeyExW(kHKeyLocalMachine, path, 0, access, &key, nullptr),
                  kErrorSuccess);
        return key;
    }

    // Like Create, but the key must already exist, and the access mask is chosen per call so that
    // right checks can be exercised.
    RegKey Open(const wchar_t* path, uint32_t access)
    {
        RegKey key = nullptr;
        EXPECT_EQ(m_registry.RegOpenKeyExW(kHKeyLocalMachine, path, 0, access, &key), kErrorSuccess);
        return key;
    }

    Win32Error Set(RegKey key, const wchar_t* name, uint32_t type, const std::vector<uint8_t>& data)
    {
        // The vector's size is narrowed to the uint32_t byte count the Win32-shaped API takes; an
        // empty vector passes a size of zero.
        return m_registry.RegSetValueExW(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
    }

    // Read only through CFaultyRegistry in the fault test; m_registry is default-constructed and
    // does not receive it.
    CSimFaults m_faults;
    CSimRegistry m_registry;
};

TEST_F(SimRegistryTest, OpenKeyAnswersAsTheSystem)
{
    m_registry.CreateKey(kApplicationLog);
    struct Case
    {
        const wchar_t* subKey;
        Win32Error expected;
    };
    const Case cases[] = {
        {L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", kErrorSuccess},
        {L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\",
         kErrorSuccess}, // one trailing backslash
        {L"system\\currentcontrolset\\SERVICES", kErrorSuccess},
        {L"", kErrorSuccess},     // a new handle to the key itself
        {nullptr, kErrorSuccess}, // the same
        {L"SYSTEM\\Missing", kErrorFileNotFound},
        {L"\\SYSTEM", kErrorBadPathname},
        {L"SYSTEM\\\\CurrentControlSet", kErrorBadPathname},
        {L"SYSTEM\\CurrentControlSet\\\\", kErrorBadPathname},
    };
    for (const Case& c : cases)
    {
        // Starts each case from a non-null value, so a failing open that left the out parameter
        // untouched would be caught by the null check below.
        RegKey key = reinterpret_cast<RegKey>(uintptr_t{1});
        Win32Error error = m_registry.RegOpenKeyExW(kHKeyLocalMachine, c.subKey, 0, kKeyRead, &key);
        EXPECT_EQ(error, c.expected) << (c.subKey ? c.subKey : L"(null)");
        if (error == kErrorSuccess)
        {
            EXPECT_NE(key, nullptr);
            EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
        }
        else
        {
            EXPECT_EQ(key, nullptr) << "a failed open leaves no handle";
        }
    }
    // Every successful open in the loop is closed and failed opens allocate nothing, so the table
    // is empty again.
    EXPECT_EQ(m_registry.OpenHandleCount(), 0u);

    RegKey key = nullptr;
    // A handle value the registry never handed out is refused with kErrorInvalidHandle, and a
    // missing out pointer with kErrorInvalidParameter.
    EXPECT_EQ(
        m_registry.RegOpenKeyExW(reinterpret_cast<RegKey>(uintptr_t{0x7777}), L"SYSTEM", 0, kKeyRead, &key),
        kErrorInvalidHandle);
    EXPECT_EQ(m_registry.RegOpenKeyExW(kHKeyLocalMachine, L"SYSTEM", 0, kKeyRead, nullptr),
              kErrorInvalidParameter);
}

TEST_F(SimRegistryTest, CreateKeyMakesTheWholePathAndReportsDisposition)
{
    RegKey key = nullptr;
    uint32_t disposition = 0;
    ASSERT_EQ(m_registry.RegCreateKeyExW(kHKeyLocalMachine, L"SOFTWARE\\Vendor\\Tool", 0, kKeyAllAccess, &key,
                                         &disposition),
              kErrorSuccess);
    // Both missing keys, Vendor and Tool, are made by this single call under the existing
    // SOFTWARE.
    EXPECT_EQ(disposition, kRegCreatedNewKey);
    // KeyExists accepts a path led by HKEY_LOCAL_MACHINE as well as one relative to it.
    EXPECT_TRUE(m_registry.KeyExists(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor"));
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);

    // Another case, a leading and a trailing backslash: the same key, opened.
    ASSERT_EQ(m_registry.RegCreateKeyExW(kHKeyLocalMachine, L"\\software\\VENDOR\\tool\\", 0, kKeyRead, &key,
                                         &disposition),
              kErrorSuccess);
    EXPECT_EQ(disposition, kRegOpenedExistingKey);
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
    std::optional<RegTreeKey> vendor = m_registry.ReadKey(L"SOFTWARE\\Vendor");
    ASSERT_TRUE(vendor);
    ASSERT_EQ(vendor->subkeys.size(), 1u);
    // Lookup ignores case, but the stored name is the one from the first creation, "Tool" rather
    // than "tool".
    EXPECT_EQ(vendor->subkeys[0].name, L"Tool") << "the case given at creation stays";

    // Unlike RegOpenKeyExW, where a null subkey opens the key itself, RegCreateKeyExW refuses a
    // null subkey.
    EXPECT_EQ(m_registry.RegCreateKeyExW(kHKeyLocalMachine, nullptr, 0, kKeyRead, &key, nullptr),
              kErrorInvalidParameter);
    EXPECT_EQ(m_registry.RegCreateKeyExW(kHKeyLocalMachine, L"A\\\\B", 0, kKeyRead, &key, nullptr),
              kErrorBadPathname);
    // A malformed path is refused before any part of it is created, so not even "A" appears.
    EXPECT_FALSE(m_registry.KeyExists(L"A"));

    // RegCreateKeyW: the predefined key answers itself; a new key opens with every right.
    ASSERT_EQ(m_registry.RegCreateKeyW(kHKeyLocalMachine, nullptr, &key), kErrorSuccess);
    // The predefined key itself comes back rather than a new handle, so nothing is added to the
    // table and nothing needs closing.
    EXPECT_EQ(key, kHKeyLocalMachine);
    ASSERT_EQ(m_registry.RegCreateKeyW(kHKeyLocalMachine, L"SOFTWARE\\Other", &key), kErrorSuccess);
    // RegCreateKeyW takes no access mask, yet the new handle can set values, matching the comment
    // above.
    EXPECT_EQ(Set(key, L"v", kRegDword, RegDwordBytes(7)), kErrorSuccess);
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
    EXPECT_EQ(m_registry.ReadDword(L"SOFTWARE\\Other", L"v"), 7u);
    EXPECT_EQ(m_registry.OpenHandleCount(), 0u);
}

TEST_F(SimRegistryTest, NamesCompareWithoutRegardToCaseAndKeepTheirCase)
{
    // The non-ASCII capital A with diaeresis shows that case folding reaches beyond ASCII: it is
    // later opened as the lowercase letter with "PFEL" in capitals.
    RegKey key = Create(L"SOFTWARE\\\u00C4pfel");
    ASSERT_EQ(Set(key, L"MyValue", kRegDword, RegDwordBytes(1)), kErrorSuccess);
    // Same name under another case, so this replaces the data of MyValue instead of adding a
    // value.
    ASSERT_EQ(Set(key, L"MYVALUE", kRegDword, RegDwordBytes(2)), kErrorSuccess);
    ASSERT_EQ(Set(key, L"\u00E9t\u00E9", kRegDword, RegDwordBytes(3)), kErrorSuccess);
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);

    // CRegKey closes its handle through m_registry when destroyed; Put() gives the out pointer the
    // open fills.
    CRegKey reopened(m_registry);
    ASSERT_EQ(
        m_registry.RegOpenKeyExW(kHKeyLocalMachine, L"software\\\u00E4PFEL", 0, kKeyRead, reopened.Put()),
        kErrorSuccess);
    uint32_t value = 0;
    uint32_t size = sizeof(value);
    ASSERT_EQ(m_registry.RegQueryValueExW(reopened.Get(), L"myvalue", nullptr,
                                          reinterpret_cast<uint8_t*>(&value), &size),
              kErrorSuccess);
    // The second set's data, 2, is what is stored under the merged name.
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(m_registry.ReadDword(L"SOFTWARE\\\u00C4pfel", L"\u00C9T\u00C9"), 3u);

    std::optional<RegTreeKey> tree = m_registry.ReadKey(L"SOFTWARE\\\u00E4pfel");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name, L"\u00C4pfel");
    ASSERT_EQ(tree->values.size(), 2u) << "setting a value under another case replaces it";
    // The data is from the second set, but the name is still the one the value was first created
    // with.
    EXPECT_EQ(tree->values[0].name, L"MyValue");
}

TEST_F(SimRegistryTest, ValuesComeBackByteForByte)
{
    struct Case
    {
        const wchar_t* name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    // Covers an unterminated string, an empty string, a multi-string with an empty member, a type
    // number outside the named ones, the default value (empty name) and a type with no data.
    std::vector<Case> cases = {
        {L"Sz", kRegSz, RegStringBytes(L"C:\\Program Files\\x.exe")},
        {L"SzUnterminated", kRegSz, Wide(L"abc")},
        {L"SzEmpty", kRegSz, RegStringBytes(L"")},
        {L"Expand", kRegExpandSz, RegStringBytes(L"%SystemRoot%\\x")},
        {L"Multi", kRegMultiSz, RegMultiStringBytes({L"first", L"", L"third"})},
        {L"Dword", kRegDword, RegDwordBytes(0xDEADBEEF)},
        {L"Qword", kRegQword, RegQwordBytes(0x0123456789ABCDEFull)},
        {L"Binary", kRegBinary, {0x00, 0xFF, 0x10, 0x00}},
        {L"None", kRegNone, {}},
        {L"", kRegSz, RegStringBytes(L"default")},
        {L"Odd", 0x12345, {1, 2, 3}},
    };
    RegKey key = Create(L"SOFTWARE\\Values");
    for (const Case& c : cases)
    {
        ASSERT_EQ(Set(key, c.name, c.type, c.data), kErrorSuccess) << c.name;
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "value '" << testing::PrintToString(std::wstring(c.name)) << "'");
        uint32_t type = 0;
        uint32_t size = 0;
        // With no data buffer, the call reports only the type and the byte count.
        ASSERT_EQ(m_registry.RegQueryValueExW(key, c.name, &type, nullptr, &size), kErrorSuccess);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());

        // Eight guard bytes of 0xCC after the data space let the check below detect any write past
        // the reported size.
        std::vector<uint8_t> buffer(c.data.size() + 8, 0xCC);
        size = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(m_registry.RegQueryValueExW(key, c.name, &type, buffer.data(), &size), kErrorSuccess);
        // RegQueryValueExW returns the stored bytes as they are: the unterminated string comes
        // back as 6 bytes, with no terminator added.
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), c.data);
        EXPECT_EQ(buffer[size], 0xCC) << "nothing is written past the data";

        // Skipped for empty data, where size() - 1 would wrap around instead of giving a smaller
        // buffer.
        if (!c.data.empty())
        {
            size = static_cast<uint32_t>(c.data.size() - 1);
            EXPECT_EQ(m_registry.RegQueryValueExW(key, c.name, &type, buffer.data(), &size), kErrorMoreData);
            // A buffer one byte short gives kErrorMoreData and sets size to the full byte count
            // needed.
            EXPECT_EQ(size, c.data.size());
        }
        // The handle-free reader must agree with what the handle-based calls returned.
        EXPECT_EQ(m_registry.ReadValue(L"SOFTWARE\\Values", c.name), (RegTreeValue{c.name, c.type, c.data}));
    }
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
}

TEST_F(SimRegistryTest, QueryValueErrors)
{
    RegKey key = Create(L"SOFTWARE\\Q");
    uint8_t buffer[8];
    uint32_t size = sizeof(buffer);
    EXPECT_EQ(m_registry.RegQueryValueExW(key, L"Missing", nullptr, buffer, &size), kErrorFileNotFound);
    // A null name means the default value, which does not exist until it is set.
    EXPECT_EQ(m_registry.RegQueryValueExW(key, nullptr, nullptr, buffer, &size), kErrorFileNotFound)
        << "a key has no default value until one is set";
    // Sets the default value through a null name; the next query reaches it through an empty name.
    ASSERT_EQ(Set(key, nullptr, kRegDword, RegDwordBytes(5)), kErrorSuccess);
    // size still holds 8 from above, enough for the 4-byte DWORD.
    EXPECT_EQ(m_registry.RegQueryValueExW(key, L"", nullptr, buffer, &size), kErrorSuccess)
        << "the empty name and no name are both the default value";
    // A data buffer without a size pointer is refused, while passing neither (next line) only
    // checks that the value exists.
    EXPECT_EQ(m_registry.RegQueryValueExW(key, L"", nullptr, buffer, nullptr), kErrorInvalidParameter);
    EXPECT_EQ(m_registry.RegQueryValueExW(key, L"", nullptr, nullptr, nullptr), kErrorSuccess);
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
}

TEST_F(SimRegistryTest, GetValueRestrictsTypesAndTerminatesStrings)
{
    RegKey key = Create(L"SOFTWARE\\G");
    ASSERT_EQ(Set(key, L"Sz", kRegSz, RegStringBytes(L"abc")), kErrorSuccess);
    ASSERT_EQ(Set(key, L"SzBare", kRegSz, Wide(L"abc")), kErrorSuccess);
    // Zero bytes are stored; RegGetValueW hands this back as a lone terminator.
    ASSERT_EQ(Set(key, L"SzEmpty", kRegSz, {}), kErrorSuccess);
    // "a" followed by one terminator: a multi-string missing the empty string that closes the
    // list, which RegGetValueW completes.
    ASSERT_EQ(Set(key, L"MultiOne", kRegMultiSz, Wide(std::wstring(L"a\0", 2))), kErrorSuccess);
    ASSERT_EQ(Set(key, L"MultiFull", kRegMultiSz, RegMultiStringBytes({L"a", L"b"})), kErrorSuccess);
    ASSERT_EQ(Set(key, L"Expand", kRegExpandSz, RegStringBytes(L"%TEMP%")), kErrorSuccess);
    ASSERT_EQ(Set(key, L"Dword", kRegDword, RegDwordBytes(9)), kErrorSuccess);
    ASSERT_EQ(Set(key, L"Other", 0x12345, {1, 2}), kErrorSuccess);
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);

    struct Case
    {
        const wchar_t* value;
        uint32_t flags;
        Win32Error expected;
        uint32_t type;
        std::vector<uint8_t> data; // what comes back on success
    };
    // On a type mismatch the stored type is still reported, while parameter errors and a missing
    // value leave type at 0.
    const std::vector<Case> cases = {
        {L"Sz", kRrfRtRegSz, kErrorSuccess, kRegSz, RegStringBytes(L"abc")},
        {L"SzBare", kRrfRtRegSz, kErrorSuccess, kRegSz, RegStringBytes(L"abc")},
        {L"SzEmpty", kRrfRtRegSz, kErrorSuccess, kRegSz, RegStringBytes(L"")},
        {L"MultiOne", kRrfRtRegMultiSz, kErrorSuccess, kRegMultiSz, RegMultiStringBytes({L"a"})},
        {L"MultiFull", kRrfRtAny, kErrorSuccess, kRegMultiSz, RegMultiStringBytes({L"a", L"b"})},
        {L"Dword", kRrfRtRegDword, kErrorSuccess, kRegDword, RegDwordBytes(9)},
        {L"Dword", kRrfRtRegSz | kRrfRtRegMultiSz, kErrorUnsupportedType, kRegDword, {}},
        {L"Sz", kRrfRtRegDword, kErrorUnsupportedType, kRegSz, {}},
        // Unexpanded data is reported as REG_SZ unless the caller asks for it as it is.
        {L"Expand", kRrfRtRegSz, kErrorSuccess, kRegSz, RegStringBytes(L"%TEMP%")},
        {L"Expand", kRrfRtRegExpandSz | kRrfNoExpand, kErrorSuccess, kRegExpandSz, RegStringBytes(L"%TEMP%")},
        {L"Expand", kRrfRtRegSz | kRrfNoExpand, kErrorUnsupportedType, kRegExpandSz, {}},
        {L"Expand", kRrfRtRegExpandSz, kErrorInvalidParameter, 0, {}},
        {L"Other", kRrfRtAny, kErrorSuccess, 0x12345, {1, 2}},
        {L"Other", kRrfRtRegBinary, kErrorUnsupportedType, 0x12345, {}},
        {L"Sz", 0, kErrorInvalidParameter, 0, {}},
        {L"Missing", kRrfRtAny, kErrorFileNotFound, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(std::wstring(c.value)) << " flags 0x" << std::hex << c.flags);
        uint32_t type = 0;
        // Matches the buffer's capacity; on success the call rewrites it with the bytes returned.
        uint32_t size = 64;
        uint8_t buffer[64] = {};
        EXPECT_EQ(m_registry.RegGetValueW(kHKeyLocalMachine, L"SOFTWARE\\G", c.value, c.flags, &type, buffer,
                                          &size),
                  c.expected);
        // Checked on every outcome, not just success, because a refused type still reports what is
        // stored.
        EXPECT_EQ(type, c.type);
        if (c.expected == kErrorSuccess)
        {
            // size now includes any terminator the call added, such as the 2-byte one for SzEmpty
            // on a two-byte wchar_t.
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), c.data);
        }
    }
}

TEST_F(SimRegistryTest, GetValueSizesCountTheAddedTerminator)
{
    // WriteValue stores the raw bytes, four characters with no terminator, bypassing the handle
    // API.
    m_registry.WriteValue(L"SOFTWARE\\G", RegTreeValue{L"Bare", kRegSz, Wide(L"abcd")});
    // Four stored characters plus the one terminator RegGetValueW adds.
    const uint32_t needed = 5 * sizeof(wchar_t);

    // With a null data pointer only the needed size comes back, already counting the terminator.
    uint32_t size = 0;
    ASSERT_EQ(m_registry.RegGetValueW(kHKeyLocalMachine, L"SOFTWARE\\G", L"Bare", kRrfRtRegSz, nullptr,
                                      nullptr, &size),
              kErrorSuccess);
    EXPECT_EQ(size, needed);

    // Room for the stored data but not for the terminator is too small.
    std::vector<uint8_t> buffer(needed, 0xCC);
    // Exactly the stored 4 characters fit, but the added terminator does not, so the call reports
    // kErrorMoreData and the full 5-character size.
    size = needed - sizeof(wchar_t);
    EXPECT_EQ(m_registry.RegGetValueW(kHKeyLocalMachine, L"SOFTWARE\\G", L"Bare", kRrfRtRegSz, nullptr,
                                      buffer.data(), &size),
              kErrorMoreData);
    EXPECT_EQ(size, needed);
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(m_registry.RegGetValueW(kHKeyLocalMachine, L"SOFTWARE\\G", L"Bare", kRrfRtRegSz, nullptr,
                                      buffer.data(), nullptr),
              kErrorInvalidParameter);

    // A missing subkey fails with kErrorFileNotFound before any type check.
    EXPECT_EQ(m_registry.RegGetValueW(kHKeyLocalMachine, L"SOFTWARE\\Missing", L"Bare", kRrfRtAny, nullptr,
                                      nullptr, &size),
              kErrorFileNotFound);
    // The terminator is added only in the caller's buffer, never written back to the store.
    EXPECT_EQ(m_registry.ReadValue(L"SOFTWARE\\G", L"Bare")->data, Wide(L"abcd"))
        << "the stored data is unchanged";
}

TEST_F(SimRegistryTest, EnumerationIsOrderedAndChecksCapacity)
{
    // Created out of order, so the sorted result below can only come from the enumeration itself.
    for (const wchar_t* name : {L"0002", L"Properties", L"0000", L"0010", L"0001"})
    {
        m_registry.CreateKey(std::wstring(L"SYSTEM\\Class\\") + name);
    }
    CRegKey key(m_registry);
    ASSERT_EQ(m_registry.RegOpenKeyExW(kHKeyLocalMachine, L"SYSTEM\\Class", 0, kKeyRead, key.Put()),
              kErrorSuccess);

    std::vector<std::wstring> names;
    wchar_t name[16];
    uint32_t index = 0;
    while (true)
    {
        // Reset each pass because a successful call overwrites it with the name's length, which
        // excludes the terminator.
        uint32_t size = 16;
        Win32Error error = m_registry.RegEnumKeyExW(key.Get(), index++, name, &size);
        if (error == kErrorNoMoreItems)
        {
            break;
        }
        ASSERT_EQ(error, kErrorSuccess);
        EXPECT_EQ(size, std::wcslen(name));
        names.emplace_back(name);
    }
    // Sorted by name, compared character by character, so "0010" follows "0002" and the digits
    // come before "Properties".
    EXPECT_EQ(names, (std::vector<std::wstring>{L"0000", L"0001", L"0002", L"0010", L"Properties"}));

    uint32_t size = 4; // "0000" needs 5 with its terminator
    EXPECT_EQ(m_registry.RegEnumKeyExW(key.Get(), 0, name, &size), kErrorMoreData);
    EXPECT_EQ(size, 4u) << "the system leaves the capacity as it was";
    // Five is exactly four characters plus the terminator; on return size holds the length without
    // it.
    size = 5;
    EXPECT_EQ(m_registry.RegEnumKeyExW(key.Get(), 0, name, &size), kErrorSuccess);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(name, L"0000");
    // A null size pointer is refused.
    EXPECT_EQ(m_registry.RegEnumKeyExW(key.Get(), 0, name, nullptr), kErrorInvalidParameter);
}

TEST_F(SimRegistryTest, EachCallChecksItsRight)
{
    // WriteDword creates the missing keys on its path, so SOFTWARE\R and its subkey Sub both
    // exist.
    m_registry.WriteDword(L"SOFTWARE\\R\\Sub", L"v", 1);
    m_registry.WriteDword(L"SOFTWARE\\R", L"v", 1);
    uint32_t data = 0;
    uint32_t size = sizeof(data);
    wchar_t name[8];
    uint32_t nameSize = 8;
    RegKey created = nullptr;
    auto query = [&](RegKey key)
    { return m_registry.RegQueryValueExW(key, L"v", nullptr, reinterpret_cast<uint8_t*>(&data), &size); };
    auto get = [&](RegKey key)
    { return m_registry.RegGetValueW(key, nullptr, L"v", kRrfRtAny, nullptr, &data, &size); };
    auto set = [&](RegKey key) { return Set(key, L"v", kRegDword, RegDwordBytes(2)); };
    auto setKeyValue = [&](RegKey key)
    { return m_registry.RegSetKeyValueW(key, nullptr, L"v", kRegDword, &data, sizeof(data)); };
    // Deletes a value that does not exist, so a granted right turns the result into
    // kErrorFileNotFound; the rights check comes before the lookup.
    auto deleteValue = [&](RegKey key) { return m_registry.RegDeleteValueW(key, L"absent"); };
    auto enumerate = [&](RegKey key)
    {
        nameSize = 8;
        return m_registry.RegEnumKeyExW(key, 0, name, &nameSize);
    };
    // Closes any handle it gets, so the table ends empty.
    auto createNew = [&](RegKey key)
    {
        Win32Error error = m_registry.RegCreateKeyExW(key, L"New", 0, kKeyRead, &created, nullptr);
        if (error == kErrorSuccess)
        {
            m_registry.RegCloseKey(created);
        }
        return error;
    };
    // Sub already exists, so create only opens it; with KEY_READ on the parent, opening succeeds
    // while making New is denied.
    auto createExisting = [&](RegKey key)
    {
        Win32Error error = m_registry.RegCreateKeyExW(key, L"Sub", 0, kKeyRead, &created, nullptr);
        if (error == kErrorSuccess)
        {
            m_registry.RegCloseKey(created);
        }
        return error;
    };
    struct Case
    {
        const char* what;
        uint32_t access;
        std::function<Win32Error(RegKey)> call;
        Win32Error expected;
    };
    // Each case opens SOFTWARE\R with only the listed rights; the first two show that extra bits
    // such as KEY_WOW64_64KEY neither grant nor block a right.
    const Case cases[] = {
        {"query with KEY_SET_VALUE", kKeySetValue, query, kErrorAccessDenied},
        {"query with KEY_QUERY_VALUE|KEY_WOW64_64KEY", kKeyQueryValue | kKeyWow6464Key, query, kErrorSuccess},
        {"get with KEY_SET_VALUE", kKeySetValue, get, kErrorAccessDenied},
        {"get with KEY_READ", kKeyRead, get, kErrorSuccess},
        {"set with KEY_READ", kKeyRead, set, kErrorAccessDenied},
        {"set with KEY_SET_VALUE", kKeySetValue, set, kErrorSuccess},
        {"set key value with KEY_READ", kKeyRead, setKeyValue, kErrorAccessDenied},
        {"delete value with KEY_READ", kKeyRead, deleteValue, kErrorAccessDenied},
        {"delete value with KEY_WRITE", kKeyWrite, deleteValue, kErrorFileNotFound},
        {"enumerate with KEY_QUERY_VALUE", kKeyQueryValue, enumerate, kErrorAccessDenied},
        {"enumerate with KEY_ENUMERATE_SUB_KEYS", kKeyEnumerateSubKeys, enumerate, kErrorSuccess},
        {"create a subkey with KEY_READ", kKeyRead, createNew, kErrorAccessDenied},
        {"open an existing subkey through create with KEY_READ", kKeyRead, createExisting, kErrorSuccess},
        {"anything with GENERIC_READ", 0x80000000, enumerate, kErrorSuccess},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own handle with that access and closes it, so rights never carry over
        // between cases.
        RegKey key = Open(L"SOFTWARE\\R", c.access);
        EXPECT_EQ(c.call(key), c.expected) << c.what;
        EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
    }
    EXPECT_FALSE(m_registry.KeyExists(L"SOFTWARE\\R\\New")) << "a refused create creates nothing";
    EXPECT_EQ(m_registry.OpenHandleCount(), 0u);
}

TEST_F(SimRegistryTest, CallsThatOpenTheSubkeyNeedNoRightOnTheHandle)
{
    m_registry.WriteDword(L"SOFTWARE\\R\\Sub", L"v", 1);
    // Opened with no rights at all: each call below names a subkey and opens it itself, so the
    // handle's own rights are not checked.
    RegKey key = Open(L"SOFTWARE\\R", 0);
    uint32_t data = 0;
    uint32_t size = sizeof(data);
    EXPECT_EQ(m_registry.RegGetValueW(key, L"Sub", L"v", kRrfRtRegDword, nullptr, &data, &size),
              kErrorSuccess);
    EXPECT_EQ(data, 1u);
    data = 2;
    EXPECT_EQ(m_registry.RegSetKeyValueW(key, L"Sub", L"v", kRegDword, &data, sizeof(data)), kErrorSuccess);
    EXPECT_EQ(m_registry.ReadDword(L"SOFTWARE\\R\\Sub", L"v"), 2u);
    // Removes only the value; the subkey stays.
    EXPECT_EQ(m_registry.RegDeleteKeyValueW(key, L"Sub", L"v"), kErrorSuccess);
    EXPECT_FALSE(m_registry.ReadValue(L"SOFTWARE\\R\\Sub", L"v"));
    EXPECT_EQ(m_registry.RegCloseKey(key), kErrorSuccess);
}

TEST_F(SimRegistryTest, SetKeyValueCreatesTheSubkey)
{
    // sizeof counts the terminator, so three wide characters are stored.
    const wchar_t text[] = L"on";
    // Both New and Deep are missing and are made by this one call.
    ASSERT_EQ(m_registry.RegSetKeyValueW(kHKeyLocalMachine, L"SOFTWARE\\New\\Deep", L"Mode", kRegSz, text,
                                         sizeof(text)),
              kErrorSuccess);
    EXPECT_EQ(m_registry.ReadString(L"SOFTWARE\\New\\Deep", L"Mode"), L"on");
    // A null data pointer with a non-zero size is refused.
    EXPECT_EQ(m_registry.RegSetKeyValueW(kHKeyLocalMachine, L"SOFTWARE", L"x", kRegBinary, nullptr, 3),
              kErrorInvalidParameter);
}

TEST_F(SimRegistryTest, DeletingKeysAndValues)
{
    m_registry.WriteDword(L"SOFTWARE\\D\\Leaf", L"v", 1);
    m_registry.WriteDword(L"SOFTWARE\\D", L"w", 1);
    EXPECT_EQ(m_registry.RegDeleteKeyW(kHKeyLocalMachine, L"SOFTWARE\\D"), kErrorAccessDenied)
        << "a key with subkeys is not deleted";
    // Missing keys, a null path and the root itself are each refused with a different code.
    EXPECT_EQ(m_registry.RegDeleteKeyW(kHKeyLocalMachine, L"SOFTWARE\\D\\Missing"), kErrorFileNotFound);
    EXPECT_EQ(m_registry.RegDeleteKeyW(kHKeyLocalMachine, nullptr), kErrorInvalidParameter);
    EXPECT_EQ(m_registry.RegDeleteKeyW(kHKeyLocalMachine, L""), kErrorAccessDenied)
        << "HKEY_LOCAL_MACHINE stays";

    // Opened before the delete, so the handle outlives its key.
    RegKey leaf = Open(L"SOFTWARE\\D\\Leaf", kKeyAllAccess);
    // The path matches case-insensitively, and Leaf goes because it has no subkeys.
    ASSERT_EQ(m_registry.RegDeleteKeyW(kHKeyLocalMachine, L"software\\d\\LEAF"), kErrorSuccess);
    EXPECT_FALSE(m_registry.KeyExists(L"SOFTWARE\\D\\Leaf"));

    // The open handle now answers that its key is deleted, to everything but closing.
    uint32_t size = 0;
    wchar_t name[8];
    uint32_t nameSize = 8;
    RegKey sub = nullptr;
    EXPECT_EQ(m_registry.RegQueryValueExW(leaf, L"v", nullptr, nullptr, &size), kErrorKeyDeleted);
    EXPECT_EQ(Set(leaf, L"v", kRegDword, RegDwordBytes(1)), kErrorKeyDeleted);
    EXPECT_EQ(m_registry.RegEnumKeyExW(leaf, 0, name, &nameSize), kErrorKeyDeleted);
    EXPECT_EQ(m_registry.RegCreateKeyExW(leaf, L"Sub", 0, kKeyRead, &sub, nullptr), kErrorKeyDeleted);
    // Even reopening the handle's own key through an empty subkey fails.
    EXPECT_EQ(m_registry.RegOpenKeyExW(leaf, L"", 0, kKeyRead, &sub), kErrorKeyDeleted);
    EXPECT_EQ(m_registry.RegCloseKey(leaf), kErrorSuccess);
    EXPECT_FALSE(m_registry.KeyExists(L"SOFTWARE\\D\\Leaf"))
        << "nothing was recreated through the stale handle";

    // An empty subkey deletes the handle's own key.
    RegKey d = Open(L"SOFTWARE\\D", kKeyAllAccess);
    EXPECT_EQ(m_registry.RegDeleteValueW(d, L"missing"), kErrorFileNotFound);
    // "W" removes "w", since value names compare without regard to case.
    EXPECT_EQ(m_registry.RegDeleteValueW(d, L"W"), kErrorSuccess);
    EXPECT_FALSE(m_registry.ReadValue(L"SOFTWARE\\D", L"w"));
    // The value is already gone, and a missing key gives the same code.
    EXPECT_EQ(m_registry.RegDeleteKeyValueW(kHKeyLocalMachine, L"SOFTWARE\\D", L"w"), kErrorFileNotFound);
    EXPECT_EQ(m_registry.RegDeleteKeyValueW(kHKeyLocalMachine, L"SOFTWARE\\Nope", L"w"), kErrorFileNotFound);
    // Succeeds only because Leaf is already deleted; D with a subkey was refused above.
    EXPECT_EQ(m_registry.RegDeleteKeyW(d, L""), kErrorSuccess);
    EXPECT_FALSE(m_registry.KeyExists(L"SOFTWARE\\D"));
    // Closing a handle whose key was deleted still succeeds.
    EXPECT_EQ(m_registry.RegCloseKey(d), kErrorSuccess);
}

TEST_F(SimRegistryTest, DeletingATreeDeletesItsKeysForOpenHandles)
{
    m_registry.CreateKey(L"SYSTEM\\CurrentControlSet\\Services\\Svc\\Parameters");
    RegKey parameters = Open(L"SYSTEM\\CurrentControlSet\\Services\\Svc\\Parameters", kKeyRead);
    // DeleteKeyTree returns whether anything was removed, takes paths with or without
    // HKEY_LOCAL_MACHINE, and removes the whole subtree.
    EXPECT_TRUE(m_registry.DeleteKeyTree(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Svc"));
    // Nothing is left to remove, so the second call reports false.
    EXPECT_FALSE(m_registry.DeleteKeyTree(L"SYSTEM\\CurrentControlSet\\Services\\Svc"));
    EXPECT_TRUE(m_registry.KeyExists(L"SYSTEM\\CurrentControlSet\\Services"));
    uint32_t size = 0;
    // A handle to a descendant, not just to the deleted key, sees kErrorKeyDeleted.
    EXPECT_EQ(m_registry.RegQueryValueExW(parameters, L"x", nullptr, nullptr, &size), kErrorKeyDeleted);
    EXPECT_EQ(m_registry.RegCloseKey(parameters), kErrorSuccess);
}

TEST_F(SimRegistryTest, HandleTableCountsWhatIsOpen)
{
    // Closing the predefined root succeeds and leaves the table empty.
    EXPECT_EQ(m_registry.RegCloseKey(kHKeyLocalMachine), kErrorSuccess)
        << "closing the predefined key is harmless";
    RegKey a = Create(L"SOFTWARE\\A");
    RegKey b = Open(L"SOFTWARE", kKeyRead);
    EXPECT_NE(a, b);
    EXPECT_EQ(m_registry.OpenHandleCount(), 2u);
    // Full paths under HKEY_LOCAL_MACHINE, here in the order the handles were opened.
    EXPECT_EQ(m_registry.OpenHandlePaths(), (std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE\\SOFTWARE\\A",
                                                                       L"HKEY_LOCAL_MACHINE\\SOFTWARE"}));
    EXPECT_EQ(m_registry.RegCloseKey(a), kErrorSuccess);
    // A closed handle is gone from the table: closing or using it again gives kErrorInvalidHandle.
    EXPECT_EQ(m_registry.RegCloseKey(a), kErrorInvalidHandle);
    uint32_t size = 0;
    EXPECT_EQ(m_registry.RegQueryValueExW(a, L"x", nullptr, nullptr, &size), kErrorInvalidHandle);
    {
        // CRegKey takes ownership of b and closes it at the end of the block.
        CRegKey owned(m_registry, b);
        EXPECT_EQ(m_registry.OpenHandleCount(), 1u);
    }
    EXPECT_EQ(m_registry.OpenHandleCount(), 0u);
}

TEST_F(SimRegistryTest, FaultsReachEveryCallWithThePathAsDetail)
{
    m_registry.WriteDword(L"SOFTWARE\\F\\Sub", L"v", 1);
    m_registry.WriteDword(L"SOFTWARE\\F", L"v", 1);
    constexpr Win32Error kCode = 0x4321;
    RegKey key = Open(L"SOFTWARE\\F", kKeyAllAccess);
    // Calls made through faulty consult the rules in m_faults before reaching m_registry; calls on
    // m_registry itself do not.
    CFaultyRegistry faulty(m_registry, m_faults);
    RegKey out = nullptr;
    uint32_t data = 5;
    uint32_t size = sizeof(data);
    wchar_t name[8];
    uint32_t nameSize = 8;
    struct Case
    {
        const wchar_t* operation;
        const wchar_t* detail; // what the call's detail ends with
        std::function<Win32Error()> call;
    };
    // Each expected detail is the handle's path, then the subkey, then the value name, joined by
    // backslashes; for example RegGetValueW with Sub and v gives ...\SOFTWARE\F\Sub\v.
    const Case cases[] = {
        {L"RegOpenKeyExW", L"\\SOFTWARE\\F\\Sub",
         [&] { return faulty.RegOpenKeyExW(key, L"Sub", 0, kKeyRead, &out); }},
        {L"RegCreateKeyW", L"\\SOFTWARE\\F\\New", [&] { return faulty.RegCreateKeyW(key, L"New", &out); }},
        {L"RegCreateKeyExW", L"\\SOFTWARE\\F\\New",
         [&] { return faulty.RegCreateKeyExW(key, L"New", 0, kKeyRead, &out, nullptr); }},
        {L"RegQueryValueExW", L"\\SOFTWARE\\F\\v",
         [&] { return faulty.RegQueryValueExW(key, L"v", nullptr, nullptr, &size); }},
        {L"RegGetValueW", L"\\SOFTWARE\\F\\Sub\\v",
         [&] { return faulty.RegGetValueW(key, L"Sub", L"v", kRrfRtAny, nullptr, nullptr, &size); }},
        {L"RegSetValueExW", L"\\SOFTWARE\\F\\v",
         [&] { return faulty.RegSetValueExW(key, L"v", kRegDword, reinterpret_cast<uint8_t*>(&data), 4); }},
        {L"RegSetKeyValueW", L"\\SOFTWARE\\F\\Sub\\v",
         [&] { return faulty.RegSetKeyValueW(key, L"Sub", L"v", kRegDword, &data, 4); }},
        {L"RegEnumKeyExW", L"\\SOFTWARE\\F", [&] { return faulty.RegEnumKeyExW(key, 0, name, &nameSize); }},
        {L"RegDeleteKeyW", L"\\SOFTWARE\\F\\Sub", [&] { return faulty.RegDeleteKeyW(key, L"Sub"); }},
        {L"RegDeleteValueW", L"\\SOFTWARE\\F\\v", [&] { return faulty.RegDeleteValueW(key, L"v"); }},
        {L"RegDeleteKeyValueW", L"\\SOFTWARE\\F\\Sub\\v",
         [&] { return faulty.RegDeleteKeyValueW(key, L"Sub", L"v"); }},
    };
    // A snapshot of the whole tree, compared after all cases to show that no faulted call changed
    // anything.
    const std::string before = m_registry.Dump();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.operation)));
        // The detail names the full path: a rule on it fires, a rule on another path does not.
        int other = m_faults.FailAlways(c.operation, kCode, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Elsewhere");
        int rule = m_faults.FailAlways(c.operation, kCode, std::wstring(L"HKEY_LOCAL_MACHINE") + c.detail);
        uint32_t fired = m_faults.Fired();
        EXPECT_EQ(c.call(), kCode);
        // A rise of exactly one shows that only the matching rule fired, not the one on Elsewhere.
        EXPECT_EQ(m_faults.Fired(), fired + 1);
        // Both rules are removed, so the next case starts with no rules.
        m_faults.Remove(rule);
        m_faults.Remove(other);
    }
    EXPECT_EQ(m_registry.Dump(), before) << "a faulted call changes nothing";
    // Only key, opened before the loop, remains; the faulted opens and creates added nothing.
    EXPECT_EQ(m_registry.OpenHandleCount(), 1u) << "a faulted open or create hands out no handle";

    // This rule names the path without HKEY_LOCAL_MACHINE and still fires, on the first close.
    m_faults.FailNth(L"RegCloseKey", 1, kCode, L"SOFTWARE\\F");
    EXPECT_EQ(faulty.RegCloseKey(key), kCode);
    EXPECT_EQ(m_registry.OpenHandleCount(), 0u) << "a faulted close still releases the handle";

    // The observers and set-up calls are the test's own view: no rule reaches them.
    m_faults.FailAlways(L"*", kCode);
    const uint64_t calls = m_faults.Calls(L"*");
    m_registry.WriteDword(L"SOFTWARE\\F", L"w", 2);
    EXPECT_EQ(m_registry.ReadDword(L"SOFTWARE\\F", L"w"), 2u);
    EXPECT_TRUE(m_registry.KeyExists(L"SOFTWARE\\F\\Sub"));
    // Calls(L"*") counts calls that reached m_faults; it is unchanged, so the direct calls above
    // never consulted it.
    EXPECT_EQ(m_faults.Calls(L"*"), calls);
}

TEST_F(SimRegistryTest, ConcurrentCallersSeeAConsistentTree)
{
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 50;
    std::vector<std::thread> threads;
    // Atomic because all threads increment it at once; gtest checks are made only after the join.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kKeysEach; ++i)
                {
                    // Names join the thread and loop numbers, so no two threads touch the same
                    // key.
                    std::wstring path = L"SOFTWARE\\T\\" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                    RegKey key = nullptr;
                    uint32_t value = static_cast<uint32_t>(i);
                    // Short-circuits: a failed create skips the set and the close.
                    if (m_registry.RegCreateKeyExW(kHKeyLocalMachine, path.c_str(), 0, kKeyAllAccess, &key,
                                                   nullptr) != kErrorSuccess ||
                        m_registry.RegSetValueExW(key, L"i", kRegDword, reinterpret_cast<uint8_t*>(&value),
                                                  4) != kErrorSuccess ||
                        m_registry.RegCloseKey(key) != kErrorSuccess)
                    {
                        ++failures;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::optional<RegTreeKey> tree = m_registry.ReadKey(L"SOFTWARE\\T");
    ASSERT_TRUE(tree);
    // 4 threads times 50 keys gives 200 subkeys, none lost.
    EXPECT_EQ(tree->subkeys.size(), static_cast<size_t>(kThreads * kKeysEach));
    // The last key of the last thread, holding its loop index 49.
    EXPECT_EQ(m_registry.ReadDword(L"SOFTWARE\\T\\3_49", L"i"), 49u);
    EXPECT_EQ(m_registry.OpenHandleCount(), 0u);
}

} // namespace
} // namespace kdx::sim
