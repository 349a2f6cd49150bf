// The tray application beside the service on a docked notebook: registration (twice at start, retried every
// second while it fails), the status shown after each notification, the menu's commands through the service,
// Exit and a sign-out, and who may notify the tray.
#include "platform/sim/Utf16.h"
#include "protocol/RpcClient.h"
#include "tests/support/Notebook.h"
#include "tests/support/TraySim.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>

using namespace kdx;
using namespace kdx::test;
using ::testing::Contains;
using ::testing::Not;

namespace
{

constexpr wchar_t kRegistered[] = L"Tray Application has been registered.";
constexpr wchar_t kUnregistered[] = L"Tray Application has been unregistered";
constexpr wchar_t kClientPath[] = L"C:\\Tests\\client.exe";
// Long enough for the service to clone or unclone (its waits for the adapters) in virtual time.
constexpr int64_t kSettleMs = 30000;

class TrayChannel : public ::testing::Test
{
  protected:
    TrayChannel()
    {
        m_notebook.Sim().Rpc().SetCallObserver(
            [this](const sim::SimRpcCall& call)
            {
                std::lock_guard lock(m_mutex);
                m_calls.push_back(call);
            });
        m_notebook.Sim().AddProgram(
            {kClientPath, [this](CPlatform& platform) { return m_clientBody(platform); }, {}, {}});
    }
    ~TrayChannel() override { m_notebook.Sim().Rpc().SetCallObserver({}); }

    void StartService()
    {
        ASSERT_EQ(m_notebook.Sim().Scm().StartService(m_notebook.Name()), kErrorSuccess);
        ASSERT_TRUE(m_notebook.Sim().Scm().WaitForState(m_notebook.Name(), kServiceRunning));
        Settle();
    }
    // The account the service's next start runs it as, as its record names it.
    void RunServiceAs(const std::wstring& objectName)
    {
        m_notebook.Sim().Registry().WriteString(L"SYSTEM\\CurrentControlSet\\Services\\" + m_notebook.Name(),
                                                L"ObjectName", objectName);
    }
    // The service installed and running (as the account named, LocalSystem when none is), and the tray
    // started beside it.
    void InstallAndStartWithTheTray(const std::wstring& objectName = L"LocalSystem")
    {
        ASSERT_EQ(m_notebook.RunCommand(L"-i"), 0);
        RunServiceAs(objectName);
        StartService();
        m_tray.Start();
        Settle();
    }
    void Settle()
    {
        m_notebook.Sim().Wait(kSettleMs);
        if (m_tray.Pid() != 0)
        {
            m_tray.WaitIdle();
        }
    }
    // The calls of one procedure (or every call with an empty name), from the n-th call seen on.
    std::vector<sim::SimRpcCall> Calls(const std::wstring& procedure, size_t from = 0)
    {
        std::lock_guard lock(m_mutex);
        std::vector<sim::SimRpcCall> found;
        for (size_t i = from; i < m_calls.size(); ++i)
        {
            if (procedure.empty() || m_calls[i].procedure == procedure)
            {
                found.push_back(m_calls[i]);
            }
        }
        return found;
    }
    size_t CallCount()
    {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    size_t Count(const std::wstring& text)
    {
        std::vector<std::wstring> texts = m_notebook.EventTexts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
    // A TrayNotify call from a process of the account; answers its outcome.
    RpcStatus Notify(const std::wstring& account, uint32_t opnum, protocol::RpcLong value = 0)
    {
        RpcStatus status = 0;
        m_clientBody = [&](CPlatform& platform)
        {
            protocol::CRpcClient client(platform);
            protocol::CTrayNotifyClient tray(client);
            status = opnum == protocol::kOnStateChanged    ? tray.OnStateChanged()
                     : opnum == protocol::kOnUpdateStarted ? tray.OnUpdateStarted(value)
                                                           : tray.OnUpdateFinished(value);
            return 0;
        };
        const uint32_t pid = m_notebook.Sim().StartProcess(std::wstring(L"\"") + kClientPath + L"\"",
                                                           m_notebook.Sim().Security().IdentityOf(account));
        m_notebook.Sim().WaitProcess(pid);
        m_tray.WaitIdle();
        return status;
    }

    CNotebook m_notebook;
    CTraySim m_tray{m_notebook.Sim()};
    std::function<int(CPlatform&)> m_clientBody;
    std::mutex m_mutex;
    std::vector<sim::SimRpcCall> m_calls;
};

TEST_F(TrayChannel, WithTheServiceRunningAtStartItRegistersTwiceAndShowsTheServicesState)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());

