// Docking stories on the simulated notebook, from the service's start to what it leaves behind: the event log
// in order (time, type, text) and the adapters, the dock's NetworkAddress and DisabledAdapter afterwards.
#include "tests/support/DockingStory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{

using CloneStoryTest = CDockingStory;

TEST_F(CloneStoryTest, DockingWhileRunningClonesThroughTheDeviceEvent)
{
    CNotebook& notebook = m_notebook;
    Devices().SetPresent(kDockId, false);
    Start();
    Wait(20000);
    EXPECT_THAT(Lines(), ElementsAre(Info(0, kRunLine)));

    Mark();
    Devices().SetPresent(kDockId, true);
    Wait(20000);
    EXPECT_THAT(Lines(),
                ElementsAre(Info(20000, msg::Arrived(kDockName)),
                            Info(20000, msg::Preferred(0, kMediaWired, true)),
                            Info(20000, msg::WillUse(kWiredName)), Info(20000, msg::Disabled(kWiredName)),
                            Info(25000, msg::Replaced(kDockName, kWiredName))));
    ExpectCloned();
    // The event came through the service's registration: its handler wrote the arrival for the debugger.
    auto debug = notebook.Sim().Kernel().DebugOutput();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.front().text, L"Orvant adapter has arrived.\n");
    EXPECT_EQ(debug.front().timeMs, 20000);
    EXPECT_EQ(debug.front().processId, notebook.ServicePid());
}

TEST_F(CloneStoryTest, CablePulledForLessThanFiveSecondsChangesNothing)
{
    StartCloned();
    Devices().SetCable(kDockId, false);
    Wait(2000);
    Devices().SetCable(kDockId, true);
    Wait(18000);

    // The removal procedure looked twice, five seconds apart, and the second look found the cable in.
    EXPECT_THAT(Lines(), ElementsAre(Info(25000, msg::kRemovalReset)));
    ExpectCloned();
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 2u); // docked, then the clone's restart only
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 1u);
}

TEST_F(CloneStoryTest, CablePulledUnclonesAndPluggedInAgainClonesWithAFreshChoice)
{
    StartCloned();
    Devices().SetCable(kDockId, false);
    Wait(16000);
    EXPECT_THAT(Lines(), ElementsAre(Info(25000, msg::CableOut(kDockName)), Info(25000, msg::kEntering),
                                     Info(25000, msg::kResetDone), Info(30000, msg::kReloadDone),
                                     Info(30000, msg::ReEnabled(kWiredName)), Info(30000, msg::kLeaving),
                                     Info(30000, msg::kRemovalReset)));
    ExpectGivenBack();
    // Waiting for the cable: the dock is kept, and the idle tick at 35000 has cleared the record of the
    // disabled source.
    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bCloned, 0u);
    EXPECT_EQ(service.m_bWaitingForMedia, 1u);
    EXPECT_NE(service.m_pDestinationAdapter, nullptr);
    EXPECT_EQ(service.m_pSourceAdapter, nullptr);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 1u); // media connect

    // Meanwhile the user turns the wired adapter off: the new clone chooses afresh and finds it so.
    Devices().SetEnabledByHand(kWiredId, false);
    Mark();
    Devices().SetCable(kDockId, true);
    Wait(10000);
    EXPECT_THAT(Lines(), ElementsAre(Info(36000, msg::Arrived(kDockName)),
                                     Info(36000, msg::Preferred(0, kMediaWired, true)),
                                     Info(36000, msg::WillUse(kWiredName)),
                                     Info(36000, msg::AlreadyDisabled(kWiredName)),
                                     Info(41000, msg::Replaced(kDockName, kWiredName))));
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
    EXPECT_EQ(m_notebook.NetworkAddress(), kWiredAddress);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    EXPECT_EQ(service.m_bCloned, 1u);
    EXPECT_EQ(service.m_bWaitingForMedia, 0u);
}

