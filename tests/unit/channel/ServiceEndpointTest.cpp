// The service's end of the control channel on the simulated notebook: what GetStatus and GetStatusEx answer
// in each state, who may call, the registration of a tray application and the notifications it gets, the
// server's reports, and the status read that never waits for the engine.
#include "tests/support/ChannelSim.h"
#include "tests/support/StoryLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace kdx;
using namespace kdx::protocol;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

// Every call the runtime carried, by procedure name and status.
struct SeenCall
{
    // A call is compared as procedure plus status; the defaulted == lets ElementsAre and Field
    // match whole calls.
    std::wstring procedure;
    RpcStatus status = 0;
    bool operator==(const SeenCall&) const = default;
};

void PrintTo(const SeenCall& call, std::ostream* os)
{
    *os << sim::WideToUtf8(call.procedure) << " " << call.status;
}

class ServiceEndpointTest : public testing::Test
{
  protected:
    // The observer is installed in the constructor, so it sees every call from the first one,
    // including those made during InstallAndStart; docked is passed on to the notebook.
    explicit ServiceEndpointTest(bool docked = true) : m_notebook(docked)
    {
        Sim().Rpc().SetCallObserver(
            [this](const sim::SimRpcCall& call)
            {
                // The observer runs on the runtime's calling threads while the test may read
                // m_calls, so both sides take m_callsMutex.
                std::lock_guard lock(m_callsMutex);
                m_calls.push_back({call.procedure, call.status});
                // A set per procedure, so repeats collapse: comparing with a one-element set
                // proves that every call used that single level.
                m_levels[call.procedure].insert(call.impersonationLevel);
            });
    }

    sim::CSimNotebook& Sim() { return m_notebook.Sim(); }
    // Simulated time in milliseconds, from the simulation's scheduler.
    int64_t Now() { return Sim().Scheduler().NowMs(); }

    // Keeps only the three procedures the service calls on the tray, failed calls included, and
    // copies them under the lock so the caller gets a snapshot.
    std::vector<SeenCall> TrayNotifyCalls()
    {
        std::lock_guard lock(m_callsMutex);
        std::vector<SeenCall> calls;
        std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(calls),
                     [](const SeenCall& call)
                     {
                         return call.procedure == L"OnStateChanged" || call.procedure == L"OnUpdateStarted" ||
                                call.procedure == L"OnUpdateFinished";
                     });
        return calls;
    }
    size_t StateChangesSeenByTheTray()
    {
        auto notifications = m_notebook.TrayNotifications();
        return static_cast<size_t>(std::count_if(notifications.begin(), notifications.end(),
                                                 [](const TrayNotification& n)
                                                 { return n.opnum == kOnStateChanged; }));
    }
    // True when one event text from record index from on equals text exactly.
    bool Logged(const std::wstring& text, size_t from = 0)
    {
        auto texts = m_notebook.EventTexts(from);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    CChannelNotebook m_notebook;
    std::mutex m_callsMutex;
    std::vector<SeenCall> m_calls;
    std::map<std::wstring, std::set<uint32_t>>
        m_levels; // the impersonation levels each procedure was called with
};

// --- What GetStatusEx and GetStatus answer.

struct StatusCase
{
    const char* name;
    std::function<void(CChannelNotebook&)> before; // before the service starts
    // Passed to InstallAndStart; SwitchedOffAtStart uses -disable to start with cloning off.
    std::vector<std::wstring> startArguments;
    std::function<void(CChannelNotebook&)> after; // once it has run ten seconds
    RpcLong enabled;
    RpcLong cloning;
    RpcLong cableUnplugged;
    bool names; // the dock's and the wired adapter's names
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the dock away; used as a before hook and called directly by tests that start undocked.
void Undock(CChannelNotebook& notebook)
{
    notebook.Sim().Devices().SetPresent(kDockId, false);
}

// Expected answers per state. For example, EnabledValueTwoPassesThrough writes 2 to the Enabled
// value: the service still clones (cloning 1, names given) and answers enabled 2 as stored, not 1.
const StatusCase kStatusCases[] = {
    {"Cloned", {}, {}, {}, 1, 1, 0, true},
    {"EnabledNoDock", Undock, {}, {}, 1, 0, 0, false},
    {"SwitchedOffAtStart", {}, {L"-disable"}, {}, 0, 0, 0, false},
    {"DockWithoutCable",
     [](CChannelNotebook& n) { n.Sim().Devices().SetCable(kDockId, false); },
     {},
     {},
     1,
     0,
     1,
     false},
    {"DockWithoutSource",
     [](CChannelNotebook& n)
     {
         // Removing the wired, wireless and Bluetooth adapters leaves the dock with no source, so
         // it is not cloned and no names are given.
         for (const wchar_t* id : {kWiredId, kWirelessId, kBluetoothId})
         {
             n.Sim().Devices().SetPresent(id, false);
         }
     },
     {},
     {},
     1,
     0,
     0,
     false},
    {"EnabledValueTwoPassesThrough",
     [](CChannelNotebook& n) { n.Sim().Registry().WriteDword(n.ParametersKey(), L"Enabled", 2); },
     {},
     {},
     2,
     1,
     0,
     true},
    {"SwitchedOffWhileCloned",
     {},
     {},
     [](CChannelNotebook& n)
     { n.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.DisableCloning(); }); },
     0,
     0,
     0,
     false},
    {"SwitchedOffWhileWaitingForTheCable",
     [](CChannelNotebook& n) { n.Sim().Devices().SetCable(kDockId, false); },
     {},
     [](CChannelNotebook& n)
     { n.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.DisableCloning(); }); },
     0,
     0,
     1,
     false},
};

