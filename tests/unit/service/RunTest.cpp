// The service's run: start-parameter commands, the start message, the failures of the start, the main loop's
// order and its idle tick.
#include "tests/support/Notebook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

// Collects, in order, the dwCurrentState of every status report the simulated control manager
// recorded for this service.
std::vector<uint32_t> States(CServiceSim& service)
{
    std::vector<uint32_t> states;
    for (const auto& report : service.Sim().Scm().StatusReports(service.Name()))
    {
        states.push_back(report.status.dwCurrentState);
    }
    return states;
}

TEST(RunTest, StartArgumentsAreAppliedAndNamedInTheStartMessage)
{
    CNotebook notebook;
    // The service name plus these two words make the three parameters named in the start message
    // below.
    notebook.InstallAndStart({L"-DISABLE", L"/wired"});
    // 15000 ms of simulated time lets the start and its first passes finish before the registry
    // and log are read.
    notebook.Sim().Wait(15000);
    EXPECT_EQ(notebook.Sim().Registry().ReadDword(notebook.ParametersKey(), L"Enabled"), 0u);
    EXPECT_EQ(notebook.Sim().Registry().ReadDword(notebook.ParametersKey(), L"SourceType"), 14u);
    auto texts = notebook.EventTexts();
    ASSERT_GE(texts.size(), 2u);
    // texts[1] is the second event, the start message. It lists argv in full, starting with the
    // service name.
    EXPECT_EQ(texts[1], L"CService::Run() called with 3 parameter(s): KDXSVC64 -DISABLE /wired.");
    // Cloning is off for this run: the dock is left alone.
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
    EXPECT_TRUE(notebook.Adapter(kWiredId).enabled);
    notebook.Stop();
}

TEST(RunTest, ALongStartMessageIsCutToItsBuffer)
{
    CServiceSim service;
    // The service name plus one 400-character word gives two parameters and a message far longer
    // than its buffer.
    service.InstallAndStart({std::wstring(400, L'x')});
    auto texts = service.EventTexts();
    ASSERT_GE(texts.size(), 2u);
    // The text stops at 255 characters, so the long argument is cut instead of overrunning the
    // buffer.
    EXPECT_EQ(texts[1].size(), 255u);
    EXPECT_EQ(texts[1].substr(0, 50), L"CService::Run() called with 2 parameter(s): KDXSVC");
    service.Stop();
}

TEST(RunTest, ComThatCannotStartEndsTheRun)
{
    CServiceSim service;
    // -i installs the service without starting it, so the fault below is set before the first
    // start.
    service.RunCommand(L"-i");
    // E_FAIL is the HRESULT 0x80004005 that the second event shows.
    service.Sim().Faults().FailAlways(L"CoInitializeEx", static_cast<uint32_t>(kEFail));
    service.Sim().Scm().StartService(service.Name());
    service.Sim().Scm().WaitForState(service.Name(), kServiceStopped);
    // EventTexts(1) skips the first record, so the check starts at the start message.
    EXPECT_THAT(service.EventTexts(1),
                ElementsAre(L"CService::Run() called with 1 parameter(s): KDXSVC64.",
                            L"CService::Run() - COM Initialization failed with result 0x80004005."));
    // A COM failure ends the run before the second start-pending report, going straight to
    // stopped.
    EXPECT_EQ(States(service), (std::vector<uint32_t>{kServiceStartPending, kServiceStopped}));
}

// what only names the test instance; operation and nth choose which call, and which occurrence of
// it, fails.
struct StartFailure
{
    const char* what;
    const wchar_t* operation;
    uint32_t nth;
};

class StartFailureTest : public testing::TestWithParam<StartFailure>
{
};