TEST_F(CloneStoryTest, DockRemovedWhileClonedUnclonesAndForgetsTheDock)
{
    StartCloned();
    Devices().SetPresent(kDockId, false);
    Wait(10000);

    // The reset still reaches the registry; the restart cannot find the device.
    EXPECT_THAT(Lines(), ElementsAre(Info(20000, msg::Removed(kDockName)), Info(20000, msg::kEntering),
                                     Info(20000, msg::kResetDone),
                                     Warning(20000, msg::UncloneReloadFailed(kErrorNoSuchDevinst)),
                                     Info(20000, msg::ReEnabled(kWiredName)), Info(20000, msg::kLeaving),
                                     Info(20000, msg::kRemovalReset)));
    ExpectGivenBack();
    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bCloned, 0u);
    EXPECT_EQ(service.m_pDestinationAdapter, nullptr);
    EXPECT_EQ(service.m_bWaitingForMedia, 0u);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 0u);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt); // the idle tick at 25000

    // Docked again, the dock is searched for afresh and cloned.
    Mark();
    Devices().SetPresent(kDockId, true);
    Wait(10000);
    EXPECT_THAT(Lines(),
                ElementsAre(Info(30000, msg::Arrived(kDockName)),
                            Info(30000, msg::Preferred(0, kMediaWired, true)),
                            Info(30000, msg::WillUse(kWiredName)), Info(30000, msg::Disabled(kWiredName)),
                            Info(35000, msg::Replaced(kDockName, kWiredName))));
    ExpectCloned();
}

// A stop while the removal procedure looks at the cable again: the removal finishes its unclone, and the
// stop's unclone then finds nothing left to undo.
TEST_F(CloneStoryTest, StopDuringTheCableRecheckUnclonesOnce)
{
    StartCloned();
    Devices().SetCable(kDockId, false);
    Wait(1000);
    m_notebook.Stop();
    EXPECT_THAT(Lines(), ElementsAre(Info(25000, msg::CableOut(kDockName)), Info(25000, msg::kEntering),
                                     Info(25000, msg::kResetDone), Info(30000, msg::kReloadDone),
                                     Info(30000, msg::ReEnabled(kWiredName)), Info(30000, msg::kLeaving),
                                     Info(30000, msg::kRemovalReset), Info(30000, msg::kEntering),
                                     Error(30000, msg::ResetFailed(kErrorFileNotFound)),
                                     Warning(30000, msg::kNoSourceObject), Info(30000, msg::kLeaving),
                                     Info(30000, msg::kTerminated)));
    ExpectGivenBack();
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 3u);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 0u);
}

TEST_F(CloneStoryTest, SourceTheUserDisabledIsUsedAndLeftDisabled)
{
    Devices().SetEnabledByHand(kWiredId, false);
    Start();
    Wait(20000);
    EXPECT_THAT(Lines(),
                ElementsAre(Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                            Info(0, msg::Preferred(0, kMediaWired, true)), Info(0, msg::WillUse(kWiredName)),
                            Info(0, msg::AlreadyDisabled(kWiredName)),
                            Info(5000, msg::Replaced(kDockName, kWiredName))));
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);

    Mark();
    m_notebook.Stop();
    EXPECT_THAT(Lines(), ElementsAre(Info(20000, msg::kEntering), Info(20000, msg::kResetDone),
                                     Info(25000, msg::kReloadDone), Info(25000, msg::kLeaving),
                                     Info(25000, msg::kTerminated)));
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
}

TEST_F(CloneStoryTest, SourceEnabledBySomeoneElseSwitchesCloningOffOnResume)
{
    StartCloned();
    Wait(1000);
    Devices().SetEnabledByHand(kWiredId, true);
    m_notebook.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
    Wait(9000);
    // The arrival switches cloning off; the removal that the resume raised too finds nothing to do.
    EXPECT_THAT(Lines(), ElementsAre(Info(21000, msg::kCloningDisabled), Info(21000, msg::kEntering),
                                     Info(21000, msg::kResetDone), Info(26000, msg::kReloadDone),
                                     Info(26000, msg::ReEnabled(kWiredName)), Info(26000, msg::kLeaving),
                                     Info(26000, msg::kRemovalReset)));
    ExpectGivenBack();
    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bEnabled, 0u);
    EXPECT_EQ(service.m_bCloned, 0u);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 0u);

    // Switched off, later arrivals change nothing.
    Mark();
    m_notebook.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
    Wait(10000);
    EXPECT_THAT(Lines(), ElementsAre(Info(30000, msg::kRemovalReset)));
    ExpectGivenBack();
}

