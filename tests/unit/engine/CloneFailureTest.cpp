// What the clone and unclone procedures report when a step fails, and the state they leave: each failure is
// made by the fault injector on the Windows call the step makes.
#include "service/engine/Adapter.h"
#include "tests/support/DockingStory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{

constexpr uint32_t kFaultCode = kAccessViolationCode;

using CloneFailureTest = CDockingStory;

// --- The clone fails at start, with the dock attached and its cable in. ---

struct CloneFailureCase
{
    const char* name;
    std::function<void(sim::CSimFaults&)> arrange;
    std::vector<LogLine> startLines; // after the run's first line
    bool sourceDisabled;             // left disabled (and recorded) until the next idle tick
    bool addressWritten;             // the dock's NetworkAddress stays until the next idle tick
    bool sourceKept;                 // the source object stays for the next attempt
    std::vector<LogLine> stopLines;
};

class CloneFailureTableTest : public CDockingStory, public testing::WithParamInterface<CloneFailureCase>
{
};

TEST_P(CloneFailureTableTest, ReportsAndLeavesTheStateTheNextStepsExpect)
{
    const CloneFailureCase& row = GetParam();
    row.arrange(m_notebook.Sim().Faults());
    Start();
    Wait(1000);
    std::vector<LogLine> expected{Info(0, kRunLine), Info(0, msg::Arrived(kDockName))};
    expected.insert(expected.end(), row.startLines.begin(), row.startLines.end());
    EXPECT_EQ(Lines(), expected);

    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bCloned, 0u);
    EXPECT_EQ(service.m_bReloading, 0u);
    EXPECT_NE(service.m_pDestinationAdapter, nullptr);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 0u);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac)); // never restarted
    EXPECT_EQ(m_notebook.Adapter(kWiredId).enabled, !row.sourceDisabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(),
              row.sourceDisabled ? std::optional<std::wstring>(kWiredId) : std::nullopt);
    EXPECT_EQ(m_notebook.NetworkAddress(),
              row.addressWritten ? std::optional<std::wstring>(kWiredAddress) : std::nullopt);
    ASSERT_EQ(service.m_pSourceAdapter != nullptr, row.sourceKept);
    if (row.sourceKept)
    {
        EXPECT_EQ(service.m_pSourceAdapter->m_disabledByService, row.sourceDisabled ? 1u : 0u);
    }

    // The idle tick gives back what a failed clone left: the dock's address first (the dock restarts
    // without it, five seconds), then the source.
    Wait(10000);
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    EXPECT_EQ(m_notebook.ClonedAdapter(), std::nullopt);
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));

    Mark();
    m_notebook.Stop();
    std::vector<LogLine> stop{Info(11000, msg::kEntering)};
    stop.insert(stop.end(), row.stopLines.begin(), row.stopLines.end());
    stop.push_back(Info(stop.back().timeMs, msg::kTerminated));
    EXPECT_EQ(Lines(), stop);
    ExpectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloneFailureTableTest,
    testing::Values(
        CloneFailureCase{"NoSourceOfAnyType",
                         [](sim::CSimFaults& faults)
                         { faults.FailAlways(L"RegGetValueW", kErrorAccessDenied, L"*PhysicalMediaType"); },
                         {Info(0, msg::Preferred(0, kMediaWired, false)),
                          Info(0, msg::Preferred(2, kMediaWireless, false)),
                          Info(0, msg::Preferred(3, kMediaBluetooth, false)), Warning(0, msg::kNoSource)},
                         false,
                         false,
                         false,
                         {Error(11000, msg::ResetFailed(kErrorFileNotFound)),
                          Warning(11000, msg::kNoSourceObject), Info(11000, msg::kLeaving)}},
        CloneFailureCase{"SourceCannotBeDisabled",
                         [](sim::CSimFaults& faults)
                         { faults.FailAlways(L"SetupDiCallClassInstaller", kErrorAccessDenied, kWiredId); },
                         {Info(0, msg::Preferred(0, kMediaWired, true)), Info(0, msg::WillUse(kWiredName)),
                          Error(0, msg::DisableError(kErrorAccessDenied, kWiredName))},
                         false,
                         false,
                         true,
                         // A source the service did not disable is left alone, without a word.
                         {Error(11000, msg::ResetFailed(kErrorFileNotFound)), Info(11000, msg::kLeaving)}},
        CloneFailureCase{"AddressCannotBeWritten",
                         [](sim::CSimFaults& faults)
                         { faults.FailAlways(L"RegSetKeyValueW", kErrorAccessDenied, L"NetworkAddress"); },
                         // The search goes on past the subkey it could not write and ends with no more items.
                         {Info(0, msg::Preferred(0, kMediaWired, true)), Info(0, msg::WillUse(kWiredName)),
                          Info(0, msg::Disabled(kWiredName)),
                          Error(0, msg::SetAddressError(kErrorNoMoreItems, kDockName))},
                         true,
                         false,
                         true,
                         {Error(11000, msg::ResetFailed(kErrorFileNotFound)),
                          Info(11000, msg::ReEnabled(kWiredName)), Info(11000, msg::kLeaving)}},
        CloneFailureCase{"DestinationCannotBeRestarted",
                         [](sim::CSimFaults& faults)
                         { faults.FailNth(L"SetupDiCallClassInstaller", 1, kErrorGenFailure, kDockId); },
                         {Info(0, msg::Preferred(0, kMediaWired, true)), Info(0, msg::WillUse(kWiredName)),
                          Info(0, msg::Disabled(kWiredName)),
                          Error(0, msg::ReloadError(kErrorGenFailure, kDockName))},
                         true,
                         true,
                         true,
                         // The idle tick removed the setting written by the failed clone.
                         {Error(11000, msg::ResetFailed(kErrorFileNotFound)),
                          Info(11000, msg::ReEnabled(kWiredName)), Info(11000, msg::kLeaving)}}),
    [](const testing::TestParamInfo<CloneFailureCase>& info) { return info.param.name; });

