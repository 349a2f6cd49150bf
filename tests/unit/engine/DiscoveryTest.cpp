// How adapters are found: the dock adapter by the first hardware ID (with the Thunderbolt dock's WMI check),
// the adapter record's construction, and the source candidates of one media type in the network class key.
#include "tests/unit/engine/EngineTest.h"

#include <algorithm>
#include <cwctype>

using namespace kdx;
using namespace kdx::test;

namespace
{

// Set as the first hardware ID of the dock or of the second dock, so that FindDockAdapter's answer
// for that adapter depends on what IsThunderboltDock reads from the simulated WMI.
constexpr wchar_t kThunderboltHardwareId[] = L"PCI\\VEN_8086&DEV_1533&SUBSYS_900E1D40&REV_03";
// Instance ID of the adapter AddSecondDock adds; a search that returns it has gone past the
// notebook's own dock adapter.
constexpr wchar_t kSecondDockId[] = L"USB\\VID_17E9&PID_4306\\SECOND";

// Lowercases letter by letter with towlower in the current C locale, which gives a differently
// cased copy of an instance ID to show that the destination comparison ignores case.
std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Fixture for the dock search and the adapter record. It adds a second dock on demand and reduces
// a FindDockAdapter result to a comparable string.
class DiscoveryTest : public CEngineTest
{
  protected:
    // A second dock adapter, enumerated after the notebook's own.
    void AddSecondDock(std::vector<std::wstring> hardwareIds = {L"USB\\VID_17E9&PID_4306&REV_0001"})
    {
        // The default hardware ID is the upper-case form of the table's first accepted row. The
        // second dock therefore matches by itself unless a caller passes other IDs.
        Sim().Devices().AddAdapter({kSecondDockId, std::move(hardwareIds), L"Second Dock Ethernet",
                                    L"02:00:00:00:00:02", sim::kMediaTypeWired, 20});
    }
    // Returns "(none)" when FindDockAdapter gives null, so that every outcome can be compared with
    // EXPECT_EQ. The unique_ptr frees the record on return.
    std::wstring FoundId()
    {
        std::unique_ptr<CAdapter> dock = CAdapter::FindDockAdapter(m_platform);
        return dock ? dock->m_instanceId : L"(none)";
    }
};

TEST_F(DiscoveryTest, TheDockAdapterIsFoundAndRead)
{
    std::unique_ptr<CAdapter> dock = CAdapter::FindDockAdapter(m_platform);
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->m_instanceId, kDockId);
    EXPECT_EQ(dock->m_name, std::wstring(kDockName));
    EXPECT_EQ(dock->m_macAddress, std::wstring(kDockMac));
    EXPECT_EQ(dock->m_index, kDockIndex);
    // The dock record is still alive here, so this shows that finding and reading the adapter
    // keeps no device set, key or WMI object open after the search returns.
    ExpectNothingLeftOpen();
}

// The whole hardware ID list given to the dock adapter, and whether FindDockAdapter must then
// return it.
struct HardwareIdCase
{
    std::vector<std::wstring> hardwareIds;
    bool found;
};

class DockHardwareIdTest : public DiscoveryTest, public testing::WithParamInterface<HardwareIdCase>
{
};

TEST_P(DockHardwareIdTest, TheFirstHardwareIdDecides)
{
    // No second dock is added here, so a refused dock must yield "(none)" rather than another
    // adapter.
    Sim().Devices().SetHardwareIds(kDockId, GetParam().hardwareIds);
    EXPECT_EQ(FoundId(), GetParam().found ? kDockId : L"(none)");
}

