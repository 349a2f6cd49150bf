// The Parameters key: reading with defaults, writing, the failure events, DisabledAdapter and the
// start-parameter commands.
#include "tests/support/ServiceSim.h"

#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// The fixture pairs a simulated service environment with a CService built on that simulation's
// driver platform under the name KDXSVC64. Tests call m_service directly and then inspect the
// simulated registry, event log and handle table.
class ParametersTest : public testing::Test
{
  protected:
    sim::CSimRegistry& Reg() { return m_sim.Sim().Registry(); }
    std::wstring Key() const { return m_sim.ParametersKey(); }
    // Each call returns a fresh copy of the event records, so indexing Events() twice reads two
    // separate copies of the same log.
    std::vector<sim::EventRecord> Events() { return m_sim.Sim().EventLog().Records(); }

    // m_sim must stay declared before m_service, because m_service's initializer reads m_sim and
    // members are built in declaration order.
    CServiceSim m_sim;
    CService m_service{m_sim.Sim().DriverPlatform(), L"KDXSVC64"};
};

TEST_F(ParametersTest, DwordReadsTheValueOrTheDefault)
{
    // The value starts at 77 so the test can tell whether the call wrote the default or left the
    // variable alone.
    uint32_t value = 77;
    // An absent key counts as a quiet miss: the call returns false, stores the default 1 and logs
    // nothing (checked at the end of the test).
    EXPECT_FALSE(m_service.GetRegistryDword(L"Enabled", &value, 1)); // no key yet
    EXPECT_EQ(value, 1u);

    Reg().WriteDword(Key(), L"SourceType", 9);
    EXPECT_TRUE(m_service.GetRegistryDword(L"SourceType", &value, 14));
    EXPECT_EQ(value, 9u);

    // Another type is not taken: a QWORD reads as the default.
    Reg().WriteValue(Key(), sim::RegTreeValue{L"LastUpdate", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}});
    // The eight-byte QWORD is refused by type, so the call reports false and stores the default 0
    // instead of reading part of it.
    EXPECT_FALSE(m_service.GetRegistryDword(L"LastUpdate", &value, 0));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(Events().empty());
    // Each read closes every registry handle it opened, including on the miss paths.
    EXPECT_EQ(Reg().OpenHandleCount(), 0u);
}

TEST_F(ParametersTest, DwordThatCannotOpenWarnsAndLeavesTheVariable)
{
    // Only the first RegOpenKeyExW call fails, with access denied, which the event text shows as
    // error code 5.
    m_sim.Sim().Faults().FailNth(L"RegOpenKeyExW", 1, kErrorAccessDenied);
    uint32_t value = 77;
    EXPECT_FALSE(m_service.GetRegistryDword(L"Enabled", &value, 1));
    // Unlike a missing key, a failed open does not write the default, so the caller's 77 survives.
    EXPECT_EQ(value, 77u);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].text, L"CService::GetRegistryDword() - ::RegOpenKeyEx() failed with error code 5.");
    EXPECT_EQ(Events()[0].type, kEventLogWarningType);
}

TEST_F(ParametersTest, SetDwordCreatesTheKey)
{
    // The write starts on an empty registry, so the Parameters key has to be created on the way.
    EXPECT_TRUE(m_service.SetRegistryDword(L"TrayOff", 1));
    EXPECT_EQ(Reg().ReadDword(Key(), L"TrayOff"), 1u);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Reg().OpenHandleCount(), 0u);
}

// Each case names one registry API to fail, with the event texts the dword writer and the string
// writer are expected to log. Only the string writer's text carries the method prefix.
struct WriteFailure
{
    const wchar_t* operation;
    const wchar_t* dwordText;
    const wchar_t* stringText;
};

class ParametersWriteFailureTest : public ParametersTest, public testing::WithParamInterface<WriteFailure>
{
};