TEST_F(CloneFailureTest, NoDockFoundChangesNothingAndTheNextArrivalSearchesAgain)
{
    // The search for the dock is the service's first device enumeration.
    m_notebook.RunCommand(L"-i");
    m_notebook.Sim().Faults().FailNth(L"SetupDiGetClassDevsW", 1, kErrorAccessDenied);
    Mark();
    m_notebook.Sim().Scm().StartService(m_notebook.Name());
    Wait(20000);
    EXPECT_THAT(Lines(), ElementsAre(Info(0, kRunLine)));
    EXPECT_EQ(m_notebook.Service()->m_pDestinationAdapter, nullptr);
    ExpectGivenBack();
    EXPECT_EQ(m_notebook.Sim().Faults().Fired(), 1u);

    Mark();
    m_notebook.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
    Wait(10000);
    EXPECT_THAT(
        Lines(),
        ElementsAre(Info(20000, msg::Arrived(kDockName)), Info(20000, msg::Preferred(0, kMediaWired, true)),
                    Info(20000, msg::WillUse(kWiredName)), Info(20000, msg::Disabled(kWiredName)),
                    Info(25000, msg::Replaced(kDockName, kWiredName)), Info(25000, msg::kRemovalReset)));
    ExpectCloned();
}

TEST_F(CloneFailureTest, TheNextAttemptFirstEnablesTheSourceOfTheFailedOne)
{
    int rule =
        m_notebook.Sim().Faults().FailAlways(L"RegSetKeyValueW", kErrorAccessDenied, L"NetworkAddress");
    Start();
    Wait(1000);
    ASSERT_FALSE(m_notebook.Adapter(kWiredId).enabled);

    // Before any idle tick: the old source object is enabled and freed, and the new choice finds the adapter
    // enabled, so the service disables it itself.
    m_notebook.Sim().Faults().Remove(rule);
    Mark();
    m_notebook.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
    Wait(10000);
    EXPECT_THAT(
        Lines(),
        ElementsAre(Info(1000, msg::Arrived(kDockName)), Info(1000, msg::Preferred(0, kMediaWired, true)),
                    Info(1000, msg::WillUse(kWiredName)), Info(1000, msg::Disabled(kWiredName)),
                    Info(6000, msg::Replaced(kDockName, kWiredName)), Info(6000, msg::kRemovalReset)));
    ExpectCloned();
    EXPECT_EQ(m_notebook.Service()->m_pSourceAdapter->m_disabledByService, 1u);
}

// --- The unclone fails: the service cloned at start, then the dock's cable is pulled for good. ---