TEST_P(StartFailureTest, StopsWithoutEverRunning)
{
    CServiceSim service;
    service.RunCommand(L"-i");
    // The kernel handle count is taken before the start, so the check below proves every handle
    // created before the failure is closed again.
    size_t handles = service.Sim().Kernel().OpenHandleCount();
    service.Sim().Faults().FailNth(GetParam().operation, GetParam().nth, kErrorNotEnoughMemory);
    service.Sim().Scm().StartService(service.Name());
    service.Sim().Scm().WaitForState(service.Name(), kServiceStopped);

    // Two start-pending reports come before the failing step, then stopped, with no running report
    // in between.
    EXPECT_EQ(States(service),
              (std::vector<uint32_t>{kServiceStartPending, kServiceStartPending, kServiceStopped}));
    EXPECT_EQ(service.EventTexts().back(), L"CService::Run() - service terminated.");
    EXPECT_EQ(service.Sim().Kernel().OpenHandleCount(), handles);
    // No device notification registration is left after the failed start.
    EXPECT_EQ(service.Sim().Scm().DeviceNotificationCount(), 0u);
}

// The three CreateEventW occurrences are the stop, arrival and removal events, in that order. The
// lambda names each instance after what, so a failure reads, for example, as .../arrival_event.
INSTANTIATE_TEST_SUITE_P(Steps, StartFailureTest,
                         testing::Values(StartFailure{"stop_event", L"CreateEventW", 1},
                                         StartFailure{"arrival_event", L"CreateEventW", 2},
                                         StartFailure{"removal_event", L"CreateEventW", 3},
                                         StartFailure{"notification", L"RegisterDeviceNotificationW", 1}),
                         [](const testing::TestParamInfo<StartFailure>& info)
                         { return std::string(info.param.what); });

TEST(RunTest, AFailedFirstReportSkipsTheRun)
{
    CServiceSim service;
    service.RunCommand(L"-i");
    // Only the very first SetServiceStatus call fails.
    service.Sim().Faults().FailNth(L"SetServiceStatus", 1, kErrorInvalidHandle);
    service.Sim().Scm().StartService(service.Name());
    service.Sim().Scm().WaitForState(service.Name(), kServiceStopped);
    EXPECT_THAT(service.EventTexts(1), ElementsAre(L"SetServiceStatus() failed"));
    // The failed report is not recorded, and the run is skipped, so the only report left is the
    // final stopped.
    EXPECT_EQ(States(service), (std::vector<uint32_t>{kServiceStopped}));
}

TEST(RunTest, AFailedLaterReportIsLoggedAndTheRunGoesOn)
{
    CServiceSim service;
    service.RunCommand(L"-i");
    // The third report is the one that would announce running; only that one fails.
    service.Sim().Faults().FailNth(L"SetServiceStatus", 3, kErrorInvalidHandle); // the running report
    service.Sim().Scm().StartService(service.Name());
    service.Sim().Wait(10000);
    auto texts = service.EventTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"SetServiceStatus() failed"), texts.end());
    // The failed running report is missing, so the manager has seen only the two start-pending
    // reports.
    EXPECT_EQ(States(service), (std::vector<uint32_t>{kServiceStartPending, kServiceStartPending}));
    // The loop runs on, although the manager still takes the service for starting.
    EXPECT_TRUE(service.Sim().IsProcessRunning(service.Sim().Scm().ServiceProcess(service.Name())));
}

TEST(RunTest, AFailedWaitShutsDownAsAStopDoes)
{
    CServiceSim service;
    service.RunCommand(L"-i");
    // The first wait succeeds and the second fails. The loop then goes through the same unclone
    // and RPC shutdown a stop control would cause.
    service.Sim().Faults().FailNth(L"WaitForMultipleObjects", 2, kErrorInvalidHandle);
    service.Sim().Scm().StartService(service.Name());
    service.Sim().Scm().WaitForState(service.Name(), kServiceStopped);
    EXPECT_THAT(service.EventTexts(1),
                ElementsAre(L"CService::Run() called with 1 parameter(s): KDXSVC64.", L"Rpc Server started.",
                            L"Entering CService::Unclone()",
                            L"CService::Unclone() called and Destination Adapter IS NULL!",
                            L"Leaving CService::Unclone()", L"Rpc Server terminated.",
                            L"CService::Run() - service terminated."));
    // The shutdown reports two stop-pending states before stopped, exactly as for a stop control.
    EXPECT_EQ(States(service),
              (std::vector<uint32_t>{kServiceStartPending, kServiceStartPending, kServiceRunning,
                                     kServiceStopPending, kServiceStopPending, kServiceStopped}));
}