// Letter case does not matter (the lowercase and mixed-case rows are accepted), and a REV or MI
// part may follow the matched ID. A bare prefix, an empty list, or a match in second place is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DockHardwareIdTest,
    testing::Values(HardwareIdCase{{L"usb\\vid_17e9&pid_4306&rev_0001"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_4361&REV_0001"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_434D"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_4373&MI_05"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_6001"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_6002"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_6004"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_6008"}, true},
                    HardwareIdCase{{L"USB\\VID_17E9&PID_6019"}, true},
                    HardwareIdCase{{L"USB\\VID_0BDA&PID_8153&REV_3001"}, true},
                    HardwareIdCase{{L"USB\\Vid_0bda&Pid_8153&Rev_3000"}, true},
                    // Only the device-event filter knows these.
                    HardwareIdCase{{L"USB\\VID_0BDA&PID_8153&REV_3100"}, false},
                    HardwareIdCase{{L"PCI\\VEN_8086&DEV_1533&SUBSYS_00008086&REV_03"}, false},
                    // Not the first hardware ID.
                    HardwareIdCase{{L"USB\\VID_17E9&PID_FFFF", L"USB\\VID_17E9&PID_4306"}, false},
                    HardwareIdCase{{L"USB\\VID_17E9"}, false}, HardwareIdCase{{}, false}));

// One row for IsThunderboltDock: the value given to SetThunderboltSoftware, the WMI device rows of
// two strings each, and the expected answer.
struct ThunderboltCase
{
    bool software;
    std::vector<sim::SimThunderboltDevice> devices;
    bool found;
};

class ThunderboltDockTest : public DiscoveryTest, public testing::WithParamInterface<ThunderboltCase>
{
};

TEST_P(ThunderboltDockTest, TheControllerRowIsTakenOnlyWhenTheDockModelIsAttached)
{
    const ThunderboltCase& row = GetParam();
    // The dock carries the checked hardware ID. The second dock keeps its plain accepted ID, so a
    // refusal by the WMI check must make the search move on to it rather than end.
    Sim().Devices().SetHardwareIds(kDockId, {kThunderboltHardwareId});
    AddSecondDock();
    Sim().Wmi().SetThunderboltSoftware(row.software);
    Sim().Wmi().SetThunderboltDevices(row.devices);

    EXPECT_EQ(CAdapter::IsThunderboltDock(m_platform), row.found);
    // Passed over, the enumeration goes on to the next dock adapter.
    EXPECT_EQ(FoundId(), row.found ? kDockId : kSecondDockId);
    ExpectNothingLeftOpen();
}

// Software must be reported, and both strings must equal the accepted row apart from letter case
// (VXR7341, VXR734 and a different first string fail). The matching row may stand anywhere among
// several.
INSTANTIATE_TEST_SUITE_P(
    Table, ThunderboltDockTest,
    testing::Values(ThunderboltCase{false, {{L"Orvant", L"VXR7340"}}, false},
                    ThunderboltCase{true, {}, false}, ThunderboltCase{true, {{L"Orvant", L"VXR7340"}}, true},
                    ThunderboltCase{true, {{L"Orvant", L"vxr7340"}}, true},
                    ThunderboltCase{true, {{L"Orvant", L"VXR7341"}}, false},
                    ThunderboltCase{true, {{L"Orvant", L"VXR734"}}, false},
                    ThunderboltCase{true, {{L"Another", L"VXR7340"}}, false},
                    ThunderboltCase{true, {{L"Orvant", L"VXR7340"}, {L"Orvant", L"X"}}, true},
                    ThunderboltCase{true, {{L"Orvant", L"X"}, {L"Orvant", L"VXR7340"}}, true}));

TEST_F(DiscoveryTest, TheThunderboltCheckFailsClosed)
{
    Sim().Wmi().SetThunderboltSoftware(true);
    Sim().Wmi().SetThunderboltDevices({{L"Orvant", L"VXR7340"}});
    // Each WMI step is failed alone with kWbemEFailed and removed before the next one, so every
    // false answer comes from that single failure.
    for (const wchar_t* operation : {L"ConnectServer", L"ExecQuery", L"Next", L"Get"})
    {
        int rule = Sim().Faults().FailAlways(operation, static_cast<uint32_t>(kWbemEFailed));
        EXPECT_FALSE(CAdapter::IsThunderboltDock(m_platform)) << operation;
        Sim().Faults().Remove(rule);
    }
    // With no rule left, the same WMI data gives true, which shows that the false answers above
    // came only from the failures.
    EXPECT_TRUE(CAdapter::IsThunderboltDock(m_platform));
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, OfTwoDocksTheFirstEnumeratedIsUsed)
{
    AddSecondDock();
    EXPECT_EQ(FoundId(), kDockId);
    // With the first dock absent, the enumeration no longer meets it, so the later-enumerated
    // second dock becomes the first match.
    Sim().Devices().SetPresent(kDockId, false);
    EXPECT_EQ(FoundId(), kSecondDockId);
}

class UnreadableInstanceIdTest : public DiscoveryTest, public testing::WithParamInterface<uint32_t>
{
};

TEST_P(UnreadableInstanceIdTest, AMatchWhoseInstanceIdCannotBeReadEndsTheSearch)
{
    AddSecondDock();
    // Fails either the first or the second such property call made for the dock. In both cases the
    // search ends with nothing, even though the second dock would match.
    Sim().Faults().FailNth(L"SetupDiGetDevicePropertyW", GetParam(), kErrorInvalidData, kDockId);
    EXPECT_EQ(FoundId(), L"(none)");
    ExpectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(SizeOrValue, UnreadableInstanceIdTest, testing::Values(1u, 2u));

TEST_F(DiscoveryTest, ADeviceWhoseHardwareIdsCannotBeReadIsPassedOver)
{
    AddSecondDock();
    // The dock's hardware IDs cannot be read, so the dock is skipped and the second dock is still
    // found.
    Sim().Faults().FailAlways(L"SetupDiGetDeviceRegistryPropertyW", kErrorInvalidData, kDockId);
    EXPECT_EQ(FoundId(), kSecondDockId);
    Sim().Faults().Clear();
    // When the device set itself cannot be built, FindDockAdapter returns null; it does not throw.
    Sim().Faults().FailAlways(L"SetupDiGetClassDevsW", kErrorNotEnoughMemory);
    EXPECT_EQ(FoundId(), L"(none)");
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, ADisabledAdapterIsEnabledOnlyForTheQuery)
{
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    // The start count is taken before construction, so an increase of exactly one shows the
    // constructor enabled the adapter once.
    uint32_t starts = m_notebook.Adapter(kWiredId).starts;
    CAdapter adapter(m_platform, kWiredId);
    EXPECT_EQ(adapter.m_macAddress, std::wstring(kWiredMac));
    EXPECT_EQ(adapter.m_networkAddress, L"8C1645112233");
    EXPECT_EQ(adapter.m_name, std::wstring(kWiredName));
    EXPECT_EQ(m_notebook.Adapter(kWiredId).starts, starts + 1);
    // After reading, the adapter is returned to the disabled state the user chose.
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, AnAdapterThatCannotBeEnabledIsNotReadAndStaysDisabled)
{
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    // Makes every enable attempt for the wired adapter fail with kErrorGenFailure.
    Sim().Faults().FailAlways(L"SetupDiCallClassInstaller", kErrorGenFailure, kWiredId);
    // The ExecQuery count is recorded so that the test can show no WMI query ran for an adapter
    // left disabled.
    uint64_t queries = Sim().Faults().Calls(L"ExecQuery");
    CAdapter adapter(m_platform, kWiredId);
    // Both fields stay empty because reading is skipped after the failed enable.
    EXPECT_FALSE(adapter.m_macAddress);
    EXPECT_FALSE(adapter.m_name);
    EXPECT_EQ(Sim().Faults().Calls(L"ExecQuery"), queries);
    // The installer's error code is kept in m_lastError for the caller.
    EXPECT_EQ(adapter.m_lastError, kErrorGenFailure);
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
}

// GetSpecificAdapter answers the ID of the candidate it chose.
class SpecificAdapterTest : public DiscoveryTest
{
  protected:
    // Returns the chosen candidate's instance ID, or "(none)". Every chosen candidate is also
    // expected to carry a MAC address.
    std::wstring Candidate(const std::wstring& destination, uint32_t mediaType)
    {
        std::unique_ptr<CAdapter> adapter =
            CAdapter::GetSpecificAdapter(m_platform, destination.c_str(), mediaType);
        if (!adapter)
        {
            return L"(none)";
        }
        EXPECT_TRUE(adapter->m_macAddress);
        return adapter->m_instanceId;
    }
    // GetSpecificAdapter reports class-key errors by throwing an int32_t. Zero here means nothing
    // was thrown.
    int32_t Thrown(uint32_t mediaType)
    {
        try
        {
            CAdapter::GetSpecificAdapter(m_platform, kDockId, mediaType);
        }
        catch (int32_t code)
        {
            return code;
        }
        return 0;
    }
};

TEST_F(SpecificAdapterTest, TheFirstCandidateOfTheMediaTypeWithAMacWins)
{
    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeWired), kWiredId);
    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeWireless), kWirelessId);
    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeBluetooth), kBluetoothId);
    // No adapter has this media type, so no candidate is found.
    EXPECT_EQ(Candidate(kDockId, 0x1234), L"(none)");
    // The destination is never its own source, whatever the letter case of its ID.
    EXPECT_EQ(Candidate(Lower(kWiredId), sim::kMediaTypeWired), kDockId);
    ExpectNothingLeftOpen();
}