struct UncloneFailureCase
{
    const char* name;
    std::function<void(CNotebook&)> arrange;
    std::vector<LogLine> uncloneLines; // between "Entering" and "Leaving"
    // At "Leaving":
    bool addressLeft;
    bool dockRestarted;
    bool sourceEnabled;
    // After the idle ticks that follow:
    bool sourceEnabledLater;
    bool sourceKept;
};

class UncloneFailureTableTest : public CDockingStory, public testing::WithParamInterface<UncloneFailureCase>
{
};

TEST_P(UncloneFailureTableTest, TheRestOfTheUncloneRuns)
{
    const UncloneFailureCase& row = GetParam();
    StartCloned();
    CSnapshotRecorder recorder(m_notebook);
    row.arrange(m_notebook);
    Devices().SetCable(kDockId, false);
    Wait(16000);

    std::vector<LogLine> expected{Info(25000, msg::CableOut(kDockName)), Info(25000, msg::kEntering)};
    expected.insert(expected.end(), row.uncloneLines.begin(), row.uncloneLines.end());
    int64_t end = expected.back().timeMs;
    expected.push_back(Info(end, msg::kLeaving));
    expected.push_back(Info(end, msg::kRemovalReset));
    EXPECT_EQ(Lines(), expected);

    const DockingSnapshot& leaving = recorder.At(msg::kLeaving);
    EXPECT_EQ(leaving.networkAddress,
              row.addressLeft ? std::optional<std::wstring>(kWiredAddress) : std::nullopt);
    EXPECT_EQ(leaving.dockMac, std::wstring(row.dockRestarted ? kDockMac : kWiredMac));
    EXPECT_EQ(leaving.sourceEnabled, row.sourceEnabled);
    EXPECT_EQ(leaving.reloading, 0u);

    // The removal procedure went on to the waiting state.
    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bCloned, 0u);
    EXPECT_EQ(service.m_bWaitingForMedia, 1u);
    EXPECT_EQ(service.m_bReloading, 0u);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 1u);
    // DisabledAdapter goes only once the source is enabled: the idle tick keeps trying until then.
    EXPECT_EQ(m_notebook.Adapter(kWiredId).enabled, row.sourceEnabledLater);
    EXPECT_EQ(m_notebook.DisabledAdapter(),
              row.sourceEnabledLater ? std::nullopt : std::optional<std::wstring>(kWiredId));
    EXPECT_EQ(service.m_pSourceAdapter != nullptr, row.sourceKept);
}

void RemoveAddressByHand(CNotebook& notebook)
{
    notebook.Sim().Registry().RegDeleteKeyValueW(
        kHKeyLocalMachine, sim::CSimDevices::ClassSubkey(kDockIndex).c_str(), L"NetworkAddress");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UncloneFailureTableTest,
    testing::Values(
        // The source returns only once the dock no longer carries its address: before it is enabled, the
        // address is removed again (here the second try works) and the dock restarted without it.
        UncloneFailureCase{
            "AddressCannotBeRemoved",
            [](CNotebook& notebook) {
                notebook.Sim().Faults().FailNth(L"RegDeleteValueW", 1, kErrorAccessDenied, L"NetworkAddress");
            },
            {Error(25000, msg::ResetFailed(kErrorAccessDenied)), Info(30000, msg::ReEnabled(kWiredName))},
            false,
            true,
            true,
            true,
            false},
        // Removed by someone else, the address may still be in use by the dock's driver: it restarts.
        UncloneFailureCase{
            "AddressMissing",
            RemoveAddressByHand,
            {Error(25000, msg::ResetFailed(kErrorFileNotFound)), Info(30000, msg::ReEnabled(kWiredName))},
            false,
            true,
            true,
            true,
            false},
        UncloneFailureCase{
            "DestinationCannotBeRestarted",
            [](CNotebook& notebook)
            { notebook.Sim().Faults().FailNth(L"SetupDiCallClassInstaller", 1, kErrorGenFailure, kDockId); },
            {Info(25000, msg::kResetDone), Warning(25000, msg::UncloneReloadFailed(kErrorGenFailure)),
             Info(30000, msg::ReEnabled(kWiredName))},
            false,
            true,
            true,
            true,
            false},
        UncloneFailureCase{"SourceCannotBeEnabled",
                           [](CNotebook& notebook) {
                               notebook.Sim().Faults().FailAlways(L"SetupDiCallClassInstaller",
                                                                  kErrorAccessDenied, kWiredId);
                           },
                           {Info(25000, msg::kResetDone), Info(30000, msg::kReloadDone),
                            Warning(30000, msg::ReEnableError(kErrorAccessDenied, kWiredName))},
                           false,
                           true,
                           false,
                           false,
                           false},
        // The guard ends the unclone at the fault: the source is not enabled and its object stays.
        UncloneFailureCase{"ExceptionInTheRestart",
                           [](CNotebook& notebook) {
                               notebook.Sim().Faults().RaiseNth(L"SetupDiCallClassInstaller", 1, kFaultCode,
                                                                kDockId);
                           },
                           {Info(25000, msg::kResetDone), Error(25000, msg::UncloneException(kFaultCode))},
                           false,
                           false,
                           false,
                           true,
                           true},
        // The second guard frees the source object; the idle tick gives the adapter back.
        UncloneFailureCase{"ExceptionEnablingTheSource",
                           [](CNotebook& notebook) {
                               notebook.Sim().Faults().RaiseNth(L"SetupDiSetClassInstallParamsW", 1,
                                                                kFaultCode, kWiredId);
                           },
                           {Info(25000, msg::kResetDone), Info(30000, msg::kReloadDone),
                            Error(30000, msg::UncloneException(kFaultCode))},
                           false,
                           true,
                           false,
                           true,
                           false}),
    [](const testing::TestParamInfo<UncloneFailureCase>& info) { return info.param.name; });