TEST_P(ParametersWriteFailureTest, ReportsTheFailingCall)
{
    // FailAlways makes every call of the named API fail, so both writes below hit the fault.
    m_sim.Sim().Faults().FailAlways(GetParam().operation, kErrorAccessDenied);
    EXPECT_FALSE(m_service.SetRegistryDword(L"Verbose", 1));
    // SetRegistryString stores its argument under the DisabledAdapter value, which is why that
    // name is checked afterwards.
    EXPECT_FALSE(m_service.SetRegistryString(L"PCI\\VEN_8086&DEV_15BB\\3&11583659&0&FE"));
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, GetParam().dwordText);
    EXPECT_EQ(events[1].text, GetParam().stringText);
    EXPECT_EQ(events[0].type, kEventLogErrorType);
    EXPECT_EQ(events[1].type, kEventLogErrorType);
    // A failed step leaves neither value behind, and no handle stays open after the error path.
    EXPECT_FALSE(Reg().ReadValue(Key(), L"Verbose"));
    EXPECT_FALSE(Reg().ReadValue(Key(), L"DisabledAdapter"));
    EXPECT_EQ(Reg().OpenHandleCount(), 0u);
}

// There is one instance per registry step of the write path (open, create, set). A failure at any
// of them fails both writers and is logged as an error.
INSTANTIATE_TEST_SUITE_P(
    Steps, ParametersWriteFailureTest,
    testing::Values(
        WriteFailure{L"RegOpenKeyExW", L"::RegOpenKeyEx() failed with error code 5.",
                     L"CService::SetRegistryString() - ::RegOpenKeyEx() failed with error code 5."},
        WriteFailure{L"RegCreateKeyExW", L"::RegCreateKeyEx() failed with error code 5.",
                     L"CService::SetRegistryString() - ::RegCreateKeyEx() failed with error code 5."},
        WriteFailure{L"RegSetValueExW", L"::RegSetValueEx() failed with error code 5.",
                     L"CService::SetRegistryString() - ::RegSetValueEx() failed with error code 5."}));

TEST_F(ParametersTest, DisabledAdapterRoundTripAndDelete)
{
    const std::wstring id = L"PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10\\3&11583659&0&FE";
    ASSERT_TRUE(m_service.SetRegistryString(id.c_str()));
    // The adapter id is stored as a plain string value (kRegSz), not as any other registry type.
    EXPECT_EQ(Reg().ReadValue(Key(), L"DisabledAdapter")->type, kRegSz);

    wchar_t buffer[128];
    // The size goes in as sizeof, so 128 wchar_t slots. The next test shows this holds 127
    // characters plus the terminator.
    ASSERT_TRUE(m_service.GetRegistryString(buffer, sizeof(buffer)));
    EXPECT_EQ(std::wstring(buffer), id);

    // After the delete, the read misses. A second delete on the absent value must neither fail
    // loudly nor log.
    m_service.DeleteDisabledAdapter();
    EXPECT_FALSE(m_service.GetRegistryString(buffer, sizeof(buffer)));
    m_service.DeleteDisabledAdapter(); // nothing to delete: no harm, no event
    EXPECT_TRUE(Events().empty());
}

TEST_F(ParametersTest, DisabledAdapterLongerThanTheBufferReadsAsAbsent)
{
    wchar_t buffer[128];
    // 127 characters plus the terminator fill the 128 slots exactly, so this still reads back.
    ASSERT_TRUE(m_service.SetRegistryString(std::wstring(127, L'x').c_str()));
    EXPECT_TRUE(m_service.GetRegistryString(buffer, sizeof(buffer)));
    // 128 characters would need 129 slots. The read reports the value as absent rather than
    // returning a cut string.
    ASSERT_TRUE(m_service.SetRegistryString(std::wstring(128, L'x').c_str()));
    EXPECT_FALSE(m_service.GetRegistryString(buffer, sizeof(buffer)));

    // Another type is not taken either.
    Reg().WriteDword(Key(), L"DisabledAdapter", 1);
    // A DWORD stored under DisabledAdapter is refused by type and reads as absent.
    EXPECT_FALSE(m_service.GetRegistryString(buffer, sizeof(buffer)));
    // None of these misses logs an event; only a failed open warns, as the next test shows.
    EXPECT_TRUE(Events().empty());
}