class StatusTableTest : public ServiceEndpointTest, public testing::WithParamInterface<StatusCase>
{
};

TEST_P(StatusTableTest, BothStatusProceduresAnswerTheState)
{
    const StatusCase& c = GetParam();
    if (c.before)
    {
        c.before(m_notebook);
    }
    // The before hook has already run, so a removed dock or an unplugged cable is in place when
    // the service first looks.
    m_notebook.InstallAndStart(c.startArguments);
    Sim().Wait(10000);
    if (c.after)
    {
        c.after(m_notebook);
        // The after hook's effect, such as an unclone, gets its own ten seconds before the status
        // is read.
        Sim().Wait(10000);
    }

    ChannelStatus status = m_notebook.GetStatusEx();
    EXPECT_EQ(status.status, kRpcSOk);
    EXPECT_EQ(status.enabled, c.enabled);
    EXPECT_EQ(status.cloning, c.cloning);
    EXPECT_EQ(status.cableUnplugged, c.cableUnplugged);
    EXPECT_EQ(status.dock, c.names ? kDockName : L"");
    EXPECT_EQ(status.source, c.names ? kWiredName : L"");

    // The outputs are preset to -1 and "?", so a GetStatus that left them unwritten would fail the
    // comparisons below.
    RpcLong enabled = -1;
    RpcLong cloning = -1;
    wchar_t dock[kNameChars] = L"?";
    wchar_t source[kNameChars] = L"?";
    EXPECT_EQ(m_notebook.Call(sim::kSimConsoleUser, [&](CServiceControlClient& s)
                              { return s.GetStatus(&enabled, &cloning, dock, source); }),
              kRpcSOk);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(cloning, c.cloning);
    // GetStatus must give the same names as GetStatusEx.
    EXPECT_EQ(std::wstring(dock), status.dock);
    EXPECT_EQ(std::wstring(source), status.source);
    m_notebook.Stop();
}