// Each idle tick looks for a left-over DisabledAdapter first: a rule that answers "not found" for that read
// (as when the value is absent) counts the ticks without changing what they do.
class TickCounter
{
  public:
    // The third argument limits the rule to reads of DisabledAdapter. Returning file-not-found
    // matches an absent value, so the ticks behave as usual.
    explicit TickCounter(sim::CSimFaults& faults) : m_faults(faults)
    {
        m_faults.FailAlways(L"RegGetValueW", kErrorFileNotFound, L"DisabledAdapter");
    }
    // Counts every firing on these faults; only this one rule is installed, so the count equals
    // the number of idle ticks.
    uint32_t Ticks() const { return m_faults.Fired(); }

  private:
    sim::CSimFaults& m_faults;
};

TEST(RunTest, TheIdleTickRunsOnlyAfterFiveQuietSeconds)
{
    CServiceSim service;
    TickCounter counter(service.Sim().Faults());
    service.InstallAndStart();
    service.Sim().Wait(100);
    EXPECT_EQ(counter.Ticks(), 1u); // the first pass, before any wait

    // Events every four seconds keep the loop busy: no tick.
    for (int i = 0; i < 5; ++i)
    {
        // A power event every 4000 ms wakes the loop before five quiet seconds have passed, so the
        // idle tick never gets to run.
        service.Sim().Wait(4000);
        service.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
    }
    // 4900 ms after the last event there is still no tick, but 5100 ms after it there is one, so
    // the quiet threshold lies between the two.
    service.Sim().Wait(4900);
    EXPECT_EQ(counter.Ticks(), 1u);
    service.Sim().Wait(200);
    EXPECT_EQ(counter.Ticks(), 2u);
    // Sixty more seconds add 12 ticks at one per 5000 ms: 2 + 12 = 14.
    service.Sim().Wait(60000);
    EXPECT_EQ(counter.Ticks(), 14u); // one every five seconds
    service.Stop();
}

TEST(RunTest, StopDuringAnArrivalTakesEffectWhenItReturns)
{
    CNotebook notebook;
    notebook.InstallAndStart();
    notebook.Sim().Wait(2000); // the clone is restarting the dock adapter
    // The record count is taken before the power event, so only the records from here on are
    // checked.
    size_t before = notebook.Sim().EventLog().RecordCount();
    notebook.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic); // more arrival and removal pending
    // The stop control is accepted while the arrival handling is still busy.
    ASSERT_EQ(notebook.Sim().Scm().Control(notebook.Name(), kServiceControlStop), kErrorSuccess);
    notebook.Sim().Scm().WaitForState(notebook.Name(), kServiceStopped);
    auto texts = notebook.EventTexts(before);
    ASSERT_FALSE(texts.empty());
    // The first new record is the arrival's MAC address message, then the unclone begins. The stop
    // acts only once the arrival returns, and the queued power event brings no further arrival.
    EXPECT_THAT(texts[0], testing::StartsWith(L"MAC Address of adapter"));
    EXPECT_EQ(texts[1], L"Entering CService::Unclone()");
    EXPECT_EQ(
        std::count(texts.begin(), texts.end(), L"Adapter \"Orvant USB 3.0 Dock Ethernet\" has been arrived."),
        0);
    // The unclone leaves the wired dock adapter enabled.
    EXPECT_TRUE(notebook.Adapter(kWiredId).enabled);
}