    // The first registration comes before the tray's server listens: the service's answer finds no one.
    std::vector<sim::SimRpcCall> registrations = Calls(L"RegisterTrayApplication");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].status, 0u);
    EXPECT_EQ(registrations[1].status, 0u);
    EXPECT_EQ(Count(kRegistered), 2u);
    std::vector<sim::SimRpcCall> notifications = Calls(L"OnStateChanged");
    ASSERT_GE(notifications.size(), 2u);
    EXPECT_NE(notifications[0].status, 0u) << "the tray heard the service before its server listened";
    EXPECT_EQ(notifications.back().status, 0u);

    std::optional<sim::SimTrayIcon> icon = m_tray.Icon();
    EXPECT_EQ(icon->tip, L"Enabled, cloning.");
    EXPECT_EQ(icon->iconNumber, 203u);
    sim::SimMenuView menu = m_tray.OpenMenu();
    EXPECT_TRUE(Greyed(menu, ID_TRAY_ENABLE));
    EXPECT_FALSE(Greyed(menu, ID_TRAY_DISABLE));
    EXPECT_FALSE(Greyed(menu, ID_TRAY_CHECK_UPDATES));
    m_tray.PressEscape();
}

TEST_F(TrayChannel, DisableAndEnableFromTheMenuGoThroughTheServiceAndTheIconFollowsItsReport)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());

    m_tray.Choose(ID_TRAY_DISABLE);
    Settle();
    EXPECT_THAT(m_notebook.EventTexts(), Contains(L"Cloning disabled."));
    EXPECT_EQ(m_tray.Icon()->tip, L"Disabled.");
    EXPECT_EQ(m_tray.Icon()->iconNumber, 205u);
    sim::SimMenuView menu = m_tray.OpenMenu();
    EXPECT_FALSE(Greyed(menu, ID_TRAY_ENABLE));
    EXPECT_TRUE(Greyed(menu, ID_TRAY_DISABLE));
    m_tray.PressEscape();

    m_tray.Choose(ID_TRAY_ENABLE);
    Settle();
    EXPECT_THAT(m_notebook.EventTexts(), Contains(L"Cloning enabled."));
    EXPECT_EQ(m_tray.Icon()->tip, L"Enabled, cloning.");
    EXPECT_EQ(m_tray.Icon()->iconNumber, 203u);
}

TEST_F(TrayChannel, ACommandWhileTheServiceIsStoppedOnlyGreysItself)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());
    m_notebook.Stop();
    Settle();
    EXPECT_EQ(m_tray.Icon()->iconNumber, 208u);

    const size_t before = CallCount();
    m_tray.Choose(ID_TRAY_DISABLE);
    m_tray.Choose(ID_TRAY_CHECK_UPDATES);
    EXPECT_TRUE(Calls(L"", before).empty()) << "a call to a stopped service";
    sim::SimMenuView menu = m_tray.OpenMenu();
    EXPECT_TRUE(Greyed(menu, ID_TRAY_DISABLE));
    EXPECT_TRUE(Greyed(menu, ID_TRAY_CHECK_UPDATES));
    m_tray.PressEscape();
}

TEST_F(TrayChannel, AServiceStoppedAndStartedUnderTheTrayIsShownAndRegisteredWithAgain)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());

    m_notebook.Stop();
    Settle();
    EXPECT_EQ(m_tray.Icon()->tip, L"Service is not running.");
    EXPECT_EQ(m_tray.Icon()->iconNumber, 208u);

    const size_t registered = Count(kRegistered);
    StartService();
    EXPECT_EQ(Count(kRegistered), registered + 1);
    EXPECT_EQ(m_tray.Icon()->tip, L"Enabled, cloning.");
    EXPECT_EQ(m_tray.Icon()->iconNumber, 203u);
}

TEST_F(TrayChannel, AFailedRegistrationIsTriedAgainEverySecondWhileTheServiceRuns)
{
    ASSERT_EQ(m_notebook.RunCommand(L"-i"), 0);
    // The service's first server never listens: every registration fails at the transport.
    m_notebook.Sim().Faults().FailNth(L"RpcServerListen", 1, kRpcSServerUnavailable);
    StartService();
    m_tray.Start();
    const size_t before = Calls(L"RegisterTrayApplication").size();
    m_notebook.Sim().Wait(5500);
    std::vector<sim::SimRpcCall> attempts = Calls(L"RegisterTrayApplication");
    ASSERT_EQ(attempts.size(), before + 5) << "not one attempt per second";
    for (size_t i = before + 1; i < attempts.size(); ++i)
    {
        EXPECT_EQ(attempts[i].startMs - attempts[i - 1].startMs, 1000);
        EXPECT_NE(attempts[i].status, 0u);
    }

    // Seen stopped, the retries end; started again (and listening), one registration succeeds.
    m_notebook.Stop();
    Settle();
    const size_t stopped = Calls(L"RegisterTrayApplication").size();
    m_notebook.Sim().Wait(5000);
    EXPECT_LE(Calls(L"RegisterTrayApplication").size(), stopped + 1);
    const size_t restarted = Calls(L"RegisterTrayApplication").size();
    StartService();
    m_notebook.Sim().Wait(5000);
    std::vector<sim::SimRpcCall> after = Calls(L"RegisterTrayApplication", 0);
    ASSERT_GT(after.size(), restarted);
    EXPECT_EQ(after.back().status, 0u);
    EXPECT_EQ(m_tray.Icon()->tip, L"Enabled, cloning.");
}