INSTANTIATE_TEST_SUITE_P(States, StatusTableTest, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(ServiceEndpointTest, ANameOf256CharactersOrMoreArrivesCutTo255)
{
    Undock(m_notebook);
    // 5 + 300 = 305 characters; the answer must hold exactly its first 255.
    const std::wstring longName = L"Dock " + std::wstring(300, L'n');
    // Added while the usual dock is gone, so this adapter is the dock that gets cloned.
    Sim().Devices().AddAdapter({L"USB\\VID_17E9&PID_4306\\LONGNAME00001",
                                {L"USB\\VID_17E9&PID_4306&REV_0001", L"USB\\VID_17E9&PID_4306"},
                                longName,
                                L"00:0E:C6:AA:BB:DD",
                                sim::kMediaTypeWired,
                                11});
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    ChannelStatus status = m_notebook.GetStatusEx();
    // Cloning still succeeds: only the reported name is cut.
    EXPECT_EQ(status.cloning, 1);
    EXPECT_EQ(status.dock, longName.substr(0, 255));
    EXPECT_EQ(status.source, kWiredName);
    m_notebook.Stop();
}

// --- Who may call.

struct DeniedCase
{
    const char* name;
    std::function<RpcStatus(CServiceControlClient&)> call;
};

void PrintTo(const DeniedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeniedCallerTest : public ServiceEndpointTest, public testing::WithParamInterface<DeniedCase>
{
};

TEST_P(DeniedCallerTest, AServiceAccountGetsAccessDeniedAndNothingIsDone)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    // Events are looked at only from here on, so the denied call itself must log nothing.
    size_t from = Sim().EventLog().RecordCount();

    // A network service account is refused every one of the six procedures with kRpcSAccessDenied.
    EXPECT_EQ(m_notebook.Call(sim::kSimNetworkService, GetParam().call), kRpcSAccessDenied);
    Sim().Wait(10000);
    EXPECT_THAT(m_notebook.EventTexts(from), testing::IsEmpty());
    EXPECT_TRUE(TrayNotifyCalls().empty());
    ChannelStatus status = m_notebook.GetStatusEx();
    EXPECT_EQ(status.enabled, 1);
    EXPECT_EQ(status.cloning, 1);
    // Even the denied RegisterTrayApplication leaves the registration at 0.
    EXPECT_EQ(m_notebook.Service()->m_bTrayRegistered, 0u);
    m_notebook.Stop();
}

// One case per procedure; each lambda makes a single call with local outputs that are never read.
const DeniedCase kDeniedCases[] = {
    {"GetStatus",
     [](CServiceControlClient& s)
     {
         RpcLong a, b;
         wchar_t d[kNameChars], e[kNameChars];
         return s.GetStatus(&a, &b, d, e);
     }},
    {"GetStatusEx",
     [](CServiceControlClient& s)
     {
         RpcLong a, b, c;
         wchar_t d[kNameChars], e[kNameChars];
         return s.GetStatusEx(&a, &b, &c, d, e);
     }},
    {"RegisterTrayApplication", [](CServiceControlClient& s) { return s.RegisterTrayApplication(1); }},
    {"DisableCloning", [](CServiceControlClient& s) { return s.DisableCloning(); }},
    {"EnableCloning", [](CServiceControlClient& s) { return s.EnableCloning(); }},
    {"CheckForUpdates", [](CServiceControlClient& s) { return s.CheckForUpdates(); }},
};

INSTANTIATE_TEST_SUITE_P(Procedures, DeniedCallerTest, testing::ValuesIn(kDeniedCases),
                         [](const testing::TestParamInfo<DeniedCase>& info) { return info.param.name; });

TEST_F(ServiceEndpointTest, LocalSystemAdministratorsAndInteractiveUsersAreServed)
{
    m_notebook.InstallAndStart();
    // The account fields go by the trailing comments: each new account is either an administrator
    // or interactive, not both.
    Sim().Security().AddAccount({L"Operator", false, true, false}); // an administrator signed in as a service
    Sim().Security().AddAccount({L"Guest", false, false, true});    // an interactive user without rights
    // Served are LocalSystem, the console user, an administrator who is not interactive, and an
    // interactive user who is not an administrator.
    for (const wchar_t* account : {sim::kSimLocalSystem, sim::kSimConsoleUser, L"Operator", L"Guest"})
    {
        EXPECT_EQ(m_notebook.GetStatusEx(account).status, kRpcSOk) << sim::WideToUtf8(account);
    }
    // LocalService is none of these and is refused.
    EXPECT_EQ(m_notebook.GetStatusEx(sim::kSimLocalService).status, kRpcSAccessDenied);
    m_notebook.Stop();
}

// --- The server's reports.

TEST_F(ServiceEndpointTest, TheServerStartsAfterTheRunningReportAndStopsAfterTheLastUnclone)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    m_notebook.Stop();
    // The whole log of start and stop is read at once, to check where the server's two reports
    // sit.
    auto texts = m_notebook.EventTexts();
    auto started = std::find(texts.begin(), texts.end(), L"Rpc Server started.");
    auto leaving = std::find(texts.begin(), texts.end(), L"Leaving CService::Unclone()");
    auto terminated = std::find(texts.begin(), texts.end(), L"Rpc Server terminated.");
    ASSERT_NE(started, texts.end());
    ASSERT_NE(terminated, texts.end());
    // The server starts right after Run reports its arguments, and "Rpc Server started." comes
    // only once.
    EXPECT_EQ(*(started - 1), L"CService::Run() called with 1 parameter(s): KDXSVC64.");
    // The server is torn down after the last unclone has left, and its termination report comes
    // right before the service's own.
    EXPECT_LT(leaving, terminated);
    EXPECT_EQ(*(terminated + 1), L"CService::Run() - service terminated.");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Rpc Server started."), 1);
    // Stopped, the service no longer answers; the endpoint mapper lists nobody for it.
    EXPECT_EQ(m_notebook.GetStatusEx().status, kEptSNotRegistered);
}

TEST_F(ServiceEndpointTest, ACallWhileTheServiceIsNotRunningFailsAtTheTransport)
{
    // Never started: no endpoint is listed, so the call fails with kEptSNotRegistered.
    m_notebook.RunCommand(L"-i");
    EXPECT_EQ(m_notebook.GetStatusEx().status, kEptSNotRegistered);
    m_notebook.InstallAndStart();
    Sim().CrashProcess(m_notebook.ServicePid());
    // After a crash, the call gets kRpcSServerUnavailable instead: as with the failed endpoint
    // unregistration below, the listing outlives the server.
    EXPECT_EQ(m_notebook.GetStatusEx().status, kRpcSServerUnavailable);
}