// The update decisions of the tick, on a service object of the driver's own with a tray application taken as
// registered.
class UpdateTickTest : public testing::Test
{
  protected:
    // The constructor sets the two flags an update needs. Tests clear them to check that nothing
    // runs without them.
    UpdateTickTest()
    {
        m_service.m_bTrayRegistered = 1;
        m_service.m_bUpdateEnabled = 1;
    }
    // rfind with position 0 only matches at the start, so this keeps just the texts that begin
    // with the update entry line.
    std::vector<std::wstring> Updates()
    {
        std::vector<std::wstring> texts;
        for (const auto& text : m_sim.EventTexts())
        {
            if (text.rfind(L"Entering CService::Update", 0) == 0)
            {
                texts.push_back(text);
            }
        }
        return texts;
    }
    int64_t Now() { return m_sim.Sim().Kernel().GetCalendarSeconds(); }

    // As in ParametersTest, m_sim must come first because m_service's initializer reads it.
    CServiceSim m_sim;
    CService m_service{m_sim.Sim().DriverPlatform(), L"KDXSVC64"};
};

TEST_F(UpdateTickTest, DailyUpdateAfterMoreThanADay)
{
    // With no LastUpdate value, the tick starts an update with the arguments (1, 0), stores the
    // current calendar seconds as LastUpdate and sets Updating to 1.
    m_service.IdleTick(); // no LastUpdate yet
    EXPECT_THAT(Updates(), ElementsAre(L"Entering CService::Update(1, 0)"));
    EXPECT_EQ(m_sim.Sim().Registry().ReadDword(m_sim.ParametersKey(), L"LastUpdate"),
              static_cast<uint32_t>(Now()));
    EXPECT_EQ(m_sim.Sim().Registry().ReadDword(m_sim.ParametersKey(), L"Updating"), 1u);
}

TEST_F(UpdateTickTest, ExactlyOneDayIsNotEnough)
{
    // LastUpdate exactly 86400 seconds back is not enough. One simulated second later the gap is
    // 86401, and the update runs, so the rule is strictly more than a day.
    m_sim.Sim().Registry().WriteDword(m_sim.ParametersKey(), L"LastUpdate",
                                      static_cast<uint32_t>(Now() - 86400));
    m_service.IdleTick();
    EXPECT_TRUE(Updates().empty());
    m_sim.Sim().Wait(1000);
    m_service.IdleTick();
    EXPECT_THAT(Updates(), ElementsAre(L"Entering CService::Update(1, 0)"));
}

TEST_F(UpdateTickTest, AFutureLastUpdateHoldsTheUpdateBack)
{
    // A LastUpdate one hour ahead makes the elapsed time negative, so no update runs.
    m_sim.Sim().Registry().WriteDword(m_sim.ParametersKey(), L"LastUpdate",
                                      static_cast<uint32_t>(Now() + 3600));
    m_service.IdleTick();
    EXPECT_TRUE(Updates().empty());
}

TEST_F(UpdateTickTest, AnInterruptedUpdateIsResumedFirst)
{
    // Updating set to 1 forces a resumed update, Update(1, 1), even though LastUpdate is current.
    m_sim.Sim().Registry().WriteDword(m_sim.ParametersKey(), L"Updating", 1);
    m_sim.Sim().Registry().WriteDword(m_sim.ParametersKey(), L"LastUpdate", static_cast<uint32_t>(Now()));
    m_service.IdleTick();
    EXPECT_THAT(Updates(), ElementsAre(L"Entering CService::Update(1, 1)"));
}

TEST_F(UpdateTickTest, NothingWithoutATrayApplicationOrAfterAStart)
{
    // Updating is set so that, but for the flags, an update would be resumed. Neither an
    // unregistered tray nor an already started update lets one run.
    m_sim.Sim().Registry().WriteDword(m_sim.ParametersKey(), L"Updating", 1);
    m_service.m_bTrayRegistered = 0;
    m_service.IdleTick();
    m_service.m_bTrayRegistered = 1;
    m_service.m_bUpdateStarted = 1;
    m_service.IdleTick();
    EXPECT_TRUE(Updates().empty());
}

} // namespace