TEST_F(CloneFailureTest, ASourceThatCannotBeEnabledIsGivenBackOnceItCan)
{
    StartCloned();
    int rule =
        m_notebook.Sim().Faults().FailAlways(L"SetupDiCallClassInstaller", kErrorAccessDenied, kWiredId);
    Devices().SetCable(kDockId, false);
    Wait(20000);
    ASSERT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    ASSERT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));

    m_notebook.Sim().Faults().Remove(rule);
    Wait(5000);
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
}

TEST_F(CloneFailureTest, AnExceptionInTheUncloneLeavesDeviceAndMediaEventsHandled)
{
    StartCloned();
    m_notebook.Sim().Faults().RaiseNth(L"SetupDiCallClassInstaller", 1, kFaultCode, kDockId);
    Devices().SetCable(kDockId, false);
    Wait(16000);
    ASSERT_EQ(m_notebook.Service()->m_bReloading, 0u);

    // The cable's return is heard (media event), and the clone starts with the old source object.
    Mark();
    Devices().SetCable(kDockId, true);
    Wait(10000);
    EXPECT_THAT(Lines(),
                ElementsAre(Info(36000, msg::Arrived(kDockName)),
                            Info(36000, msg::Preferred(0, kMediaWired, true)),
                            Info(36000, msg::WillUse(kWiredName)), Info(36000, msg::Disabled(kWiredName)),
                            Info(41000, msg::Replaced(kDockName, kWiredName))));
    ExpectCloned();

    // And a device event: the dock goes.
    Mark();
    Devices().SetPresent(kDockId, false);
    Wait(1000);
    EXPECT_THAT(Lines(), ElementsAre(Info(46000, msg::Removed(kDockName)), Info(46000, msg::kEntering),
                                     Info(46000, msg::kResetDone),
                                     Warning(46000, msg::UncloneReloadFailed(kErrorNoSuchDevinst)),
                                     Info(46000, msg::ReEnabled(kWiredName)), Info(46000, msg::kLeaving),
                                     Info(46000, msg::kRemovalReset)));
}

// The dock is gone and the unclone faults before it could forget the dock itself: the removal procedure
// forgets it, so that the next docking finds the adapter afresh.
TEST_F(CloneFailureTest, ADockRemovedIsForgottenAlsoWhenTheUncloneFaults)
{
    StartCloned();
    m_notebook.Sim().Faults().RaiseNth(L"RegOpenKeyExW", 1, kFaultCode,
                                       sim::CSimDevices::ClassSubkey(kDockIndex));
    Devices().SetPresent(kDockId, false);
    Wait(1000);
    EXPECT_THAT(Lines(), ElementsAre(Info(20000, msg::Removed(kDockName)), Info(20000, msg::kEntering),
                                     Error(20000, msg::UncloneException(kFaultCode)),
                                     Info(20000, msg::kLeaving), Info(20000, msg::kRemovalReset)));
    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bCloned, 0u);
    EXPECT_EQ(service.m_pDestinationAdapter, nullptr);
    EXPECT_EQ(service.m_bWaitingForMedia, 0u);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 0u);
    // The address could not be removed; the source object stays for the next clone to give back.
    EXPECT_EQ(m_notebook.NetworkAddress(), kWiredAddress);
    EXPECT_NE(service.m_pSourceAdapter, nullptr);
}

