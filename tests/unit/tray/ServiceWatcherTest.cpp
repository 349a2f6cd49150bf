// The tray's watch on the service through the service control manager: what it shows when the service is not
// installed, runs, stops and starts again, how a watch ends, and that all of it happens on the user-interface
// thread although the notifications arrive on the watcher's thread.
#include "tests/support/ServiceSim.h"
#include "tests/support/TraySim.h"

#include <gmock/gmock.h>

using namespace kdx;
using namespace kdx::test;
using ::testing::Contains;
using ::testing::Not;

namespace
{

class ServiceWatcher : public ::testing::Test
{
  protected:
    void InstallService() { ASSERT_EQ(m_service.RunCommand(L"-i"), 0); }
    void StartService()
    {
        ASSERT_EQ(m_service.Sim().Scm().StartService(m_service.Name()), kErrorSuccess);
        ASSERT_TRUE(m_service.Sim().Scm().WaitForState(m_service.Name(), kServiceRunning));
        Settle();
    }
    void StopService()
    {
        m_service.Stop();
        Settle();
    }
    // The watcher's thread, woken by the notification, hands it over; the tray then handles it.
    void Settle()
    {
        m_service.Sim().Wait(1);
        if (m_tray.Pid() != 0)
        {
            m_tray.WaitIdle();
        }
    }

    // The tips the tray set from the n-th Shell_NotifyIconW call on; once the tray has registered, the
    // service's report follows "Service is running." at once.
    std::vector<std::wstring> TipsSince(size_t n)
    {
        std::vector<std::wstring> tips;
        for (const sim::SimNotifyIconCall& call : m_tray.CallsSince(n))
        {
            if ((call.flags & kNifTip) != 0)
            {
                tips.push_back(call.tip);
            }
        }
        return tips;
    }

