// The simulated registry with a backing file: loaded at construction, written after every change.
#include "platform/sim/SimRegistry.h"

#include "ScopedTempDir.h"
#include "platform/sim/RegFile.h"
#include "platform/sim/faults/FaultyRegistry.h"

#include <gtest/gtest.h>

#include <functional>

namespace kdx::sim
{
namespace
{

using test::CScopedTempDir;
using test::ReadBytes;

// Each test gets its own temporary directory with its registry file named machine.reg inside it.
class SimRegistryFileTest : public ::testing::Test
{
  protected:
    std::filesystem::path File() const { return m_dir.Path() / "machine.reg"; }

    CScopedTempDir m_dir;
    // Fault rules for a CFaultyRegistry wrapped around the registry under test.
    CSimFaults m_faults;
};

TEST_F(SimRegistryFileTest, EveryChangeIsWrittenAndReadsBack)
{
    // Constructing the registry loads the file if it exists; none does here.
    CSimRegistry registry(File());
    EXPECT_FALSE(std::filesystem::exists(File())) << "nothing to write before a change";
    EXPECT_EQ(registry.BackingFile(), File());

    RegKey key = nullptr;
    RegKey scratch = nullptr;
    uint32_t value = 1;
    // The four bytes of value, given as REG_DWORD data.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    struct Change
    {
        const char* what;
        std::function<Win32Error()> call;
    };
    const Change changes[] = {
        {"create a key",
         [&] {
             return registry.RegCreateKeyExW(kHKeyLocalMachine, L"SOFTWARE\\P", 0, kKeyAllAccess, &key,
                                             nullptr);
         }},
        {"create with RegCreateKeyW",
         [&]
         {
             Win32Error error = registry.RegCreateKeyW(key, L"Scratch", &scratch);
             // Closing the new handle is not a change, so only the create is expected to rewrite
             // the file.
             registry.RegCloseKey(scratch);
             return error;
         }},
        {"set a value", [&] { return registry.RegSetValueExW(key, L"v", kRegDword, bytes, 4); }},
        {"set a value in a subkey",
         [&] { return registry.RegSetKeyValueW(key, L"Sub", L"w", kRegDword, bytes, 4); }},
        {"delete a value", [&] { return registry.RegDeleteValueW(key, L"v"); }},
        {"delete a value in a subkey", [&] { return registry.RegDeleteKeyValueW(key, L"Sub", L"w"); }},
        {"delete a key", [&] { return registry.RegDeleteKeyW(key, L"Sub"); }},
        {"set up a value",
         [&]
         {
             // The helper writes answer nothing, so these steps answer kErrorSuccess themselves.
             registry.WriteString(L"SOFTWARE\\P\\Setup", L"s", L"text");
             return kErrorSuccess;
         }},
        {"delete a tree",
         [&]
         {
             registry.DeleteKeyTree(L"SOFTWARE\\P\\Setup");
             return kErrorSuccess;
         }},
    };
    // Starts empty, so even the first write must produce something that differs from an absent
    // file.
    std::string previous;
    for (const Change& change : changes)
    {
        ASSERT_EQ(change.call(), kErrorSuccess) << change.what;
        // After each change the file must hold exactly what Dump answers and must differ from the
        // previous write.
        const std::string written = ReadBytes(File());
        EXPECT_EQ(written, registry.Dump()) << change.what;
        EXPECT_NE(written, previous) << change.what;
        previous = written;
    }
    EXPECT_EQ(registry.RegCloseKey(key), kErrorSuccess);
    // Saving leaves no file behind in the directory other than machine.reg.
    EXPECT_EQ(m_dir.Entries(), std::vector<std::string>{"machine.reg"});

    // A registry loaded from that file holds the same tree as the one that wrote it.
    CSimRegistry reopened(File());
    EXPECT_EQ(reopened.Snapshot(), registry.Snapshot());
}

TEST_F(SimRegistryFileTest, CallsThatChangeNothingWriteNothing)
{
    // One write makes the file; removing it means any later save would show up as the file
    // reappearing.
    CSimRegistry registry(File());
    registry.WriteDword(L"SOFTWARE\\P\\Sub", L"v", 1);
    std::filesystem::remove(File());

    RegKey key = nullptr;
    uint32_t disposition = 0;
    ASSERT_EQ(
        registry.RegCreateKeyExW(kHKeyLocalMachine, L"SOFTWARE\\P", 0, kKeyAllAccess, &key, &disposition),
        kErrorSuccess);
    // The key already existed, so the create call only opens it.
    EXPECT_EQ(disposition, kRegOpenedExistingKey);
    uint32_t size = 0;
    wchar_t name[8];
    uint32_t nameSize = 8;
    uint32_t value = 2;
    EXPECT_EQ(registry.RegQueryValueExW(key, L"v", nullptr, nullptr, &size), kErrorFileNotFound);
    EXPECT_EQ(registry.RegGetValueW(key, L"Sub", L"v", kRrfRtAny, nullptr, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(registry.RegEnumKeyExW(key, 0, name, &nameSize), kErrorSuccess);
    EXPECT_EQ(registry.RegDeleteValueW(key, L"missing"), kErrorFileNotFound);
    EXPECT_EQ(registry.RegDeleteKeyW(key, L"Missing"), kErrorFileNotFound);
    // An empty subkey name would name the key itself, and that delete is refused.
    EXPECT_EQ(registry.RegDeleteKeyW(key, L""), kErrorAccessDenied);
    // The first RegSetValueExW through the fault layer fails before it can change anything.
    m_faults.FailNth(L"RegSetValueExW", 1, kErrorGenFailure);
    CFaultyRegistry faulty(registry, m_faults);
    EXPECT_EQ(faulty.RegSetValueExW(key, L"v", kRegDword, reinterpret_cast<uint8_t*>(&value), 4),
              kErrorGenFailure);
    EXPECT_EQ(registry.RegCloseKey(key), kErrorSuccess);
    // Reads, failed deletes and the failed set all left the tree as it was, so no save recreated
    // the file.
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(SimRegistryFileTest, LoadReplacesTheTreeAndBacksItWithTheFile)
{
    // The source registry writes other.reg and is destroyed before the test registry loads that
    // file.
    const std::filesystem::path other = m_dir.Path() / "other.reg";
    {
        CSimRegistry source;
        source.WriteDword(L"SOFTWARE\\A", L"v", 1);
        source.Save(other);
    }
    CSimRegistry registry;
    registry.CreateKey(L"SOFTWARE\\Old");
    RegKey old = nullptr;
    ASSERT_EQ(registry.RegOpenKeyExW(kHKeyLocalMachine, L"SOFTWARE\\Old", 0, kKeyRead, &old), kErrorSuccess);

    // Load drops the whole current tree and makes the loaded file the backing file for later
    // saves.
    registry.Load(other);
    EXPECT_EQ(registry.BackingFile(), other);
    EXPECT_FALSE(registry.KeyExists(L"SOFTWARE\\Old"));
    EXPECT_EQ(registry.ReadDword(L"SOFTWARE\\A", L"v"), 1u);
    uint32_t size = 0;
    // The handle opened before the load still exists but its key is gone.
    EXPECT_EQ(registry.RegQueryValueExW(old, L"x", nullptr, nullptr, &size), kErrorKeyDeleted)
        << "a handle on a replaced key sees it deleted";
    EXPECT_EQ(registry.RegCloseKey(old), kErrorSuccess);

    registry.WriteDword(L"SOFTWARE\\A", L"v", 2);
    // A change after the load is written to other.reg.
    EXPECT_EQ(ReadBytes(other), registry.Dump());
    // Loading a file that does not exist throws CRegFileError.
    EXPECT_THROW(registry.Load(m_dir.Path() / "missing.reg"), CRegFileError);
}

TEST_F(SimRegistryFileTest, AFailedSaveKeepsTheChangeAndSaysWhy)
{
    const std::filesystem::path folder = m_dir.Path() / "folder";
    std::filesystem::create_directory(folder);
    // The folder is removed after construction, so the first save has nowhere to write.
    CSimRegistry registry(folder / "machine.reg");
    std::filesystem::remove_all(folder);

    registry.WriteDword(L"SOFTWARE\\A", L"v", 1);
    // The failed save keeps the change in memory and records an error message naming the file.
    ASSERT_TRUE(registry.LastSaveError());
    EXPECT_NE(registry.LastSaveError()->find("machine.reg"), std::string::npos);
    EXPECT_EQ(registry.ReadDword(L"SOFTWARE\\A", L"v"), 1u);

    std::filesystem::create_directory(folder);
    // With the folder back, the next change saves the whole tree and clears the recorded error.
    registry.WriteDword(L"SOFTWARE\\A", L"v", 2);
    EXPECT_FALSE(registry.LastSaveError());
    EXPECT_EQ(ReadBytes(folder / "machine.reg"), registry.Dump());
}

} // namespace
} // namespace kdx::sim