TEST_F(SpecificAdapterTest, ACandidateWithoutMacIsPassedOver)
{
    // Undocked, the first wired candidate is not listed by WMI.
    Sim().Devices().SetPresent(kWiredId, false);
    // The wired adapter is not present, so WMI gives it no MAC and the dock is taken instead.
    EXPECT_EQ(Candidate(kSecondDockId, sim::kMediaTypeWired), kDockId);
    Sim().Devices().SetPresent(kDockId, false);
    // The only wired adapter left is the destination itself, so nothing is chosen.
    EXPECT_EQ(Candidate(kSecondDockId, sim::kMediaTypeWired), L"(none)");
    ExpectNothingLeftOpen();
}

TEST_F(SpecificAdapterTest, ADisabledCandidateIsReadAndChosenAndStaysDisabled)
{
    Sim().Devices().SetEnabledByHand(kWirelessId, false);
    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeWireless), kWirelessId);
    // Choosing the candidate enabled it only for the read, and it is disabled again afterwards.
    EXPECT_FALSE(m_notebook.Adapter(kWirelessId).enabled);
}

TEST_F(SpecificAdapterTest, SubkeysWhoseValuesCannotBeReadAreSkipped)
{
    // Sorted before the adapters' subkeys: no values, a media type of the wrong type, no instance ID.
    Sim().Registry().CreateKey(sim::CSimDevices::ClassSubkey(0));
    // The media type is stored as a string, not a DWORD, so this subkey yields no usable media
    // type.
    Sim().Registry().WriteString(L"SYSTEM\\CurrentControlSet\\Control\\Class\\"
                                 L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000A",
                                 L"*PhysicalMediaType", L"14");
    // This subkey has a wired media type but no instance ID, so the wired search must still end at
    // kWiredId.
    Sim().Registry().WriteDword(L"SYSTEM\\CurrentControlSet\\Control\\Class\\"
                                L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000B",
                                L"*PhysicalMediaType", sim::kMediaTypeWired);
    // Properties, as the real class key has it, with no values at all.
    Sim().Registry().CreateKey(L"SYSTEM\\CurrentControlSet\\Control\\Class\\"
                               L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\Properties");
    // Only subkey 0002's media-type read is denied. The wireless search then expects nothing, so
    // that subkey is the one the wireless adapter uses.
    Sim().Faults().FailAlways(L"RegGetValueW", kErrorAccessDenied, L"0002\\*PhysicalMediaType");

    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeWired), kWiredId);
    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeWireless), L"(none)");
    EXPECT_EQ(Candidate(kDockId, sim::kMediaTypeBluetooth), kBluetoothId);
    ExpectNothingLeftOpen();
}