    CServiceSim m_service;
    CTraySim m_tray{m_service.Sim()};
};

// The user-interface thread of the tray process: the thread that added the icon.
uint32_t IconThread(CTraySim& tray)
{
    for (const sim::SimNotifyIconCall& call : tray.Tray().Calls())
    {
        if (call.message == kNimAdd)
        {
            return call.threadId;
        }
    }
    return 0;
}

struct NotInstalledCase
{
    const char* name;
    uint32_t verbose;
    bool balloon;
};

class ServiceNotInstalled : public ::testing::TestWithParam<NotInstalledCase>
{
};

TEST_P(ServiceNotInstalled, ShowsItOnTheIconWithTheErrorBalloonOnlyWhenVerbose)
{
    CTraySim tray;
    tray.SetParameter(L"Verbose", GetParam().verbose);
    tray.Start();

    std::optional<sim::SimTrayIcon> icon = tray.Icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->tip, L"Service is not installed.");
    EXPECT_EQ(icon->iconNumber, 207u);
    ASSERT_EQ(icon->balloon.has_value(), GetParam().balloon);
    if (GetParam().balloon)
    {
        EXPECT_EQ(icon->balloon->flags, 3u);
        EXPECT_EQ(icon->balloon->title, L"Error:");
        EXPECT_EQ(icon->balloon->text, L"Orvant Clone MAC Address Service is not installed.");
    }
    EXPECT_EQ(tray.Frame()->m_bServiceRunning, 0u);
    EXPECT_EQ(tray.Sim().Scm().ArmedNotificationCount(), 0u) << "a watch was armed on no service";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceNotInstalled,
                         ::testing::Values(NotInstalledCase{"quiet", 0, false},
                                           NotInstalledCase{"verbose", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceWatcher, FollowsTheServiceStoppedAndStartedAgainOnTheUserInterfaceThread)
{
    InstallService();
    StartService();
    m_tray.SetParameter(L"Verbose", 1);
    m_tray.Start();
    EXPECT_THAT(TipsSince(0), Contains(L"Service is running."));
    EXPECT_EQ(m_tray.Frame()->m_bServiceRunning, 1u);
    EXPECT_EQ(m_tray.Sim().Scm().ArmedNotificationCount(), 1u) << "no watch for the stop";

    StopService();
    std::optional<sim::SimTrayIcon> icon = m_tray.Icon();
    EXPECT_EQ(icon->tip, L"Service is not running.");
    EXPECT_EQ(icon->iconNumber, 208u);
    ASSERT_TRUE(icon->balloon.has_value());
    EXPECT_EQ(icon->balloon->flags, 0x82u);
    EXPECT_EQ(icon->balloon->title, L"Warning:");
    EXPECT_EQ(icon->balloon->text, L"Orvant Clone MAC Address Service is not running.");
    EXPECT_EQ(m_tray.Frame()->m_bServiceRunning, 0u);

    size_t calls = m_tray.Tray().Calls().size();
    StartService();
    EXPECT_THAT(TipsSince(calls), Contains(L"Service is running."));
    EXPECT_EQ(m_tray.Frame()->m_bServiceRunning, 1u);
    EXPECT_EQ(m_tray.Sim().Scm().ArmedNotificationCount(), 1u);

    // The notifications came on watcher threads; the icon was changed only by the thread that added it.
    const uint32_t uiThread = IconThread(m_tray);
    ASSERT_NE(uiThread, 0u);
    for (const sim::SimNotifyIconCall& call : m_tray.Tray().Calls())
    {
        EXPECT_EQ(call.threadId, uiThread) << "Shell_NotifyIconW " << call.message << " at " << call.atMs;
    }

    // Exit closes the service handle, which cancels the watch; the waiting thread ends with the process.
    m_tray.Choose(ID_TRAY_EXIT);
    EXPECT_EQ(m_tray.ExitCode(), 1);
    EXPECT_EQ(m_tray.Sim().Scm().ArmedNotificationCount(), 0u);
}

TEST_F(ServiceWatcher, AServiceNotRunningAtStartIsShownSoAndSeenWhenItStarts)
{
    InstallService();
    m_tray.Start();
    std::optional<sim::SimTrayIcon> icon = m_tray.Icon();
    EXPECT_EQ(icon->tip, L"Service is not running.");
    EXPECT_EQ(icon->iconNumber, 208u);
    EXPECT_FALSE(icon->balloon.has_value()) << "a balloon without Verbose";

    const size_t calls = m_tray.Tray().Calls().size();
    StartService();
    EXPECT_THAT(TipsSince(calls), Contains(L"Service is running."));
    EXPECT_EQ(m_tray.Frame()->m_bServiceRunning, 1u);
}

TEST_F(ServiceWatcher, AWatchThatCannotBeArmedEndsWithoutASign)
{
    InstallService();
    StartService();
    m_tray.Sim().Faults().FailAlways(L"NotifyServiceStatusChangeW", kErrorInvalidHandle);
    m_tray.Start();
    EXPECT_THAT(TipsSince(0), Contains(L"Service is running."));

    const size_t calls = m_tray.Tray().Calls().size();
    StopService();
    EXPECT_THAT(TipsSince(calls), Not(Contains(L"Service is not running.")))
        << "a stop was seen without a watch";
    EXPECT_EQ(m_tray.Frame()->m_bServiceRunning, 1u);
    EXPECT_TRUE(m_tray.Running());
}

TEST_F(ServiceWatcher, AServiceRemovedWhileWatchedEndsTheWatch)
{
    InstallService();
    StartService();
    m_tray.Start();

    // The removal stops the service (seen) and marks it for deletion, which ends the watch: the tray keeps
    // its handle open, so the record stays until the tray ends.
    EXPECT_EQ(m_service.RunCommand(L"-u"), 0);
    Settle();
    EXPECT_EQ(m_tray.Icon()->tip, L"Service is not running.");
    EXPECT_EQ(m_tray.Sim().Scm().ArmedNotificationCount(), 0u);

    EXPECT_EQ(m_tray.Frame()->m_bServiceRunning, 0u);
    EXPECT_TRUE(m_tray.Running());
}

} // namespace
