// The operations that test and change one adapter: presence, enabled state, enable (with its retries),
// disable, restart with its settling wait, and the NetworkAddress driver setting; the last error each one
// leaves, and that none leaves a device-information set or a registry key open on any path.
#include "tests/unit/engine/EngineTest.h"

#include <functional>

using namespace kdx;
using namespace kdx::test;

namespace
{

// Set before an operation so that a test can tell a last error that was left alone from one that
// was set to 0.
constexpr uint32_t kUntouched = 0xC0FFEE; // a last error no operation produces
// Passed as the detail of the registry faults that concern the class key.
constexpr wchar_t kClassKeyFragment[] = L"{4D36E972-E325-11CE-BFC1-08002BE10318}";

class AdapterOperationsTest : public CEngineTest
{
  protected:
    // Counts calls over the whole run; tests take differences to count the attempts of one
    // operation.
    uint64_t ClassInstallerCalls() { return Sim().Faults().Calls(L"SetupDiCallClassInstaller"); }
};

struct PresenceCase
{
    bool present;
    bool enabled;
};

class AdapterPresenceTest : public AdapterOperationsTest, public testing::WithParamInterface<PresenceCase>
{
};

TEST_P(AdapterPresenceTest, PresenceAndEnabledStateAreReadAsTheSystemShowsThem)
{
    const PresenceCase& row = GetParam();
    Sim().Devices().SetPresent(kDockId, row.present);
    Sim().Devices().SetEnabledByHand(kDockId, row.enabled);
    // The presence and enabled state are set above, before the constructor reads the adapter.
    CAdapter adapter(m_platform, kDockId);
    adapter.m_lastError = kUntouched;

    EXPECT_EQ(adapter.IsPresent(), row.present);
    EXPECT_EQ(adapter.IsEnabled(), row.enabled); // an absent adapter is asked too
    EXPECT_EQ(adapter.m_lastError, kUntouched);
    // The construction read the adapter and left its state as it found it.
    EXPECT_EQ(m_notebook.Adapter(kDockId).enabled, row.enabled);
    ExpectNothingLeftOpen();
}

// The cases include an adapter that is absent but enabled, which IsEnabled still reports as
// enabled.
INSTANTIATE_TEST_SUITE_P(PresentAndEnabled, AdapterPresenceTest,
                         testing::Values(PresenceCase{true, true}, PresenceCase{true, false},
                                         PresenceCase{false, true}, PresenceCase{false, false}));

TEST_F(AdapterOperationsTest, AnUnknownDeviceIsNeitherPresentNorEnabled)
{
    // No simulated device has this instance ID.
    CAdapter adapter(m_platform, L"USB\\VID_17E9&PID_4306\\NOWHERE");
    adapter.m_lastError = kUntouched;
    EXPECT_FALSE(adapter.IsPresent());
    EXPECT_FALSE(adapter.IsEnabled());
    EXPECT_FALSE(adapter.Disable());
    EXPECT_EQ(adapter.m_lastError, kUntouched); // a disable that finds no device leaves it
    EXPECT_FALSE(adapter.Enable());
    EXPECT_EQ(adapter.m_lastError, kErrorNoMoreItems); // an enable reports the lookup's error
    ExpectNothingLeftOpen();
}

TEST_F(AdapterOperationsTest, DisableAndEnableChangeTheStateAndClearTheLastError)
{
    CAdapter adapter(m_platform, kWiredId);
    adapter.m_lastError = kUntouched;
    // A successful Disable sets the last error to 0, whereas a successful Reload leaves it as it
    // was.
    EXPECT_TRUE(adapter.Disable());
    EXPECT_EQ(adapter.m_lastError, 0u);
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_FALSE(adapter.IsEnabled());

    adapter.m_lastError = kUntouched;
    EXPECT_TRUE(adapter.Enable());
    EXPECT_EQ(adapter.m_lastError, 0u);
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    // Enabled again, the wired adapter shows its own MAC.
    EXPECT_EQ(m_notebook.Adapter(kWiredId).currentMac, std::wstring(kWiredMac));
    ExpectNothingLeftOpen();
}

struct StubbornCase
{
    // The number of enable requests the device ignores before it honours one; attempts is the
    // expected number of class installer calls.
    uint32_t ignoredEnables;
    bool enabled;
    uint64_t attempts;
};

class StubbornEnableTest : public AdapterOperationsTest, public testing::WithParamInterface<StubbornCase>
{
};

TEST_P(StubbornEnableTest, EnableTriesAtMostFiveTimesBackToBack)
{
    const StubbornCase& row = GetParam();
    CAdapter adapter(m_platform, kWiredId);
    // The adapter is disabled by hand so that Enable has something to do.
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    Sim().Devices().SetIgnoredEnables(kWiredId, row.ignoredEnables);
    uint64_t calls = ClassInstallerCalls();
    int64_t start = Now();

    // The call counts show that Enable stops at the first attempt that takes, and never goes past
    // five attempts.
    EXPECT_EQ(adapter.Enable(), row.enabled);
    EXPECT_EQ(ClassInstallerCalls() - calls, row.attempts);
    EXPECT_EQ(Now(), start); // no pause between attempts
    EXPECT_EQ(m_notebook.Adapter(kWiredId).enabled, row.enabled);
    // Every call succeeded, so the thread's last error, which a failed enable reports, is 0.
    EXPECT_EQ(adapter.m_lastError, 0u);
    ExpectNothingLeftOpen();
}

// With 0 ignored, the first call takes; with 4 ignored, the fifth takes; with 5 ignored and with
// kAlwaysStubborn, all five attempts are used up.
INSTANTIATE_TEST_SUITE_P(IgnoredEnables, StubbornEnableTest,
                         testing::Values(StubbornCase{0, true, 1}, StubbornCase{4, true, 5},
                                         StubbornCase{5, false, 5},
                                         StubbornCase{sim::kAlwaysStubborn, false, 5}));

TEST_F(AdapterOperationsTest, EnableRetriesAFailedClassInstallerCall)
{
    CAdapter adapter(m_platform, kWiredId);
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    // Only the first class installer call fails; the retry succeeds and sets the last error to 0.
    Sim().Faults().FailNth(L"SetupDiCallClassInstaller", 1, kErrorGenFailure, kWiredId);
    EXPECT_TRUE(adapter.Enable());
    EXPECT_EQ(adapter.m_lastError, 0u);

    Sim().Devices().SetEnabledByHand(kWiredId, false);
    Sim().Faults().FailAlways(L"SetupDiCallClassInstaller", kErrorGenFailure, kWiredId);
    uint64_t calls = ClassInstallerCalls();
    EXPECT_FALSE(adapter.Enable());
    // A call that always fails is still tried five times, and the last error is that call's code.
    EXPECT_EQ(ClassInstallerCalls() - calls, 5u);
    EXPECT_EQ(adapter.m_lastError, kErrorGenFailure);
    ExpectNothingLeftOpen();
}

struct DeviceFault
{
    const wchar_t* operation;
    uint32_t code;
};

// The last error of a failed disable or restart is the failing call's.
class DeviceFaultTest : public AdapterOperationsTest, public testing::WithParamInterface<DeviceFault>
{
};

// The adapter stays enabled, and the last error is the failing call's code.
TEST_P(DeviceFaultTest, AFailedDisableReportsTheCallsError)
{
    CAdapter adapter(m_platform, kWiredId);
    Sim().Faults().FailAlways(GetParam().operation, GetParam().code, kWiredId);
    EXPECT_FALSE(adapter.Disable());
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(adapter.m_lastError, GetParam().code);
    ExpectNothingLeftOpen();
}

TEST_P(DeviceFaultTest, AFailedReloadReportsTheCallsErrorAndDoesNotWait)
{
    CAdapter adapter(m_platform, kDockId);
    uint32_t starts = m_notebook.Adapter(kDockId).starts;
    Sim().Faults().FailAlways(GetParam().operation, GetParam().code, kDockId);
    int64_t start = Now();
    // A failed restart returns at once, without the settling wait, and the driver is not started
    // again.
    EXPECT_FALSE(adapter.Reload());
    EXPECT_EQ(Now(), start);
    EXPECT_EQ(adapter.m_lastError, GetParam().code);
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, starts);
    ExpectNothingLeftOpen();
}