struct StepFailure
{
    const char* name;
    // The name of the simulated runtime function that is made to fail.
    const wchar_t* operation;
    std::vector<const wchar_t*> reports; // the error texts reported, in order, each with the status
    RpcStatus callerSees;                // what a caller meets afterwards
};

void PrintTo(const StepFailure& c, std::ostream* os)
{
    *os << c.name;
}

// Every text carries 0x000006D9, the status injected below, written as eight hex digits.
constexpr wchar_t kUseProtseqText[] = L"RpcServerUseProtseq() failed with error 0x000006D9";
constexpr wchar_t kRegisterIfText[] = L"RpcServerRegisterIf() failed with error 0x000006D9";
constexpr wchar_t kInqBindingsText[] = L"RpcServerInqBindings() failed with error 0x000006D9";
constexpr wchar_t kEpRegisterText[] = L"RpcEpRegister() failed with error 0x000006D9";
constexpr wchar_t kAuthInfoText[] = L"RpcServerRegisterAuthInfo() failed with error 0x000006D9";
constexpr wchar_t kListenText[] = L"RpcServerListen() failed with error 0x000006D9";

class StepFailureTest : public ServiceEndpointTest, public testing::WithParamInterface<StepFailure>
{
  protected:
    // The server's reports since record index from, without their times.
    std::vector<LogLine> ServerReports(size_t from)
    {
        std::vector<LogLine> reports;
        for (const auto& record : Sim().EventLog().RecordsSince(from))
        {
            if (record.text.starts_with(L"Rpc"))
            {
                reports.push_back({0, record.type, record.text});
            }
        }
        return reports;
    }
    // Builds the expected error lines with time 0, to match ServerReports.
    static std::vector<LogLine> Errors(const std::vector<const wchar_t*>& texts)
    {
        std::vector<LogLine> lines;
        for (const wchar_t* text : texts)
        {
            lines.push_back(Error(0, text));
        }
        return lines;
    }
};

using StartFailureTest = StepFailureTest;

TEST_P(StartFailureTest, EveryLaterStepsTextIsReportedWithTheFirstStatusAndTheServiceRunsOn)
{
    const StepFailure& c = GetParam();
    m_notebook.RunCommand(L"-i");
    size_t from = Sim().EventLog().RecordCount();
    // Only the first call to the operation fails; any later call behaves normally.
    Sim().Faults().FailNth(c.operation, 1, 0x6D9); // EPT_S_CANT_PERFORM_OP
    m_notebook.InstallAndStart();
    Sim().Wait(10000);

    // The failing step and each later step are reported with that first status, and no "Rpc Server
    // started." appears; a failing UseProtseq gives all six texts.
    EXPECT_EQ(ServerReports(from), Errors(c.reports));
    // m_rpcServerStatus keeps the status of the first failure.
    EXPECT_EQ(m_notebook.Service()->m_rpcServerStatus, 0x6D9u);
    // The service runs on without its control channel: the dock is cloned all the same.
    EXPECT_EQ(m_notebook.NetworkAddress(), L"8C1645112233");
    EXPECT_EQ(m_notebook.GetStatusEx().status, c.callerSees);
    m_notebook.Stop();
}

// callerSees follows how far the start got: up to and including EpRegister, no endpoint is listed
// (kEptSNotRegistered); from RegisterAuthInfo on, the endpoint is listed but nobody serves it
// (kRpcSServerUnavailable).
const StepFailure kStartFailures[] = {
    {"UseProtseq",
     L"RpcServerUseProtseqW",
     {kUseProtseqText, kRegisterIfText, kInqBindingsText, kEpRegisterText, kAuthInfoText, kListenText},
     kEptSNotRegistered},
    {"RegisterIf",
     L"RpcServerRegisterIf",
     {kRegisterIfText, kInqBindingsText, kEpRegisterText, kAuthInfoText, kListenText},
     kEptSNotRegistered},
    {"InqBindings",
     L"RpcServerInqBindings",
     {kInqBindingsText, kEpRegisterText, kAuthInfoText, kListenText},
     kEptSNotRegistered},
    {"EpRegister", L"RpcEpRegisterW", {kEpRegisterText, kAuthInfoText, kListenText}, kEptSNotRegistered},
    {"RegisterAuthInfo", L"RpcServerRegisterAuthInfoW", {kAuthInfoText, kListenText}, kRpcSServerUnavailable},
    {"Listen", L"RpcServerListen", {kListenText}, kRpcSServerUnavailable},
};

INSTANTIATE_TEST_SUITE_P(Steps, StartFailureTest, testing::ValuesIn(kStartFailures),
                         [](const testing::TestParamInfo<StepFailure>& info) { return info.param.name; });

