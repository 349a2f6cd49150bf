// The order of the clone's and the unclone's steps, as others rely on it, read from what the machine shows:
// the state at the moment of one Windows call (a simulated processor fault there stops the service on the
// spot, as a crash would), and the state as each event-log record is written.
#include "tests/support/DockingStory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

constexpr uint32_t kProbeCode = 0xC0000096; // a privileged instruction: nothing in the service raises it

class CloneOrderTest : public CDockingStory
{
  protected:
    // Starts docked and stops the service for good at the nth call of the operation with the detail; answers
    // the frozen service object, whose state is the state at that call.
    CService& FreezeAt(const wchar_t* operation, const wchar_t* detail, uint32_t nth = 1)
    {
        m_notebook.RunCommand(L"-i");
        m_notebook.Sim().Faults().RaiseNth(operation, nth, kProbeCode, detail);
        Mark();
        m_notebook.Sim().Scm().StartService(m_notebook.Name());
        Wait(20000);
        EXPECT_EQ(m_notebook.Sim().Faults().Fired(), 1u);
        CService* service = m_notebook.Service();
        EXPECT_NE(service, nullptr);
        return *service;
    }
    size_t DebugLinesBetween(int64_t fromMs, int64_t toMs)
    {
        auto debug = m_notebook.Sim().Kernel().DebugOutput();
        return static_cast<size_t>(std::count_if(debug.begin(), debug.end(),
                                                 [&](const sim::DebugOutputRecord& record) {
                                                     return record.timeMs >= fromMs && record.timeMs <= toMs;
                                                 }));
    }
};

TEST_F(CloneOrderTest, TheSourceIsDisabledAndRecordedBeforeTheAddressIsWritten)
{
    FreezeAt(L"RegSetKeyValueW", L"NetworkAddress");
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 1u);
}

TEST_F(CloneOrderTest, TheAddressIsWrittenBeforeTheRestart)
{
    // The dock's first class-installer call is the clone's restart. (Whether the restart's own events are
    // heard is told by OnlyTheServicesOwnRestartsAreNotHeard: the flag itself is unwound with the fault.)
    CService& service = FreezeAt(L"SetupDiCallClassInstaller", kDockId);
    EXPECT_EQ(m_notebook.NetworkAddress(), kWiredAddress);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
    EXPECT_EQ(service.m_bCloned, 0u);
    // The disconnect subscription comes after the restart.
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 0u);
    EXPECT_EQ(Lines().back().text, msg::Disabled(kWiredName));
}

TEST_F(CloneOrderTest, OnUncloneTheAddressGoesAndTheDockRestartsBeforeTheSourceReturns)
{
    StartCloned();
    CSnapshotRecorder recorder(m_notebook);
    m_notebook.Stop();

    const DockingSnapshot& reset = recorder.At(msg::kResetDone);
    EXPECT_EQ(reset.networkAddress, std::nullopt);
    EXPECT_EQ(reset.dockMac, std::wstring(kWiredMac)); // not restarted yet
    EXPECT_FALSE(reset.sourceEnabled);

    const DockingSnapshot& reloaded = recorder.At(msg::kReloadDone);
    EXPECT_EQ(reloaded.dockMac, std::wstring(kDockMac));
    EXPECT_EQ(reloaded.dockStarts, reset.dockStarts + 1);
    EXPECT_FALSE(reloaded.sourceEnabled); // only now is it enabled

    EXPECT_TRUE(recorder.At(msg::ReEnabled(kWiredName)).sourceEnabled);
}

TEST_F(CloneOrderTest, TheDisconnectSubscriptionFollowsTheRestart)
{
    CSnapshotRecorder recorder(m_notebook);
    Start();
    Wait(20000);
    const DockingSnapshot& replaced = recorder.At(msg::Replaced(kDockName, kWiredName));
    EXPECT_EQ(replaced.dockMac, std::wstring(kWiredMac)); // restarted with the address
    // None before the restart; made before the last look at the dock, which comes before the report, so
    // that no cable pulled in between goes unnoticed.
    EXPECT_EQ(recorder.At(msg::Disabled(kWiredName)).mediaSubscriptions, 0u);
    EXPECT_EQ(replaced.mediaSubscriptions, 1u);
    EXPECT_EQ(m_notebook.Sim().Wmi().Subscriptions(), 1u);
}

// Across a whole story (clone, cable out, cable in, undock, stop) the flag is never seen set while a record
// is written, and the device events of the service's own restarts (five of them) never reach the main loop,
// while every event from outside does.
TEST_F(CloneOrderTest, OnlyTheServicesOwnRestartsAreNotHeard)
{
    CSnapshotRecorder recorder(m_notebook);
    StartCloned(); // restart at 0
    Devices().SetCable(kDockId, false);
    Wait(16000); // unclone's restart at 25000
    Devices().SetCable(kDockId, true);
    Wait(10000); // clone's restart at 36000
    Devices().SetPresent(kDockId, false);
    Wait(10000); // undocked at 46000: the unclone's restart cannot find the device
    Devices().SetPresent(kDockId, true);
    Wait(10000);       // docked at 56000, cloned with a restart
    m_notebook.Stop(); // unclone's restart at 66000

    EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 7u); // two dockings and five restarts
    for (const DockingSnapshot& snapshot : recorder.All())
    {
        EXPECT_EQ(snapshot.reloading, 0u) << sim::WideToUtf8(snapshot.text);
    }
    auto debug = m_notebook.Sim().Kernel().DebugOutput();
    std::vector<std::pair<int64_t, std::wstring>> heard;
    for (const auto& record : debug)
    {
        heard.emplace_back(record.timeMs, record.text);
    }
    EXPECT_THAT(heard,
                ElementsAre(std::pair<int64_t, std::wstring>{46000, L"Orvant adapter has been removed.\n"},
                            std::pair<int64_t, std::wstring>{56000, L"Orvant adapter has arrived.\n"}));
    // No removal signal came from a restart's media disconnect or device removal.
    size_t resets = 0;
    for (const DockingSnapshot& snapshot : recorder.All())
    {
        resets += snapshot.text == msg::kRemovalReset ? 1 : 0;
    }
    EXPECT_EQ(resets, 2u); // the cable pull and the undocking
}

// The cable's second look is a wait like the restart's, but not a restart: an event during it is heard.
TEST_F(CloneOrderTest, AnEventDuringTheCableRecheckIsHeard)
{
    Devices().SetCable(kDockId, false);
    Start();
    Wait(2000);
    m_notebook.Sim().Scm().BroadcastDeviceEvent(kDbtDeviceArrival, sim::CSimDevices::InterfacePath(kDockId));
    Wait(18000);
    EXPECT_EQ(DebugLinesBetween(2000, 2000), 1u);
    // So the arrival procedure runs a second time once the first has ended.
    EXPECT_THAT(Lines(), ElementsAre(Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                                     Info(5000, msg::Arrived(kDockName))));
}

} // namespace
