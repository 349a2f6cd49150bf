// Status reports, the control handler's filter and power events, and the counted signals.
#include "platform/sim/SimDevices.h"
#include "tests/support/ServiceSim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>

using namespace kdx;
using namespace kdx::test;

namespace
{

// The four status fields that change from report to report; Reports checks the fixed ones.
struct Report
{
    uint32_t state;
    uint32_t waitHint;
    uint32_t checkPoint;
    uint32_t controls;
    bool operator==(const Report&) const = default;
};

// Collects every status report the simulated service control manager received for this service, in
// order. On each it checks that the type is own-process and that both exit codes are zero.
std::vector<Report> Reports(CServiceSim& service)
{
    std::vector<Report> reports;
    for (const auto& report : service.Sim().Scm().StatusReports(service.Name()))
    {
        EXPECT_EQ(report.status.dwServiceType, kServiceWin32OwnProcess);
        EXPECT_EQ(report.status.dwWin32ExitCode, 0u);
        EXPECT_EQ(report.status.dwServiceSpecificExitCode, 0u);
        reports.push_back({report.status.dwCurrentState, report.status.dwWaitHint, report.status.dwCheckPoint,
                           report.status.dwControlsAccepted});
    }
    return reports;
}

TEST(StatusTest, OrdinaryRunReportsEveryStateByTheRule)
{
    CServiceSim service;
    service.InstallAndStart();
    service.Stop();
    // Checkpoints count 1 and 2 while starting and go on at 3 to 5 while stopping; running and
    // stopped set them to 0. Stopping gives a 60000 wait hint and the rest 3000. No controls are
    // accepted until the service runs.
    EXPECT_EQ(Reports(service), (std::vector<Report>{{kServiceStartPending, 3000, 1, 0},
                                                     {kServiceStartPending, 3000, 2, 0},
                                                     {kServiceRunning, 3000, 0, 0x41},
                                                     {kServiceStopPending, 60000, 3, 0x41},
                                                     {kServiceStopPending, 60000, 4, 0x41},
                                                     {kServiceStopPending, 60000, 5, 0x41},
                                                     {kServiceStopped, 3000, 0, 0x41}}));
}

// The simulated dispatcher returns as soon as STOPPED is reported, and the process tears the service object
// down before the reporting thread goes on, as Windows may. A report made while the status lock is held
// leaves that lock held while the object deletes it, which the simulated kernel refuses (it stops the
// program); made after the lock is left, the report is the service's last act.
TEST(StatusTest, TheStoppedReportIsTheServicesLastAct)
{
    CServiceSim service;
    service.InstallAndStart();
    // The pid is taken while the service runs, so the process can be waited on after the stop.
    uint32_t pid = service.Sim().Scm().ServiceProcess(service.Name());
    service.Stop();
    EXPECT_EQ(service.Sim().WaitProcess(pid), 0);
    EXPECT_EQ(Reports(service).back(), (Report{kServiceStopped, 3000, 0, 0x41}));
}

TEST(StatusTest, InterrogateReportsTheCurrentStateAgain)
{
    CServiceSim service;
    service.InstallAndStart();
    // Interrogate adds a report rather than only answering. The last report repeats the running
    // state with checkpoint 0.
    ASSERT_EQ(service.Sim().Scm().Control(service.Name(), kServiceControlInterrogate), kErrorSuccess);
    EXPECT_EQ(Reports(service).back(), (Report{kServiceRunning, 3000, 0, 0x41}));
    service.Stop();
}

TEST(StatusTest, InterrogateWhileStartingAndAFailedReport)
{
    // Without a status handle every report fails: the rule is still applied, and each failure is reported.
    CServiceSim sim;
    // Built straight on the platform and never registered, so it has no status handle and
    // SetStatus returns false.
    CService service(sim.Sim().DriverPlatform(), L"KDXSVC64");
    EXPECT_FALSE(service.SetStatus(kServiceStartPending, 3000));
    // While start-pending, interrogate still applies the rule: the checkpoint goes from 1 to 2 and
    // no controls are offered. The handler returns 0 even though the report fails.
    EXPECT_EQ(CService::ControlHandler(kServiceControlInterrogate, 0, nullptr, &service), 0u);
    EXPECT_EQ(service.m_status.dwCurrentState, kServiceStartPending);
    EXPECT_EQ(service.m_status.dwControlsAccepted, 0u);
    EXPECT_EQ(service.m_status.dwCheckPoint, 2u);
    EXPECT_EQ(service.m_status.dwWaitHint, 3000u);
    auto events = sim.Sim().EventLog().Records();
    // Two records, one for each failed report; the second is the interrogate's.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, L"SetServiceStatus() failed");
    EXPECT_EQ(events[1].type, kEventLogErrorType);
}

// The control handler on its own, with the two counted signals' events.
class HandlerTest : public testing::Test
{
  protected:
    // Gives the bare service the two signal events, unset at first, and a zero arrival count.
    HandlerTest()
    {
        IKernel& kernel = m_sim.Sim().Kernel();
        m_service.m_hArrivalEvent.Reset(kernel.CreateEventW(true, false));
        m_service.m_hRemovalEvent.Reset(kernel.CreateEventW(true, false));
        m_service.m_arrivalCount = 0;
    }

