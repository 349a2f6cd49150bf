// The service's place in the Application log's Sources list: added once, removed wherever it stands, the
// value's type kept, and nothing rewritten that need not be.
#include "tests/support/ServiceSim.h"

#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// Copies the string's characters as raw bytes and adds no terminator of its own, so only
// terminators already inside the string end up in the data; an empty string gives an empty vector.
std::vector<uint8_t> Bytes(const std::wstring& text)
{
    std::vector<uint8_t> bytes(text.size() * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// A list as stored: the strings, each terminated, and the list's final terminator.
std::vector<uint8_t> List(std::initializer_list<const wchar_t*> names, bool finalTerminator = true)
{
    std::wstring text;
    for (const wchar_t* name : names)
    {
        text += name;
        text += L'\0';
    }
    // With the final terminator, an empty list is stored as one lone terminator, the same as a
    // list whose only string is empty.
    if (finalTerminator)
    {
        text += L'\0';
    }
    // Without it, the last string's own terminator goes too, so List({L"A", L"B"}, false) gives
    // "A\0B" with nothing after it; an empty list stays empty.
    if (!finalTerminator && !text.empty())
    {
        text.pop_back(); // not even the last string's terminator
    }
    return Bytes(text);
}

// One row of the table: the value's registry type, the bytes stored before, and the bytes expected
// after adding and, separately, after removing from those same starting bytes; the label becomes
// the test's name.
struct SourcesCase
{
    const char* what;
    uint32_t type;
    std::vector<uint8_t> before;
    std::vector<uint8_t> afterAdd;
    std::vector<uint8_t> afterRemove;
};

class SourcesTest : public testing::TestWithParam<SourcesCase>
{
  protected:
    // Writes straight into the simulated registry with the row's type, so each phase starts from
    // exactly the row's bytes.
    void Store(const std::vector<uint8_t>& data)
    {
        m_service.Sim().Registry().WriteValue(kApplicationLogKey,
                                              sim::RegTreeValue{L"Sources", GetParam().type, data});
    }
    sim::RegTreeValue Stored()
    {
        // Dereferenced unchecked, since every row expects a Sources value after both phases, even
        // the "no bytes" row, whose data is simply empty.
        return *m_service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources");
    }

    CServiceSim m_service;
};

TEST_P(SourcesTest, AddAndRemove)
{
    CService service(m_service.Sim().DriverPlatform(), L"KDXSVC64");

    Store(GetParam().before);
    service.AddEventSource(L"C:\\Program Files\\Orvant\\KDXSVC64.exe");
    EXPECT_EQ(Stored().type, GetParam().type);
    EXPECT_EQ(Stored().data, GetParam().afterAdd);

    // Removal starts again from the original bytes, not from the list the add left, so a row like
    // "ordinary" checks that removing an unlisted name changes nothing.
    Store(GetParam().before);
    // Counted right before the removal, so that only the removal's own writes are compared below.
    uint64_t writes = m_service.Sim().Faults().Calls(L"RegSetValueExW");
    service.RemoveEventSource();
    EXPECT_EQ(Stored().type, GetParam().type);
    EXPECT_EQ(Stored().data, GetParam().afterRemove);
    // When there was nothing to remove, the value must not be written at all, not merely come out
    // equal.
    if (GetParam().afterRemove == GetParam().before)
    {
        EXPECT_EQ(m_service.Sim().Faults().Calls(L"RegSetValueExW"), writes) << "the list was rewritten";
    }
    // Both calls must close every registry key they opened.
    EXPECT_EQ(m_service.Sim().Registry().OpenHandleCount(), 0u);
}

// "listed twice" shows that adding does not duplicate a present name and that removal drops every
// occurrence; "stored without terminators" shows that adding yields a fully terminated list while
// a removal that finds nothing keeps the unterminated bytes.
INSTANTIATE_TEST_SUITE_P(
    Lists, SourcesTest,
    testing::Values(SourcesCase{"ordinary", kRegMultiSz, List({L"Application", L"Winlogon"}),
                                List({L"Application", L"Winlogon", L"KDXSVC64"}),
                                List({L"Application", L"Winlogon"})},
                    SourcesCase{"listed already", kRegMultiSz, List({L"A", L"KDXSVC64", L"B"}),
                                List({L"A", L"KDXSVC64", L"B"}), List({L"A", L"B"})},
                    SourcesCase{"listed twice", kRegMultiSz, List({L"KDXSVC64", L"A", L"KDXSVC64"}),
                                List({L"KDXSVC64", L"A", L"KDXSVC64"}), List({L"A"})},
                    SourcesCase{"empty list", kRegMultiSz, List({}), List({L"KDXSVC64"}), List({})},
                    SourcesCase{"case matters", kRegMultiSz, List({L"kdxsvc64"}),
                                List({L"kdxsvc64", L"KDXSVC64"}), List({L"kdxsvc64"})},
                    SourcesCase{"another type is kept", kRegExpandSz, List({L"A"}), List({L"A", L"KDXSVC64"}),
                                List({L"A"})},
                    SourcesCase{"stored without terminators", kRegMultiSz, List({L"A", L"B"}, false),
                                List({L"A", L"B", L"KDXSVC64"}), List({L"A", L"B"}, false)},
                    // The list's own terminator missing, its strings' there; and no data at all.
                    SourcesCase{"stored without the final terminator", kRegMultiSz,
                                Bytes(std::wstring(L"A\0B\0", 4)), List({L"A", L"B", L"KDXSVC64"}),
                                Bytes(std::wstring(L"A\0B\0", 4))},
                    SourcesCase{"no bytes", kRegMultiSz, {}, List({L"KDXSVC64"}), {}}),
    [](const testing::TestParamInfo<SourcesCase>& info)
    {
        // Test names may hold only letters, digits and underscores, so "listed already" becomes
        // "listed_already".
        std::string name = info.param.what;
        for (char& c : name)
        {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(EventSourceTest, MissingSourcesIsLeftAlone)
{
    CServiceSim service;
    // Deleting and recreating the key leaves it with no Sources value.
    service.Sim().Registry().DeleteKeyTree(kApplicationLogKey);
    service.Sim().Registry().CreateKey(kApplicationLogKey);
    CService svc(service.Sim().DriverPlatform(), L"KDXSVC64");
    svc.AddEventSource(L"C:\\x.exe");
    // Adding the source does not create a Sources value when none existed.
    EXPECT_FALSE(service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources"));
    // The source's own key is still written.
    EXPECT_EQ(service.Sim().Registry().ReadDword(std::wstring(kApplicationLogKey) + L"\\KDXSVC64",
                                                 L"TypesSupported"),
              7u);
}

TEST(EventSourceTest, UnreadableSourcesIsNotWritten)
{
    // The size query, then the read.
    for (uint32_t nth : {1u, 2u})
    {
        CServiceSim service;
        auto before = service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources");
        CService svc(service.Sim().DriverPlatform(), L"KDXSVC64");
        // Fails only the nth query of the Sources value, with a fresh simulation on each pass so
        // the count starts over.
        service.Sim().Faults().FailNth(L"RegQueryValueExW", nth, kErrorAccessDenied, L"Sources");
        svc.AddEventSource(L"C:\\x.exe");
        // Whichever query fails, the value stays exactly as it was read before.
        EXPECT_EQ(service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources"), before) << nth;
        EXPECT_EQ(service.Sim().Registry().OpenHandleCount(), 0u);
    }
}

TEST(EventSourceTest, RegistryFailuresDoNotChangeTheInstallResult)
{
    const wchar_t* sourceKey = L"EventLog\\Application\\KDXSVC64";
    struct Case
    {
        const wchar_t* operation;
        const wchar_t* detail;
        bool sourceKeyWritten;
        bool nameListed;
    };
    // Each row fails one registry call on every try, and the install still reports success; a
    // failed creation of the source's key still lists the name, while failing to open the
    // Application key or to write Sources leaves the key written but the name unlisted.
    for (const Case& c : {Case{L"RegCreateKeyW", sourceKey, false, true},
                          Case{L"RegOpenKeyExW", L"EventLog\\Application", true, false},
                          Case{L"RegSetValueExW", L"Sources", true, false}})
    {
        CServiceSim service;
        service.Sim().Faults().FailAlways(c.operation, kErrorAccessDenied, c.detail);
        EXPECT_EQ(service.RunCommand(L"-i"), 0);
        EXPECT_EQ(service.LastOutput(), L"Orvant Clone MAC Address Service installed.\n");
        EXPECT_EQ(service.Sim().Registry().KeyExists(std::wstring(kApplicationLogKey) + L"\\KDXSVC64"),
                  c.sourceKeyWritten);
        auto sources =
            sim::RegBytesToWide(service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources")->data);
        EXPECT_EQ(sources.find(L"KDXSVC64") != std::wstring::npos, c.nameListed);
    }
}

} // namespace