// Each of the two class installer calls is failed in its own instance.
INSTANTIATE_TEST_SUITE_P(EachDeviceCall, DeviceFaultTest,
                         testing::Values(DeviceFault{L"SetupDiSetClassInstallParamsW",
                                                     kErrorInvalidParameter},
                                         DeviceFault{L"SetupDiCallClassInstaller", kErrorNotDisableable}));

TEST_F(AdapterOperationsTest, AReloadThatFindsNoDeviceReportsTheLookupsError)
{
    CAdapter adapter(m_platform, kDockId);
    // Only the first device lookup fails, and its code becomes the last error.
    Sim().Faults().FailNth(L"SetupDiGetClassDevsW", 1, kErrorNotEnoughMemory, kDockId);
    EXPECT_FALSE(adapter.Reload());
    EXPECT_EQ(adapter.m_lastError, kErrorNotEnoughMemory);

    // Undocked, the device is still known but the class installer refuses it.
    Sim().Devices().SetPresent(kDockId, false);
    int64_t start = Now();
    EXPECT_FALSE(adapter.Reload());
    EXPECT_EQ(adapter.m_lastError, kErrorNoSuchDevinst);
    EXPECT_EQ(Now(), start);
    ExpectNothingLeftOpen();
}

TEST_F(AdapterOperationsTest, ReloadRestartsTheDriverAndWaitsFiveSeconds)
{
    CAdapter adapter(m_platform, kDockId);
    adapter.m_lastError = kUntouched;
    uint32_t starts = m_notebook.Adapter(kDockId).starts;
    int64_t start = Now();

    EXPECT_TRUE(adapter.Reload());
    // A successful restart waits exactly 5000 simulated ms, starts the driver once more and leaves
    // the last error as it was.
    EXPECT_EQ(Now() - start, 5000);
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, starts + 1);
    EXPECT_EQ(adapter.m_lastError, kUntouched);
    ExpectNothingLeftOpen();
}