TEST_F(SpecificAdapterTest, AClassKeyThatCannotBeOpenedOrEnumeratedThrowsTheCode)
{
    // The path filter catches the open of the network class key.
    int rule = Sim().Faults().FailAlways(L"RegOpenKeyExW", kErrorAccessDenied, L"{4D36E972");
    EXPECT_EQ(Thrown(sim::kMediaTypeWired), static_cast<int32_t>(kErrorAccessDenied));
    Sim().Faults().Remove(rule);

    // The second enumeration call fails mid-search, and its code is thrown rather than the subkey
    // being skipped.
    rule = Sim().Faults().FailNth(L"RegEnumKeyExW", 2, kErrorKeyDeleted, L"{4D36E972");
    EXPECT_EQ(Thrown(sim::kMediaTypeBluetooth), static_cast<int32_t>(kErrorKeyDeleted));
    Sim().Faults().Remove(rule);

    // A subkey whose name does not fit the 128-character buffer is an enumeration error too.
    Sim().Registry().CreateKey(std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\"
                                            L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\") +
                               std::wstring(128, L'0'));
    // The oversized name is met during the wired search, and ERROR_MORE_DATA is thrown like any
    // other enumeration failure.
    EXPECT_EQ(Thrown(sim::kMediaTypeWired), static_cast<int32_t>(kErrorMoreData));
    ExpectNothingLeftOpen();
}