TEST_F(ParametersTest, StringThatCannotOpenWarns)
{
    // Only the first open fails, so the warning comes from the read itself and carries error code
    // 5.
    m_sim.Sim().Faults().FailNth(L"RegOpenKeyExW", 1, kErrorAccessDenied);
    wchar_t buffer[128];
    EXPECT_FALSE(m_service.GetRegistryString(buffer, sizeof(buffer)));
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].text,
              L"CService::GetRegistryString() - ::RegOpenKeyEx() failed with error code 5.");
    EXPECT_EQ(Events()[0].type, kEventLogWarningType);
}

// Each case pairs the words given after the service name with the DWORD values expected in
// Parameters. An empty list means the key must hold no values at all.
struct CommandCase
{
    std::vector<std::wstring> args; // after the service name
    std::vector<std::pair<const wchar_t*, uint32_t>> written;
};

class StartCommandTest : public ParametersTest, public testing::WithParamInterface<CommandCase>
{
};

TEST_P(StartCommandTest, WritesTheValues)
{
    // argv[0] is the service name, as in a real service start, so ApplyStartParameters has to skip
    // it.
    std::vector<std::wstring> args{L"KDXSVC64"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<wchar_t*> argv;
    for (std::wstring& arg : args)
    {
        // data() yields writable pointers into the strings held by args. args is not changed after
        // this loop, so the pointers stay valid for the call.
        argv.push_back(arg.data());
    }
    m_service.ApplyStartParameters(static_cast<uint32_t>(argv.size()), argv.data());

    // With no command applied, the key may not exist at all; that counts as zero values.
    auto key = Reg().ReadKey(Key());
    size_t values = key ? key->values.size() : 0;
    // The exact count also proves that no stray value was written beside the expected ones.
    EXPECT_EQ(values, GetParam().written.size());
    for (const auto& [name, data] : GetParam().written)
    {
        EXPECT_EQ(Reg().ReadDword(Key(), name), data) << std::wstring(name).size();
    }
}

// Commands take a - or / prefix and any letter case, and each word is applied in order, so a later
// word overwrites an earlier one. Words without a prefix, with extra letters, a bare or doubled
// dash, the install switch -i, and an empty word all write nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, StartCommandTest,
    testing::Values(
        CommandCase{{L"-enable"}, {{L"Enabled", 1}}}, CommandCase{{L"/disable"}, {{L"Enabled", 0}}},
        CommandCase{{L"-wired"}, {{L"SourceType", 14}}}, CommandCase{{L"-wireless"}, {{L"SourceType", 9}}},
        CommandCase{{L"-bluetooth"}, {{L"SourceType", 10}}},
        CommandCase{{L"-update"}, {{L"UpdateEnabled", 1}}},
        CommandCase{{L"-noupdate"}, {{L"UpdateEnabled", 0}}}, CommandCase{{L"-trayoff"}, {{L"TrayOff", 1}}},
        CommandCase{{L"-trayon"}, {{L"TrayOff", 0}}}, CommandCase{{L"-verbose"}, {{L"Verbose", 1}}},
        CommandCase{{L"-noverbose"}, {{L"Verbose", 0}}},
        // Any letter case; both values of one start; the later command wins.
        CommandCase{{L"-DISABLE", L"/wired"}, {{L"Enabled", 0}, {L"SourceType", 14}}},
        CommandCase{{L"-enable", L"-disable"}, {{L"Enabled", 0}}},
        CommandCase{{L"/WireLess", L"-bluetooth"}, {{L"SourceType", 10}}},
        // Not commands.
        CommandCase{{L"enable", L"-enabled", L"-", L"--enable", L"-i", L""}, {}}));

} // namespace