TEST_F(AdapterOperationsTest, SetNetworkAddressWritesTheSubkeyThatCarriesTheInstanceId)
{
    CAdapter adapter(m_platform, kDockId);
    // ASSERT, because the registry is read below.
    ASSERT_TRUE(adapter.SetNetworkAddress(L"8C1645112233"));
    EXPECT_EQ(m_notebook.NetworkAddress(), L"8C1645112233");
    // The value is written to the class subkey named by the dock's index.
    auto value = Sim().Registry().ReadValue(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, kRegSz);
    // 12 characters plus the terminator make 13 wide characters.
    EXPECT_EQ(value->data.size(), 13 * sizeof(wchar_t)); // with its terminator
    // Subkey 1 has no value; only the dock's subkey was written.
    EXPECT_EQ(m_notebook.NetworkAddress(1), std::nullopt);

    // The driver takes it at its next start.
    ASSERT_TRUE(adapter.Reload());
    // After the restart, the dock's current MAC equals kWiredMac.
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
    ExpectNothingLeftOpen();
}

TEST_F(AdapterOperationsTest, SetNetworkAddressFindsTheInstanceIdInAnyLetterCase)
{
    // The subkey holds the ID in lower case, and the match still finds it.
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"DeviceInstanceID",
                                 L"usb\\vid_17e9&pid_4306\\0123456789ab");
    CAdapter adapter(m_platform, kDockId);
    EXPECT_TRUE(adapter.SetNetworkAddress(L"8C1645112233"));
    EXPECT_EQ(m_notebook.NetworkAddress(), L"8C1645112233");
}

TEST_F(AdapterOperationsTest, SetNetworkAddressOfAnInstanceIdInNoSubkeyFailsWithNoMoreItems)
{
    CAdapter adapter(m_platform, L"USB\\VID_17E9&PID_4306\\NOWHERE");
    EXPECT_FALSE(adapter.SetNetworkAddress(L"8C1645112233"));
    // No subkey carries this ID, so the search ends with kErrorNoMoreItems, and none of the
    // subkeys checked below gets a value.
    EXPECT_EQ(adapter.m_lastError, kErrorNoMoreItems);
    for (uint32_t index : {1u, 2u, 3u, kDockIndex})
    {
        EXPECT_EQ(m_notebook.NetworkAddress(index), std::nullopt) << index;
    }
    ExpectNothingLeftOpen();
}