    // Builds a device interface broadcast: the header up to dbcc_name, then the path and a
    // terminating zero. For a path of n characters, the size is the name offset plus n + 1 wide
    // characters, and dbcc_size says so.
    static std::vector<uint8_t> Broadcast(const std::wstring& path)
    {
        const size_t nameOffset = offsetof(DevBroadcastDeviceInterface, dbcc_name);
        // The record is zero-filled, so the terminator needs no write of its own.
        std::vector<uint8_t> record(nameOffset + (path.size() + 1) * sizeof(wchar_t), 0);
        DevBroadcastDeviceInterface header{};
        header.dbcc_size = static_cast<uint32_t>(record.size());
        header.dbcc_devicetype = kDbtDevtypDeviceInterface;
        header.dbcc_classguid = kGuidDevInterfaceNet;
        std::memcpy(record.data(), &header, nameOffset);
        std::memcpy(record.data() + nameOffset, path.c_str(), path.size() * sizeof(wchar_t));
        return record;
    }

    // A zero-timeout wait tells whether the event is set without blocking.
    bool IsSet(const CKernelHandle& event)
    {
        return m_sim.Sim().Kernel().WaitForSingleObject(event.Get(), 0) == kWaitObject0;
    }

    // The simulated kernel's debug output texts, in order, to compare with what each case expects
    // the handler to print.
    std::vector<std::wstring> DebugTexts()
    {
        std::vector<std::wstring> texts;
        for (const auto& record : m_sim.Sim().Kernel().DebugOutput())
        {
            texts.push_back(record.text);
        }
        return texts;
    }