using StopFailureTest = StepFailureTest;

TEST_P(StopFailureTest, TheFailingStepIsReportedAndTheOthersStillRun)
{
    const StepFailure& c = GetParam();
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    // The fault is armed only after a clean start, so it hits the stop alone.
    Sim().Faults().FailNth(c.operation, 1, 0x6D9);
    size_t from = Sim().EventLog().RecordCount();
    // Counting the frees before the stop shows that the stop makes exactly one more, even in the
    // case where that free itself fails.
    uint64_t frees = Sim().Faults().Calls(L"RpcBindingVectorFree");
    m_notebook.Stop();

    std::vector<LogLine> expected = Errors(c.reports);
    // After the failing step's error, the termination is still reported, as the last server
    // report.
    expected.push_back(Info(0, L"Rpc Server terminated."));
    EXPECT_EQ(ServerReports(from), expected);
    EXPECT_EQ(Sim().Faults().Calls(L"RpcBindingVectorFree"), frees + 1);
    EXPECT_EQ(m_notebook.GetStatusEx().status, c.callerSees);
}

const StepFailure kStopFailures[] = {
    // Still listening: a wait for its calls would never end, so none is made, and the service stops.
    {"StopListening",
     L"RpcMgmtStopServerListening",
     {L"RpcMgmtStopServerListening() failed with error 0x000006D9"},
     kEptSNotRegistered},
    {"WaitListen",
     L"RpcMgmtWaitServerListen",
     {L"RpcMgmtWaitServerListen() failed with error 0x000006D9"},
     kEptSNotRegistered},
    // The endpoint stays listed: a caller finds it, and a server that is gone.
    {"EpUnregister",
     L"RpcEpUnregister",
     {L"RpcEpUnregister() failed with error 0x000006D9"},
     kRpcSServerUnavailable},
    {"BindingVectorFree",
     L"RpcBindingVectorFree",
     {L"RpcBindingVectorFree() failed with error 0x000006D9"},
     kEptSNotRegistered},
};

INSTANTIATE_TEST_SUITE_P(Steps, StopFailureTest, testing::ValuesIn(kStopFailures),
                         [](const testing::TestParamInfo<StepFailure>& info) { return info.param.name; });

// --- Registration and notifications.

TEST_F(ServiceEndpointTest, ARegisteredTrayHearsOfEveryChangeAndAnUnregisteredOneOfNone)
{
    // Starting undocked means the first state change the tray sees is the answer to its
    // registration.
    Undock(m_notebook);
    m_notebook.InstallAndStart();
    Sim().Wait(1000);
    m_notebook.StartTrayStandIn();
    Sim().Wait(1000);
    EXPECT_TRUE(Logged(L"Tray Application has been registered."));
    EXPECT_EQ(StateChangesSeenByTheTray(), 1u); // the answer to the registration

    // Docking: the clone's change of the flag, then the end of the arrival procedure.
    Sim().Devices().SetPresent(kDockId, true);
    Sim().Wait(10000);
    // 1 + 2: the registration's answer plus the two changes of the docking.
    EXPECT_EQ(StateChangesSeenByTheTray(), 3u);
    EXPECT_EQ(m_notebook.GetStatusEx().cloning, 1);

    // Cloning switched off: the unclone's change, its end, and the end of the switch.
    m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.DisableCloning(); });
    Sim().Wait(10000);
    // At least the two already seen plus the three from the switch-off; the exact count is not
    // pinned.
    EXPECT_GE(StateChangesSeenByTheTray(), 5u);
    // The last notification succeeded, so the kept client status is kRpcSOk.
    EXPECT_EQ(m_notebook.Service()->m_rpcClientStatus, kRpcSOk);

    m_notebook.StopTrayStandIn();
    EXPECT_TRUE(Logged(L"Tray Application has been unregistered"));
    // Once unregistered, the enable makes no TrayNotify call at all, not even a failed one.
    size_t callsBefore = TrayNotifyCalls().size();
    m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.EnableCloning(); });
    Sim().Wait(10000);
    EXPECT_EQ(TrayNotifyCalls().size(), callsBefore);
    // Every call made while the tray was registered succeeded.
    EXPECT_THAT(TrayNotifyCalls(), testing::Each(testing::Field(&SeenCall::status, kRpcSOk)));
    // The service lets the tray application identify it, no more; the tray's own calls allow the default.
    std::lock_guard lock(m_callsMutex);
    EXPECT_EQ(m_levels[L"OnStateChanged"], std::set<uint32_t>{kRpcCImpLevelIdentify});
    EXPECT_EQ(m_levels[L"RegisterTrayApplication"], std::set<uint32_t>{kRpcCImpLevelImpersonate});
    m_notebook.Stop();
}