// While cloned, the idle tick looks at the source: enabled by hand, whether the service or the user had
// disabled it, it switches cloning off at that tick, without waiting for a device or power event.
struct EnabledByHandCase
{
    const char* name;
    bool disabledByTheUser;
    std::vector<LogLine> lines;
};

class SourceEnabledByHandTest : public CDockingStory, public testing::WithParamInterface<EnabledByHandCase>
{
};

TEST_P(SourceEnabledByHandTest, SwitchesCloningOffAtTheNextIdleTick)
{
    if (GetParam().disabledByTheUser)
    {
        Devices().SetEnabledByHand(kWiredId, false);
    }
    Start();
    Wait(20000);
    ASSERT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
    Mark();
    Devices().SetEnabledByHand(kWiredId, true);
    Wait(10000);
    EXPECT_EQ(Lines(), GetParam().lines);
    ExpectGivenBack();
    EXPECT_EQ(m_notebook.Service()->m_bEnabled, 0u);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceEnabledByHandTest,
    testing::Values(EnabledByHandCase{"DisabledByTheService",
                                      false,
                                      {Info(20000, msg::kCloningDisabled), Info(20000, msg::kEntering),
                                       Info(20000, msg::kResetDone), Info(25000, msg::kReloadDone),
                                       Info(25000, msg::ReEnabled(kWiredName)), Info(25000, msg::kLeaving)}},
                    EnabledByHandCase{"DisabledByTheUser",
                                      true,
                                      {Info(20000, msg::kCloningDisabled), Info(20000, msg::kEntering),
                                       Info(20000, msg::kResetDone), Info(25000, msg::kReloadDone),
                                       Info(25000, msg::kLeaving)}}),
    [](const testing::TestParamInfo<EnabledByHandCase>& info) { return std::string(info.param.name); });

// Stopping when no clone was made in this run: the reset finds no NetworkAddress (error 2) and no restart
// follows.
struct NoCloneCase
{
    const char* name;
    void (*arrange)(CNotebook&);
    std::vector<LogLine> startLines;
};

class UncloneWithoutCloneTest : public CDockingStory, public testing::WithParamInterface<NoCloneCase>
{
};

TEST_P(UncloneWithoutCloneTest, StopFindsNoAddressAndNoSource)
{
    GetParam().arrange(m_notebook);
    Start();
    Wait(20000);
    EXPECT_EQ(Lines(), GetParam().startLines);
    EXPECT_NE(m_notebook.Service()->m_pDestinationAdapter, nullptr);

    Mark();
    m_notebook.Stop();
    EXPECT_THAT(Lines(),
                ElementsAre(Info(20000, msg::kEntering), Error(20000, msg::ResetFailed(kErrorFileNotFound)),
                            Warning(20000, msg::kNoSourceObject), Info(20000, msg::kLeaving),
                            Info(20000, msg::kTerminated)));
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 1u); // never restarted
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Stories, UncloneWithoutCloneTest,
    testing::Values(
        NoCloneCase{"CableOut",
                    [](CNotebook& notebook) { notebook.Sim().Devices().SetCable(kDockId, false); },
                    {Info(0, kRunLine), Info(0, msg::Arrived(kDockName))}},
        NoCloneCase{"NoSource",
                    [](CNotebook& notebook)
                    {
                        for (const wchar_t* id : {kWiredId, kWirelessId, kBluetoothId})
                        {
                            notebook.Sim().Devices().SetPresent(id, false);
                        }
                    },
                    {Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                     Info(0, msg::Preferred(0, kMediaWired, false)),
                     Info(0, msg::Preferred(2, kMediaWireless, false)),
                     Info(0, msg::Preferred(3, kMediaBluetooth, false)), Warning(0, msg::kNoSource)}}),
    [](const testing::TestParamInfo<NoCloneCase>& info) { return info.param.name; });