    CServiceSim m_sim;
    CService m_service{m_sim.Sim().DriverPlatform(), L"KDXSVC64"};
};

// One control and its expected result: how many raises each counter holds afterwards, and the
// debug lines printed.
struct EventCase
{
    const char* what;
    uint32_t control;
    uint32_t eventType;
    std::wstring path; // the device path of a device event
    // The service's reloading flag during the call.
    bool reloading;
    int32_t arrivals;
    int32_t removals;
    std::vector<std::wstring> debug;
};

class HandlerEventTest : public HandlerTest, public testing::WithParamInterface<EventCase>
{
};

const std::wstring kDockPath = sim::CSimDevices::InterfacePath(L"USB\\VID_17E9&PID_4306\\0123456789AB");

TEST_P(HandlerEventTest, RaisesTheRightSignals)
{
    const EventCase& c = GetParam();
    // The flag is an integer, so the case's bool becomes 1 or 0.
    m_service.m_bReloading = c.reloading ? 1 : 0;
    std::vector<uint8_t> record = Broadcast(c.path);
    // Only device events get the broadcast record; other controls get null. The handler returns 0
    // in every case.
    EXPECT_EQ(CService::ControlHandler(c.control, c.eventType,
                                       c.control == kServiceControlDeviceEvent ? record.data() : nullptr,
                                       &m_service),
              0u);
    EXPECT_EQ(m_service.m_arrivalCount, c.arrivals);
    EXPECT_EQ(m_service.m_removalCount, c.removals);
    EXPECT_EQ(IsSet(m_service.m_hArrivalEvent), c.arrivals > 0);
    EXPECT_EQ(IsSet(m_service.m_hRemovalEvent), c.removals > 0);
    EXPECT_EQ(DebugTexts(), c.debug);
}

// Only the dock's own path, in its exact case, raises a device signal, and not while reloading;
// query-remove raises nothing. Each resume raises both signals, reloading or not. Suspend, a
// power-setting change and an unknown control raise neither.
INSTANTIATE_TEST_SUITE_P(
    Events, HandlerEventTest,
    testing::Values(
        EventCase{"dock_arrival",
                  kServiceControlDeviceEvent,
                  kDbtDeviceArrival,
                  kDockPath,
                  false,
                  1,
                  0,
                  {L"Orvant adapter has arrived.\n"}},
        EventCase{"dock_removal",
                  kServiceControlDeviceEvent,
                  kDbtDeviceRemoveComplete,
                  kDockPath,
                  false,
                  0,
                  1,
                  {L"Orvant adapter has been removed.\n"}},
        EventCase{
            "query_remove", kServiceControlDeviceEvent, kDbtDeviceQueryRemove, kDockPath, false, 0, 0, {}},
        EventCase{"lower_case_path",
                  kServiceControlDeviceEvent,
                  kDbtDeviceArrival,
                  sim::CSimDevices::InterfacePath(L"usb\\vid_17e9&pid_4306\\0123456789ab"),
                  false,
                  0,
                  0,
                  {}},
        EventCase{"other_adapter",
                  kServiceControlDeviceEvent,
                  kDbtDeviceArrival,
                  sim::CSimDevices::InterfacePath(L"PCI\\VEN_8086&DEV_15BB\\3&11583659&0&FE"),
                  false,
                  0,
                  0,
                  {}},
        EventCase{"arrival_while_reloading",
                  kServiceControlDeviceEvent,
                  kDbtDeviceArrival,
                  kDockPath,
                  true,
                  0,
                  0,
                  {}},
        EventCase{"removal_while_reloading",
                  kServiceControlDeviceEvent,
                  kDbtDeviceRemoveComplete,
                  kDockPath,
                  true,
                  0,
                  0,
                  {}},
        EventCase{
            "resume_automatic", kServiceControlPowerEvent, kPbtApmResumeAutomatic, L"", false, 1, 1, {}},
        EventCase{"resume_suspend", kServiceControlPowerEvent, kPbtApmResumeSuspend, L"", false, 1, 1, {}},
        EventCase{"resume_critical_while_reloading",
                  kServiceControlPowerEvent,
                  kPbtApmResumeCritical,
                  L"",
                  true,
                  1,
                  1,
                  {}},
        EventCase{"suspend", kServiceControlPowerEvent, kPbtApmSuspend, L"", false, 0, 0, {}},
        EventCase{"power_setting", kServiceControlPowerEvent, 0x8013, L"", false, 0, 0, {}},
        EventCase{"unknown_control", 0x80, 0, L"", false, 0, 0, {}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.what); });

TEST_F(HandlerTest, DeviceEventOfAnotherClassIsIgnored)
{
    std::vector<uint8_t> record = Broadcast(kDockPath);
    DevBroadcastDeviceInterface header{};
    std::memcpy(&header, record.data(), offsetof(DevBroadcastDeviceInterface, dbcc_name));
    // Flipping one bit of the class GUID makes the record belong to another interface class.
    header.dbcc_classguid.Data1 ^= 1;
    std::memcpy(record.data(), &header, offsetof(DevBroadcastDeviceInterface, dbcc_name));
    CService::ControlHandler(kServiceControlDeviceEvent, kDbtDeviceArrival, record.data(), &m_service);
    // A device event with no record at all is ignored too.
    CService::ControlHandler(kServiceControlDeviceEvent, kDbtDeviceArrival, nullptr, &m_service);
    EXPECT_EQ(m_service.m_arrivalCount, 0);
}

TEST_F(HandlerTest, EveryRaiseIsConsumedOnceAndTheEventResetOnlyAfterTheLast)
{
    // Three raises before any consume: the count goes to 3 and the event is set.
    for (int i = 0; i < 3; ++i)
    {
        m_service.RaiseRemoval();
    }
    // The event stays set through the first two consumes, since each leaves a raise still pending.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(IsSet(m_service.m_hRemovalEvent)) << i;
        m_service.ConsumeRemoval();
    }
    EXPECT_FALSE(IsSet(m_service.m_hRemovalEvent));
    EXPECT_EQ(m_service.m_removalCount, 0);
    // The removal's consume reports the reset, once, just before it.
    auto events = m_sim.Sim().EventLog().Records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, L"CService::OnDeviceRemoveComplete() - reseting event.");
}