TEST_F(TrayChannel, ExitUnregistersBeforeItsServerStopsSoTheServiceNoLongerCalls)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());

    m_tray.Choose(ID_TRAY_EXIT);
    EXPECT_EQ(m_tray.ExitCode(), 1);
    EXPECT_EQ(Count(kUnregistered), 1u);
    EXPECT_EQ(m_notebook.Service()->m_bTrayRegistered, 0u);

    const size_t before = CallCount();
    m_notebook.Sim().Devices().SetPresent(kDockId, false);
    m_notebook.Sim().Wait(kSettleMs);
    EXPECT_TRUE(Calls(L"OnStateChanged", before).empty());
}

TEST_F(TrayChannel, ASignOutEndsTheTrayWithoutUnregisteringAndTheServicesNextNotificationFails)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());

    EXPECT_THAT(m_notebook.Sim().SignOut(), Contains(m_tray.Pid()));
    EXPECT_FALSE(m_tray.Running());
    EXPECT_EQ(Count(kUnregistered), 0u);
    EXPECT_NE(m_notebook.Service()->m_bTrayRegistered, 0u);
    EXPECT_EQ(m_notebook.Sim().Scm().ServiceProcess(m_notebook.Name()), m_notebook.ServicePid())
        << "the service ended with the user's session";

    const size_t before = CallCount();
    m_notebook.Sim().Devices().SetPresent(kDockId, false);
    m_notebook.Sim().Wait(kSettleMs);
    std::vector<sim::SimRpcCall> notifications = Calls(L"OnStateChanged", before);
    ASSERT_FALSE(notifications.empty());
    for (const sim::SimRpcCall& call : notifications)
    {
        EXPECT_TRUE(call.raised);
        EXPECT_NE(call.status, 0u);
    }
    EXPECT_NE(m_notebook.Service()->m_bTrayRegistered, 0u) << "a failed notification ended the registration";
}

// The account that runs the service, as its record names it, and the notebook's account of it.
struct ServiceAccountCase
{
    const wchar_t* objectName;
    const wchar_t* account;
    const wchar_t* otherAccount; // a program of this account is refused
};

class TrayNotifyCallers : public TrayChannel, public ::testing::WithParamInterface<ServiceAccountCase>
{
};

// Under Wine the service runs as the one user every program runs as: its notifications are heard all the
// same.
TEST_P(TrayNotifyCallers, OnlyTheAccountThatRunsTheServiceMayNotifyTheTray)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray(GetParam().objectName));
    // The service's own notifications were heard: the icon shows its report.
    EXPECT_EQ(m_tray.Icon()->tip, L"Enabled, cloning.");
    EXPECT_EQ(m_tray.Icon()->iconNumber, 203u);

    // Another account's programs are refused and change nothing.
    size_t before = CallCount();
    EXPECT_EQ(Notify(GetParam().otherAccount, protocol::kOnUpdateStarted, 0), kRpcSAccessDenied);
    EXPECT_EQ(Notify(GetParam().otherAccount, protocol::kOnStateChanged), kRpcSAccessDenied);
    EXPECT_TRUE(Calls(L"GetStatusEx", before).empty()) << "a refused notification was acted on";
    EXPECT_FALSE(Greyed(m_tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    m_tray.PressEscape();

    // Any program of the service's account is heard.
    before = CallCount();
    EXPECT_EQ(Notify(GetParam().account, protocol::kOnStateChanged), 0u);
    EXPECT_EQ(Calls(L"GetStatusEx", before).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, TrayNotifyCallers,
    ::testing::Values(ServiceAccountCase{L"LocalSystem", sim::kSimLocalSystem, sim::kSimConsoleUser},
                      ServiceAccountCase{L".\\User", sim::kSimConsoleUser, sim::kSimLocalSystem},
                      ServiceAccountCase{L"NT AUTHORITY\\LocalService", sim::kSimLocalService,
                                         sim::kSimLocalSystem}));

TEST_F(TrayChannel, WhileTheServiceDoesNotRunNoOneMayNotifyTheTray)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());
    m_notebook.Stop();
    Settle();

    const size_t before = CallCount();
    EXPECT_EQ(Notify(sim::kSimLocalSystem, protocol::kOnUpdateStarted, 0), kRpcSAccessDenied);
    EXPECT_FALSE(Greyed(m_tray.OpenMenu(), ID_TRAY_CHECK_UPDATES)) << "a refused notification was acted on";
    m_tray.PressEscape();
    EXPECT_TRUE(Calls(L"GetStatusEx", before).empty());
}