struct RegisterCase
{
    const char* name;
    RpcLong value;
    const wchar_t* text;
    bool notifies;
};

void PrintTo(const RegisterCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegisterTest : public ServiceEndpointTest, public testing::WithParamInterface<RegisterCase>
{
};

TEST_P(RegisterTest, TheValueIsStoredReportedAndAnsweredWithoutATrayServer)
{
    const RegisterCase& c = GetParam();
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    size_t from = Sim().EventLog().RecordCount();
    EXPECT_EQ(m_notebook.Call(sim::kSimConsoleUser,
                              [&](CServiceControlClient& s) { return s.RegisterTrayApplication(c.value); }),
              kRpcSOk);
    // Zero logs the unregistration text; any other value logs the registration text.
    EXPECT_THAT(m_notebook.EventTexts(from), ElementsAre(c.text));
    CService& service = *m_notebook.Service();
    // The value is stored as given: -1 is kept as 4294967295 and 2 as 2, so any nonzero value
    // counts as registered.
    EXPECT_EQ(service.m_bTrayRegistered, static_cast<uint32_t>(c.value));
    // No tray serves TrayNotify: the notification fails silently, its status kept.
    if (c.notifies)
    {
        // One OnStateChanged is attempted; it fails with kEptSNotRegistered, and the service keeps
        // that status without failing the registration.
        EXPECT_THAT(TrayNotifyCalls(), ElementsAre(SeenCall{L"OnStateChanged", kEptSNotRegistered}));
        EXPECT_EQ(service.m_rpcClientStatus, kEptSNotRegistered);
    }
    else
    {
        EXPECT_TRUE(TrayNotifyCalls().empty());
    }
    m_notebook.Stop();
}

// Only zero unregisters and sends nothing.
const RegisterCase kRegisterCases[] = {
    {"One", 1, L"Tray Application has been registered.", true},
    {"Two", 2, L"Tray Application has been registered.", true},
    {"MinusOne", -1, L"Tray Application has been registered.", true},
    {"Zero", 0, L"Tray Application has been unregistered", false},
};

INSTANTIATE_TEST_SUITE_P(Values, RegisterTest, testing::ValuesIn(kRegisterCases),
                         [](const testing::TestParamInfo<RegisterCase>& info) { return info.param.name; });

TEST_F(ServiceEndpointTest, ATrayGoneWithoutUnregisteringStaysRegisteredAndItsNotificationsFail)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    m_notebook.StartTrayStandIn();
    Sim().Wait(1000);
    // The tray dies without unregistering, so the service still holds it as registered.
    Sim().CrashProcess(m_notebook.TrayPid());
    m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.DisableCloning(); });
    Sim().Wait(10000);
    CService& service = *m_notebook.Service();
    EXPECT_EQ(service.m_bTrayRegistered, 1u);
    // The disable's notification reaches a listed endpoint with no server behind it, and its
    // kRpcSServerUnavailable is kept.
    EXPECT_EQ(service.m_rpcClientStatus, kRpcSServerUnavailable);
    // The last call carried is that failed OnStateChanged.
    EXPECT_EQ(TrayNotifyCalls().back(), (SeenCall{L"OnStateChanged", kRpcSServerUnavailable}));
    // The service carries on.
    EXPECT_EQ(m_notebook.GetStatusEx().status, kRpcSOk);
    m_notebook.Stop();
}

TEST_F(ServiceEndpointTest, ANotificationThatFaultsComesBackAsItsCode)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    m_notebook.StartTrayStandIn();
    Sim().Wait(1000);
    // The first OnStateChanged raises an access violation inside the client call, and the second
    // RpcBindingSetAuthInfoExW counted from here fails, so the three registrations' notifications
    // end with three different statuses.
    Sim().Faults().RaiseNth(L"NdrClientCall2", 1, kAccessViolationCode, L"TrayNotify.OnStateChanged");
    Sim().Faults().FailNth(L"RpcBindingSetAuthInfoExW", 2, kRpcSUnknownAuthnService);
    m_notebook.Call(sim::kSimConsoleUser,
                    [](CServiceControlClient& s) { return s.RegisterTrayApplication(1); });
    CService& service = *m_notebook.Service();
    // A raised fault is caught, and its code is kept as the status.
    EXPECT_EQ(service.m_rpcClientStatus, kAccessViolationCode);
    m_notebook.Call(sim::kSimConsoleUser,
                    [](CServiceControlClient& s) { return s.RegisterTrayApplication(1); });
    EXPECT_EQ(service.m_rpcClientStatus, kRpcSUnknownAuthnService);
    m_notebook.Call(sim::kSimConsoleUser,
                    [](CServiceControlClient& s) { return s.RegisterTrayApplication(1); });
    // Each notification sets m_rpcClientStatus afresh, so the third, clean one clears the earlier
    // failures.
    EXPECT_EQ(service.m_rpcClientStatus, kRpcSOk);
    // Every binding the failed calls made was freed.
    EXPECT_EQ(Sim().Rpc().OpenBindings(), 0u);
    EXPECT_EQ(Sim().Rpc().OutstandingStrings(), 0u);
    m_notebook.StopTrayStandIn();
    m_notebook.Stop();
}