TEST_F(CloneStoryTest, StopWithoutAnyDockUnclonesNothing)
{
    Devices().SetPresent(kDockId, false);
    Start();
    Wait(20000);
    Mark();
    m_notebook.Stop();
    EXPECT_THAT(Lines(), ElementsAre(Info(20000, msg::kEntering), Warning(20000, msg::kNoDestination),
                                     Info(20000, msg::kLeaving), Info(20000, msg::kTerminated)));
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
}

TEST_F(CloneStoryTest, CloningSwitchedOffIgnoresArrivals)
{
    Devices().SetPresent(kDockId, false);
    Start({L"-disable"});
    Wait(20000);
    Devices().SetPresent(kDockId, true);
    Wait(20000);

    // The arrival reached the service and was consumed, and nothing else happened.
    EXPECT_THAT(Lines(),
                ElementsAre(Info(0, L"CService::Run() called with 2 parameter(s): KDXSVC64 -disable.")));
    auto debug = m_notebook.Sim().Kernel().DebugOutput();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].timeMs, 20000);
    EXPECT_EQ(debug[0].text, L"Orvant adapter has arrived.\n");
    EXPECT_EQ(m_notebook.Service()->m_arrivalCount, 0);
    EXPECT_EQ(m_notebook.Service()->m_pDestinationAdapter, nullptr);
    ExpectGivenBack();
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
}

TEST_F(CloneStoryTest, RemovalWhileNotClonedAndDockPresentOnlyConsumes)
{
    for (const wchar_t* id : {kWiredId, kWirelessId, kBluetoothId})
    {
        Devices().SetPresent(id, false);
    }
    Start();
    Wait(20000);
    Mark();
    m_notebook.Sim().Scm().BroadcastDeviceEvent(kDbtDeviceRemoveComplete,
                                                sim::CSimDevices::InterfacePath(kDockId));
    Wait(1000);

    EXPECT_THAT(Lines(), ElementsAre(Info(20000, msg::kRemovalReset)));
    EXPECT_NE(m_notebook.Service()->m_pDestinationAdapter, nullptr);
    EXPECT_EQ(m_notebook.Service()->m_removalCount, 0);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
}

TEST_F(CloneStoryTest, RestartAfterACrashWhileClonedGivesTheSourceBackThenClonesAfresh)
{
    StartCloned();
    m_notebook.Sim().CrashProcess(m_notebook.ServicePid());
    Wait(1000);
    // The crashed run could undo nothing.
    EXPECT_EQ(m_notebook.ServicePid(), 0u);
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));
    EXPECT_EQ(m_notebook.NetworkAddress(), kWiredAddress);

    CSnapshotRecorder recorder(m_notebook);
    Mark();
    m_notebook.Sim().Scm().StartService(m_notebook.Name());
    Wait(20000);
    EXPECT_THAT(Lines(),
                ElementsAre(Info(21000, kRunLine), Info(26000, msg::Arrived(kDockName)),
                            Info(26000, msg::Preferred(0, kMediaWired, true)),
                            Info(26000, msg::WillUse(kWiredName)), Info(26000, msg::Disabled(kWiredName)),
                            Info(31000, msg::Replaced(kDockName, kWiredName))));
    // The first idle tick, before the arrival, removed the dock's address and restarted the dock without it
    // (five seconds), then enabled the source and removed both records; the clone then disabled and recorded
    // the source again.
    const DockingSnapshot& arrived = recorder.At(msg::Arrived(kDockName));
    EXPECT_TRUE(arrived.sourceEnabled);
    EXPECT_EQ(arrived.dockMac, std::wstring(kDockMac));
    EXPECT_EQ(arrived.networkAddress, std::nullopt);
    EXPECT_EQ(arrived.disabledAdapter, std::nullopt);
    const DockingSnapshot& disabled = recorder.At(msg::Disabled(kWiredName));
    EXPECT_FALSE(disabled.sourceEnabled);
    EXPECT_EQ(disabled.disabledAdapter, std::wstring(kWiredId));
    ExpectCloned();
    // Docked, the first run's restart, the release of its address, this run's.
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 4u);
}

} // namespace