// The account is read at each call: a service started again under another account is heard from that one.
TEST_F(TrayChannel, AServiceStartedAgainUnderAnotherAccountIsHeardFromThatAccount)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());
    m_notebook.Stop();
    Settle();
    EXPECT_EQ(m_tray.Icon()->iconNumber, 208u);

    RunServiceAs(L"NT AUTHORITY\\LocalService");
    StartService();
    EXPECT_EQ(m_tray.Icon()->tip, L"Enabled, cloning.") << "the service's report did not reach the tray";
    EXPECT_EQ(Notify(sim::kSimLocalSystem, protocol::kOnStateChanged), kRpcSAccessDenied);
    EXPECT_EQ(Notify(sim::kSimLocalService, protocol::kOnStateChanged), 0u);
}

// Whenever the service's account cannot be learnt, the caller is not known to be it. A user's tray cannot
// open a LocalSystem service's process, so it reads that account from the service's record; a service of the
// tray's own account is read from its process, and its record names no account the tray knows by SID.
struct UnreadableAccountCase
{
    const wchar_t* objectName;
    const wchar_t* account;
    const wchar_t* failingCall;
};

class UnreadableServiceAccount : public TrayChannel,
                                 public ::testing::WithParamInterface<UnreadableAccountCase>
{
};

TEST_P(UnreadableServiceAccount, RefusesTheCaller)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray(GetParam().objectName));
    m_notebook.Sim().Faults().FailAlways(GetParam().failingCall, kErrorAccessDenied);
    size_t before = CallCount();
    EXPECT_EQ(Notify(GetParam().account, protocol::kOnStateChanged), kRpcSAccessDenied);
    EXPECT_TRUE(Calls(L"GetStatusEx", before).empty());

    m_notebook.Sim().Faults().Clear();
    before = CallCount();
    EXPECT_EQ(Notify(GetParam().account, protocol::kOnStateChanged), 0u);
    EXPECT_EQ(Calls(L"GetStatusEx", before).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnreadableServiceAccount,
    ::testing::Values(UnreadableAccountCase{L"LocalSystem", sim::kSimLocalSystem, L"QueryServiceStatusEx"},
                      UnreadableAccountCase{L"LocalSystem", sim::kSimLocalSystem, L"OpenServiceW"},
                      UnreadableAccountCase{L"LocalSystem", sim::kSimLocalSystem, L"QueryServiceConfigW"},
                      UnreadableAccountCase{L".\\User", sim::kSimConsoleUser, L"QueryServiceStatusEx"},
                      UnreadableAccountCase{L".\\User", sim::kSimConsoleUser, L"OpenProcess"},
                      UnreadableAccountCase{L".\\User", sim::kSimConsoleUser, L"OpenProcessToken"},
                      UnreadableAccountCase{L".\\User", sim::kSimConsoleUser, L"GetTokenInformation"}));

TEST_F(TrayChannel, CheckForUpdatesStaysGreyUntilTheUpdatersEndIsReported)
{
    ASSERT_NO_FATAL_FAILURE(InstallAndStartWithTheTray());

    m_tray.Choose(ID_TRAY_CHECK_UPDATES);
    EXPECT_EQ(Calls(L"CheckForUpdates").size(), 1u);
    EXPECT_TRUE(Greyed(m_tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    m_tray.PressEscape();

    // A start that failed (a non-zero result) greys it just as well; only the end enables it again.
    EXPECT_EQ(Notify(sim::kSimLocalSystem, protocol::kOnUpdateStarted, 2), 0u);
    EXPECT_TRUE(Greyed(m_tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    m_tray.PressEscape();
    EXPECT_EQ(Notify(sim::kSimLocalSystem, protocol::kOnUpdateFinished, 1467), 0u);
    EXPECT_FALSE(Greyed(m_tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    m_tray.PressEscape();
}

} // namespace