TEST_F(HandlerTest, AWakeWithNothingPendingTakesNothing)
{
    // The event set with no raise pending, as a raiser's late SetEvent leaves it: the consume takes nothing.
    m_sim.Sim().Kernel().SetEvent(m_service.m_hArrivalEvent.Get());
    // The count is zero, so the consume takes no raise and only resets the event.
    m_service.ConsumeArrival();
    EXPECT_EQ(m_service.m_arrivalCount, 0);
    EXPECT_FALSE(IsSet(m_service.m_hArrivalEvent));

    // So two later raises still give two runs.
    m_service.RaiseArrival();
    m_service.RaiseArrival();
    // After the first of the two consumes a raise is still pending, so the event stays set.
    m_service.ConsumeArrival();
    EXPECT_TRUE(IsSet(m_service.m_hArrivalEvent));
    m_service.ConsumeArrival();
    EXPECT_FALSE(IsSet(m_service.m_hArrivalEvent));
    EXPECT_EQ(m_service.m_arrivalCount, 0);
}

// A raise that lands between a consume's decrement and its reset has set the event before the reset clears
// it; the consume sets it again. The kernel's ResetEvent lands the raise exactly there: its call is seen
// before the event is reset.
struct SignalCase
{
    const char* name;
    // Pointers to members let one test body drive either signal: its raise, its consume, its event
    // and its count.
    void (CService::*raise)();
    void (CService::*consume)();
    CKernelHandle CService::*event;
    volatile int32_t CService::*count;
};

class CountedSignalRaceTest : public testing::TestWithParam<SignalCase>
{
};

TEST_P(CountedSignalRaceTest, ARaiseBetweenTheDecrementAndTheResetIsKept)
{
    const SignalCase& signal = GetParam();
    CServiceSim sim;
    CService service(sim.Sim().DriverPlatform(), L"KDXSVC64");
    IKernel& kernel = sim.Sim().Kernel();
    service.m_hArrivalEvent.Reset(kernel.CreateEventW(true, false));
    service.m_hRemovalEvent.Reset(kernel.CreateEventW(true, false));
    service.m_arrivalCount = 0;
    auto isSet = [&]()
    { return kernel.WaitForSingleObject((service.*signal.event).Get(), 0) == kWaitObject0; };

    (service.*signal.raise)();
    // One raise is pending before the consume. landed makes the hook act only on the first
    // ResetEvent.
    bool landed = false;
    // The hook sees each simulated call. At the first ResetEvent it raises again, so that raise
    // falls after the consume's decrement and before the reset. Returning no value leaves the call
    // itself to run.
    sim.Sim().Faults().SetCallHook(
        [&](std::wstring_view operation, std::wstring_view) -> std::optional<uint32_t>
        {
            if (operation == L"ResetEvent" && !landed)
            {
                landed = true;
                EXPECT_EQ(service.*signal.count, 0); // the consume has taken its raise
                (service.*signal.raise)();
            }
            return std::nullopt;
        });
    (service.*signal.consume)();
    // The hook is cleared, so the second consume runs without it.
    sim.Sim().Faults().SetCallHook({});
    ASSERT_TRUE(landed);
    // The raise that landed is still counted, and the event is set again despite the reset.
    EXPECT_EQ(service.*signal.count, 1);
    EXPECT_TRUE(isSet()) << "the raise that landed during the consume is lost";

    // It gives one more run, after which the event rests.
    (service.*signal.consume)();
    EXPECT_EQ(service.*signal.count, 0);
    EXPECT_FALSE(isSet());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CountedSignalRaceTest,
    testing::Values(SignalCase{"Arrival", &CService::RaiseArrival, &CService::ConsumeArrival,
                               &CService::m_hArrivalEvent, &CService::m_arrivalCount},
                    SignalCase{"Removal", &CService::RaiseRemoval, &CService::ConsumeRemoval,
                               &CService::m_hRemovalEvent, &CService::m_removalCount}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(CountedSignalTest, ThreeResumesBeforeTheLoopWakesGiveThreeRuns)
{
    CServiceSim service;
    service.InstallAndStart();
    // Lets the service settle first, so the search count and log position below leave out the
    // start's own work.
    service.Sim().Wait(1000);
    uint64_t searches = service.Sim().Faults().Calls(L"SetupDiGetClassDevsW");
    size_t events = service.Sim().EventLog().RecordCount();
    for (int i = 0; i < 3; ++i)
    {
        // All three resumes arrive before the service's loop wakes, so each counter reaches 3
        // before any consume.
        service.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
    }
    service.Sim().Wait(1000);
    // Three arrival runs, each looking for a dock; three removal runs, the last of which resets the event.
    EXPECT_EQ(service.Sim().Faults().Calls(L"SetupDiGetClassDevsW"), searches + 3);
    EXPECT_EQ(service.EventTexts(events),
              std::vector<std::wstring>{L"CService::OnDeviceRemoveComplete() - reseting event."});
    service.Stop();
}

} // namespace