TEST_F(ServiceEndpointTest, TheUpdateNotificationsCarryTheirCodesToARegisteredTray)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    CService& service = *m_notebook.Service();
    // Called directly on the service; with no tray registered it makes no call.
    service.NotifyUpdateStarted(0);
    EXPECT_TRUE(TrayNotifyCalls().empty()); // nobody registered: no call at all

    m_notebook.StartTrayStandIn();
    Sim().Wait(1000);
    service.NotifyUpdateStarted(2);
    // The values pass through unchanged: 2 and 1467 arrive as the notifications' values.
    service.NotifyUpdateFinished(1467);
    auto notifications = m_notebook.TrayNotifications();
    // Registration's state change came first, so the update notifications are the last two.
    ASSERT_GE(notifications.size(), 2u);
    EXPECT_EQ(notifications[notifications.size() - 2].opnum, kOnUpdateStarted);
    EXPECT_EQ(notifications[notifications.size() - 2].value, 2);
    EXPECT_EQ(notifications.back().opnum, kOnUpdateFinished);
    EXPECT_EQ(notifications.back().value, 1467);
    EXPECT_EQ(service.m_rpcClientStatus, kRpcSOk);
    m_notebook.StopTrayStandIn();
    m_notebook.Stop();
}

TEST_F(ServiceEndpointTest, WithoutARegisteredTrayTheServiceMakesNoTrayNotifyCall)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    // The cable change and the undock each change the state, yet over 40 s, with no registration,
    // no TrayNotify call is made.
    Sim().Devices().SetCable(kDockId, false);
    Sim().Wait(20000);
    Sim().Devices().SetPresent(kDockId, false);
    Sim().Wait(20000);
    m_notebook.Stop();
    EXPECT_TRUE(TrayNotifyCalls().empty());
}

// --- The commands.

TEST_F(ServiceEndpointTest, EnableWhileEnabledAndClonedRunsTheArrivalAgainAndNotifiesAtItsEnd)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    m_notebook.StartTrayStandIn();
    Sim().Wait(1000);
    size_t changes = StateChangesSeenByTheTray();
    size_t from = Sim().EventLog().RecordCount();
    EXPECT_EQ(
        m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.EnableCloning(); }),
        kRpcSOk);
    Sim().Wait(1000);
    // The only line is "Cloning enabled.", timed at the call, one second before the wait ended;
    // the arrival run again logs nothing more.
    EXPECT_THAT(LinesSince(Sim().EventLog(), from), ElementsAre(Info(Now() - 1000, L"Cloning enabled.")));
    // Exactly one notification, at the end of the arrival run again.
    EXPECT_EQ(StateChangesSeenByTheTray(), changes + 1);
    EXPECT_EQ(m_notebook.GetStatusEx().cloning, 1);
    m_notebook.StopTrayStandIn();
    m_notebook.Stop();
}

TEST_F(ServiceEndpointTest, DisableWhileNotClonedSwitchesOffWithoutAnUnclone)
{
    Undock(m_notebook);
    m_notebook.InstallAndStart();
    Sim().Wait(1000);
    m_notebook.StartTrayStandIn();
    Sim().Wait(1000);
    size_t changes = StateChangesSeenByTheTray();
    size_t from = Sim().EventLog().RecordCount();
    // The stored value is read before the disable, to show the disable does not write it.
    std::optional<uint32_t> stored = Sim().Registry().ReadDword(m_notebook.ParametersKey(), L"Enabled");
    EXPECT_EQ(
        m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.DisableCloning(); }),
        kRpcSOk);
    EXPECT_THAT(m_notebook.EventTexts(from), ElementsAre(L"Cloning disabled."));
    EXPECT_EQ(StateChangesSeenByTheTray(), changes + 1);
    EXPECT_EQ(m_notebook.GetStatusEx().enabled, 0);
    // The switch lasts until the service stops; the next start reads the registry again.
    EXPECT_EQ(Sim().Registry().ReadDword(m_notebook.ParametersKey(), L"Enabled"), stored);
    m_notebook.StopTrayStandIn();
    m_notebook.Stop();
    m_notebook.InstallAndStart();
    // The new start reads the registry again, which still holds the enabled value, so cloning is
    // on again.
    EXPECT_EQ(m_notebook.GetStatusEx().enabled, 1);
    m_notebook.Stop();
}