TEST_F(CloneFailureTest, AnExceptionInTheRemovalIsReportedAndTheNextRemovalIsHandled)
{
    StartCloned();
    // The removal procedure's first look at the dock faults.
    m_notebook.Sim().Faults().RaiseNth(L"SetupDiGetClassDevsW", 1, kFaultCode, kDockId);
    Devices().SetCable(kDockId, false);
    Wait(1000);
    EXPECT_THAT(Lines(), ElementsAre(Error(20000, msg::RemovalException(kFaultCode)),
                                     Info(20000, msg::kRemovalReset)));
    ExpectCloned();
    EXPECT_EQ(m_notebook.Service()->m_removalCount, 0);

    Mark();
    Devices().SetPresent(kDockId, false);
    Wait(1000);
    EXPECT_THAT(Lines(), ElementsAre(Info(21000, msg::Removed(kDockName)), Info(21000, msg::kEntering),
                                     Info(21000, msg::kResetDone),
                                     Warning(21000, msg::UncloneReloadFailed(kErrorNoSuchDevinst)),
                                     Info(21000, msg::ReEnabled(kWiredName)), Info(21000, msg::kLeaving),
                                     Info(21000, msg::kRemovalReset)));
    ExpectGivenBack();
    EXPECT_EQ(m_notebook.Service()->m_pDestinationAdapter, nullptr);
}

// WMI could not describe the dock when it was found (no name, no index): the clone writes the setting into
// the dock's own subkey, found by its instance ID, and the unclone takes it from there, not from subkey 0000,
// which belongs to another adapter with a setting of its own.
TEST_F(CloneFailureTest, ADockWmiCouldNotDescribeIsUnclonedInItsOwnSubkey)
{
    Devices().AddAdapter(
        {L"ROOT\\NET\\0000", {L"ms_ndiswanip"}, L"WAN Miniport (IP)", L"02:00:4C:4F:4F:50", 0, 0});
    m_notebook.Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(0), L"NetworkAddress",
                                            L"02AABBCCDDEE");
    m_notebook.Sim().Faults().FailNth(L"ExecQuery", 1, static_cast<uint32_t>(kWbemEFailed), L"0123456789AB");
    Start();
    Wait(20000);
    ASSERT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));

    m_notebook.Stop();
    EXPECT_EQ(m_notebook.NetworkAddress(0), std::wstring(L"02AABBCCDDEE"));
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
}

// A failed media subscription: no media events come, but the idle tick's poll ends the wait for the cable.
TEST_F(CloneFailureTest, AFailedSubscriptionLeavesTheCableToTheIdleTick)
{
    m_notebook.Sim().Faults().FailAlways(L"ExecNotificationQueryAsync", static_cast<uint32_t>(kWbemEFailed));
    Devices().SetCable(kDockId, false);
    Start();
    Wait(21000);
    const std::wstring failed = msg::SubscriptionFailed(static_cast<uint32_t>(kWbemEFailed));
    EXPECT_THAT(Lines(),
                ElementsAre(Info(0, kRunLine), Info(0, msg::Arrived(kDockName)), Error(5000, failed)));
    EXPECT_EQ(m_notebook.Service()->m_bWaitingForMedia, 1u);

    Mark();
    Devices().SetCable(kDockId, true);
    Wait(10000);
    EXPECT_THAT(Lines(),
                ElementsAre(Info(25000, msg::Arrived(kDockName)),
                            Info(25000, msg::Preferred(0, kMediaWired, true)),
                            Info(25000, msg::WillUse(kWiredName)), Info(25000, msg::Disabled(kWiredName)),
                            Error(30000, failed), Info(30000, msg::Replaced(kDockName, kWiredName))));
    ExpectCloned();

    // Cloned without a disconnect subscription, a pulled cable goes unnoticed.
    Mark();
    Devices().SetCable(kDockId, false);
    Wait(20000);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_EQ(m_notebook.Service()->m_bCloned, 1u);
}

} // namespace