struct RegistryFault
{
    // detail narrows the fault to one target; written says whether the value ends up in the dock's
    // subkey, and lastError is the expected last error afterwards.
    const wchar_t* operation;
    std::wstring detail;
    uint32_t code;
    bool written;
    uint32_t lastError;
};

class SetNetworkAddressFaultTest : public AdapterOperationsTest,
                                   public testing::WithParamInterface<RegistryFault>
{
};

TEST_P(SetNetworkAddressFaultTest, AFailedCallEndsOrSkipsAsItShould)
{
    const RegistryFault& row = GetParam();
    CAdapter adapter(m_platform, kDockId);
    adapter.m_lastError = kUntouched;
    Sim().Faults().FailAlways(row.operation, row.code, row.detail);
    EXPECT_EQ(adapter.SetNetworkAddress(L"8C1645112233"), row.written);
    EXPECT_EQ(adapter.m_lastError, row.lastError);
    EXPECT_EQ(m_notebook.NetworkAddress().has_value(), row.written);
    ExpectNothingLeftOpen();
}

// The rows separate failures that end the search from failures that only skip one subkey.
INSTANTIATE_TEST_SUITE_P(
    EachCall, SetNetworkAddressFaultTest,
    testing::Values(
        // The class key cannot be opened, or enumerated: the error is the answer.
        RegistryFault{L"RegOpenKeyExW", kClassKeyFragment, kErrorAccessDenied, false, kErrorAccessDenied},
        RegistryFault{L"RegEnumKeyExW", kClassKeyFragment, kErrorKeyDeleted, false, kErrorKeyDeleted},
        // Another adapter's subkey that cannot be read is skipped.
        RegistryFault{L"RegGetValueW", L"0001\\DeviceInstanceID", kErrorAccessDenied, true, kUntouched},
        // A write that fails goes on with the next subkey, and none carries the ID.
        RegistryFault{L"RegSetKeyValueW", L"0010\\NetworkAddress", kErrorAccessDenied, false,
                      kErrorNoMoreItems}));

TEST_F(AdapterOperationsTest, ResetNetworkAddressDeletesTheValueOfTheSubkeyNamedByTheIndex)
{
    CAdapter adapter(m_platform, kDockId);
    ASSERT_EQ(adapter.m_index, kDockIndex); // subkey 0010
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress",
                                 L"8C1645112233");
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(1), L"NetworkAddress", L"020000000001");

    // Only the value in the dock's own subkey is deleted.
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorSuccess);
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.NetworkAddress(1), L"020000000001"); // another subkey is not touched
    // A second reset finds nothing to delete and answers kErrorFileNotFound.
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorFileNotFound);

    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress",
                                 L"8C1645112233");
    // A failed delete answers its own code, and the value stays, as the final check shows.
    Sim().Faults().FailNth(L"RegDeleteValueW", 1, kErrorAccessDenied);
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorAccessDenied);
    // Opening subkey 0010 fails this once, and the reset answers that code.
    Sim().Faults().FailNth(L"RegOpenKeyExW", 1, kErrorKeyDeleted, L"0010");
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorKeyDeleted);
    EXPECT_EQ(m_notebook.NetworkAddress(), L"8C1645112233");
    ExpectNothingLeftOpen();
}

class StaleIndexTest : public AdapterOperationsTest, public testing::WithParamInterface<uint32_t>
{
};

// An index that names no subkey of this adapter (WMI never described it, or described another) is not
// believed: the setting goes where SetNetworkAddress wrote it, and another adapter's own setting stays.
TEST_P(StaleIndexTest, ResetNetworkAddressRemovesOnlyTheAdaptersOwnSetting)
{
    CAdapter adapter(m_platform, kDockId);
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress",
                                 L"8C1645112233");
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(0), L"NetworkAddress",
                                 L"02AABBCCDDEE"); // no DeviceInstanceID
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(1), L"NetworkAddress", L"020000000001");
    // 0 names a subkey without a DeviceInstanceID, 1 another adapter's subkey, and 4321 no subkey
    // at all. In each case the reset removes the dock's own value.
    adapter.m_index = GetParam();

    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorSuccess);
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.NetworkAddress(0), L"02AABBCCDDEE");
    EXPECT_EQ(m_notebook.NetworkAddress(1), L"020000000001");
    // Once the value is removed, a second reset answers kErrorFileNotFound whatever the index.
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorFileNotFound);
    ExpectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(NeverDescribedOrAnotherOrNone, StaleIndexTest, testing::Values(0u, 1u, 4321u));