// A named search for SearchLeakTest. The name labels the instance, and run performs one search
// with its errors absorbed.
struct Search
{
    const char* name;
    std::function<void(CPlatform&)> run;
};

// gtest uses this to print a parameter in failure messages, instead of dumping the std::function's
// bytes.
void PrintTo(const Search& search, std::ostream* out)
{
    *out << search.name;
}

class SearchLeakTest : public DiscoveryTest, public testing::WithParamInterface<Search>
{
};

// Fails each call a search makes, one run per call: nothing stays open and nothing but the documented code
// escapes.
TEST_P(SearchLeakTest, NoPathLeavesASetAKeyOrAWmiObject)
{
    // Makes the WMI check accept a dock with the checked hardware ID, as in the accepted
    // ThunderboltDockTest rows.
    Sim().Wmi().SetThunderboltSoftware(true);
    Sim().Wmi().SetThunderboltDevices({{L"Orvant", L"VXR7340"}});
    // The search passes the notebook's adapters and takes the Thunderbolt dock; the wireless candidate is
    // disabled, so that its construction enables it for the query.
    Sim().Devices().SetPresent(kDockId, false);
    AddSecondDock({kThunderboltHardwareId});
    Sim().Devices().SetEnabledByHand(kWirelessId, false);
    // Calls("*") counts every simulated call. The difference is the number of calls one
    // undisturbed search makes.
    uint64_t before = Sim().Faults().Calls(L"*");
    GetParam().run(m_platform);
    uint64_t calls = Sim().Faults().Calls(L"*") - before;
    // Guarantees that the loop below runs at least once.
    ASSERT_GT(calls, 0u);

    // Fails the nth call once per run, for each n. A failure that shortens the run can leave later
    // n values failing nothing, which still checks the undisturbed path.
    for (uint32_t nth = 1; nth <= calls; ++nth)
    {
        int rule = Sim().Faults().FailNth(L"*", nth, static_cast<uint32_t>(kEFail));
        GetParam().run(m_platform);
        // The rule is removed before the checks, so the next run starts with no failure pending.
        Sim().Faults().Remove(rule);
        EXPECT_EQ(Sim().Devices().OpenSetCount(), 0u) << "call " << nth;
        EXPECT_EQ(Sim().Registry().OpenHandleCount(), 0u) << "call " << nth;
        EXPECT_EQ(Sim().Wmi().LiveObjects(), 0u) << "call " << nth;
    }
}

// The name generator makes each instance's name the Search's name.
INSTANTIATE_TEST_SUITE_P(EachSearch, SearchLeakTest,
                         testing::Values(Search{"FindDockAdapter", [](CPlatform& platform)
                                                { CAdapter::FindDockAdapter(platform); }},
                                         Search{"GetSpecificAdapter",
                                                [](CPlatform& platform)
                                                {
                                                    // The thrown int32_t is swallowed, so a failing run
                                                    // does not end the loop before the open-object
                                                    // checks. FindDockAdapter returns null instead and
                                                    // needs no catch.
                                                    try
                                                    {
                                                        CAdapter::GetSpecificAdapter(platform, kDockId,
                                                                                     sim::kMediaTypeWireless);
                                                    }
                                                    catch (int32_t)
                                                    {
                                                    }
                                                }}),
                         [](const testing::TestParamInfo<Search>& info)
                         { return std::string(info.param.name); });

} // namespace