TEST_F(ServiceEndpointTest, CheckForUpdatesAnswersTheLaunchResult)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    size_t from = Sim().EventLog().RecordCount();
    EXPECT_EQ(
        m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.CheckForUpdates(); }),
        kRpcSOk);
    // The check only launches the update, whose entry line is the one event; the answer is
    // kRpcSOk.
    EXPECT_THAT(m_notebook.EventTexts(from), ElementsAre(L"Entering CService::Update(0, 0)"));
    m_notebook.Stop();
}

// --- The status read never waits for the engine.

TEST_F(ServiceEndpointTest, AStatusReadDuringTheRestartWaitAnswersAtOnce)
{
    // The clone restarts the dock adapter right after the start and waits five seconds under the engine lock.
    m_notebook.InstallAndStart();
    Sim().Wait(1000);
    // One second in, the clone is in its five-second restart wait, which m_bReloading == 1
    // confirms.
    ASSERT_EQ(m_notebook.Service()->m_bReloading, 1u);

    ChannelStatus status = m_notebook.GetStatusEx();
    EXPECT_EQ(status.status, kRpcSOk);
    // No simulated time passed during the call: GetStatusEx answered without waiting for the
    // engine lock.
    EXPECT_EQ(status.endMs, status.startMs);
    EXPECT_EQ(status.enabled, 1);
    // While the restart runs, the state reads as enabled but not yet cloned, with no dock name.
    EXPECT_EQ(status.cloning, 0);
    EXPECT_EQ(status.dock, L"");

    // DisableCloning, by contrast, waits for the lock: it ends when the restart has ended.
    int64_t before = Now();
    m_notebook.Call(sim::kSimConsoleUser, [](CServiceControlClient& s) { return s.DisableCloning(); });
    // About four seconds of the restart remain at this point; the bound of 3000 ms leaves slack.
    EXPECT_GE(Now() - before, 3000);
    m_notebook.Stop();
}

// 16 clients make 160 reads each, 250 ms apart, about 40 s in all, covering the start, the clone,
// the unclone and the 30 s of waits.
TEST_F(ServiceEndpointTest, SixteenClientsReadAConsistentStatusWhileACloneAndAnUncloneRun)
{
    std::mutex mutex;
    std::vector<ChannelStatus> results;
    std::vector<uint32_t> clients;
    for (int i = 0; i < 16; ++i)
    {
        // Each client runs as its own process under the console user, with its own platform, and
        // is started before the service so its first reads find no server.
        clients.push_back(m_notebook.StartAs(sim::kSimConsoleUser,
                                             [&](CPlatform& platform)
                                             {
                                                 // From before the start until after the unclone.
                                                 for (int round = 0; round < 160; ++round)
                                                 {
                                                     ChannelStatus status =
                                                         m_notebook.CallGetStatusEx(platform);
                                                     {
                                                         // The clients run at the same time, so they share
                                                         // results only under the lock.
                                                         std::lock_guard lock(mutex);
                                                         results.push_back(status);
                                                     }
                                                     platform.Kernel().Sleep(250);
                                                 }
                                                 return 0;
                                             }));
    }
    m_notebook.InstallAndStart(); // the clone: 5 s restart
    Sim().Wait(15000);
    Sim().Devices().SetCable(kDockId, false); // the unclone: 5 s re-check, 5 s restart
    Sim().Wait(15000);
    for (uint32_t pid : clients)
    {
        Sim().WaitProcess(pid);
    }
    m_notebook.Stop();

    size_t served = 0;
    size_t cloned = 0;
    for (const ChannelStatus& status : results)
    {
        // No read ever waited on the engine, even during the two restarts.
        EXPECT_EQ(status.endMs, status.startMs);
        if (status.status != kRpcSOk)
        {
            // Before the server listens.
            EXPECT_EQ(status.status, kEptSNotRegistered);
            continue;
        }
        ++served;
        EXPECT_EQ(status.enabled, 1);
        // Consistent means either cloned with both names or not cloned with both empty, never a
        // mix.
        if (status.cloning == 1)
        {
            ++cloned;
            EXPECT_EQ(status.dock, kDockName);
            EXPECT_EQ(status.source, kWiredName);
        }
        else
        {
            EXPECT_EQ(status.cloning, 0);
            EXPECT_EQ(status.dock, L"");
            EXPECT_EQ(status.source, L"");
        }
    }
    // Every read is recorded, served or not: 16 × 160 = 2560.
    EXPECT_EQ(results.size(), 16u * 160u);
    // More than 1600 reads served and more than 320 cloned, but fewer cloned than served, so both
    // states were read.
    EXPECT_GT(served, 16u * 100u);
    EXPECT_GT(cloned, 16u * 20u);
    EXPECT_LT(cloned, served);
}

} // namespace