TEST_F(AdapterOperationsTest, ResetNetworkAddressOfAnAdapterInNoSubkeyTouchesNothing)
{
    CAdapter adapter(m_platform, L"USB\\VID_17E9&PID_4306\\NOWHERE");
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress",
                                 L"8C1645112233");
    // No subkey carries this ID, so nothing is deleted and the answer is kErrorFileNotFound.
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorFileNotFound);
    EXPECT_EQ(m_notebook.NetworkAddress(), L"8C1645112233");

    // The second enumeration call fails, and the reset answers its code.
    Sim().Faults().FailNth(L"RegEnumKeyExW", 2, kErrorKeyDeleted, kClassKeyFragment);
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorKeyDeleted);
    // Opening the class key fails once, and that code is the answer.
    Sim().Faults().FailNth(L"RegOpenKeyExW", 1, kErrorAccessDenied, kClassKeyFragment);
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorAccessDenied);
    ExpectNothingLeftOpen();
}

struct Operation
{
    const char* name;
    // The operation's result is ignored; only what it leaves open is checked.
    std::function<void(CAdapter&)> run;
};

// Lets the test framework print a parameter by its name instead of as raw bytes.
void PrintTo(const Operation& operation, std::ostream* out)
{
    *out << operation.name;
}

class OperationLeakTest : public AdapterOperationsTest, public testing::WithParamInterface<Operation>
{
};

// Fails each call the operation makes, one run per call, and looks for what it left open.
TEST_P(OperationLeakTest, NoPathLeavesASetOrAKeyOpen)
{
    CAdapter adapter(m_platform, kDockId);
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress",
                                 L"8C1645112233");
    // A clean run, counting calls of every name ("*"), tells how many calls the operation makes.
    // Each of those calls is then failed in a run of its own.
    uint64_t before = Sim().Faults().Calls(L"*");
    GetParam().run(adapter);
    uint64_t calls = Sim().Faults().Calls(L"*") - before;
    ASSERT_GT(calls, 0u);

    for (uint32_t nth = 1; nth <= calls; ++nth)
    {
        // Written again before each run, so every run starts from the same registry state as the
        // clean one, even after a reset has deleted the value.
        Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress",
                                     L"8C1645112233");
        // Only the nth call of any name fails, with kEFail as its code.
        int rule = Sim().Faults().FailNth(L"*", nth, static_cast<uint32_t>(kEFail));
        GetParam().run(adapter);
        Sim().Faults().Remove(rule);
        // Each failing run is checked on its own, and the message gives the position of the failed
        // call.
        EXPECT_EQ(Sim().Devices().OpenSetCount(), 0u) << "call " << nth;
        EXPECT_EQ(Sim().Registry().OpenHandleCount(), 0u) << "call " << nth;
    }
}

// The last argument names each instance after its Operation, so a failure shows which operation
// left something open.
INSTANTIATE_TEST_SUITE_P(
    EachOperation, OperationLeakTest,
    testing::Values(Operation{"IsPresent", [](CAdapter& a) { a.IsPresent(); }},
                    Operation{"IsEnabled", [](CAdapter& a) { a.IsEnabled(); }},
                    Operation{"DisableEnable",
                              [](CAdapter& a)
                              {
                                  // Disable and Enable share one run, so the calls of both are
                                  // failed in turn, and a clean run leaves the adapter enabled.
                                  a.Disable();
                                  a.Enable();
                              }},
                    Operation{"Reload", [](CAdapter& a) { a.Reload(); }},
                    Operation{"SetNetworkAddress", [](CAdapter& a) { a.SetNetworkAddress(L"8C1645112233"); }},
                    Operation{"ResetNetworkAddress", [](CAdapter& a) { a.ResetNetworkAddress(); }}),
    [](const testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

} // namespace
