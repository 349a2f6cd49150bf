// Status-change notifications of the simulated service control manager, as a program that watches the
// service sees them: one-shot armings, delivered as asynchronous procedure calls to the arming thread inside
// its alertable wait, at once when the service is already in a state the arming waits for.
#include "tests/support/ServiceSim.h"

#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// Holds what the callback saw: the thread it ran on, the notification status, the reported state
// and the bit that triggered it.
struct Delivery
{
    uint32_t threadId = 0;
    uint32_t status = 0;
    uint32_t state = 0;
    uint32_t triggered = 0;
};

// A watcher on the driver's thread: the service opened for status queries, one notification record.
class CWatcher
{
  public:
    // Opens the manager with enumerate rights, then the service with query-status rights. Both
    // handles are owned by CScHandle members and closed on destruction or Reset.
    explicit CWatcher(CServiceSim& service)
        : m_platform(service.Sim().DriverPlatform()), m_manager(m_platform.Scm()), m_service(m_platform.Scm())
    {
        m_manager.Reset(m_platform.Scm().OpenSCManagerW(nullptr, nullptr, kScManagerEnumerateService));
        m_service.Reset(
            m_platform.Scm().OpenServiceW(m_manager.Get(), service.Name().c_str(), kServiceQueryStatus));
        // This is an EXPECT, not an ASSERT, because fatal assertions cannot be used in a
        // constructor.
        EXPECT_TRUE(m_service);
        // pContext points back at this watcher, so it must stay in place while armed; the tests
        // keep it as a local that is never copied or moved.
        m_notify.pContext = this;
        // The lambda captures nothing, so it converts to a plain function pointer. It reads the
        // thread id at delivery time, which the tests compare against the arming thread.
        m_notify.pfnNotifyCallback = [](ServiceNotify* notify)
        {
            auto* self = static_cast<CWatcher*>(notify->pContext);
            self->m_deliveries.push_back(
                Delivery{self->m_platform.Kernel().GetCurrentThreadId(), notify->dwNotificationStatus,
                         notify->ServiceStatus.dwCurrentState, notify->dwNotificationTriggered});
        };
    }

    // Every arming reuses the one m_notify record. Arming is one-shot, so a caller must arm again
    // after each delivery.
    Win32Error Arm(uint32_t mask)
    {
        return m_platform.Scm().NotifyServiceStatusChangeW(m_service.Get(), mask, &m_notify);
    }
    // The true flag makes the sleep alertable, which is the only time queued notification
    // callbacks run.
    uint32_t WaitAlertably(uint32_t milliseconds) { return m_platform.Kernel().SleepEx(milliseconds, true); }
    void CloseService() { m_service.Reset(); }
    bool Delete() { return m_platform.Scm().DeleteService(m_service.Get()); }

    CPlatform& m_platform;
    CScHandle m_manager;
    CScHandle m_service;
    ServiceNotify m_notify;
    std::vector<Delivery> m_deliveries;
};

TEST(StatusNotification, AnArmingInAStateItWaitsForFiresAtOnceOnTheArmingThreadAndOnlyOnce)
{
    CServiceSim service;
    service.InstallAndStart();
    CWatcher watcher(service);

    // The service is already running, so the running bit matches at once, but the callback stays
    // queued until an alertable wait.
    ASSERT_EQ(watcher.Arm(kServiceNotifyRunning | kServiceNotifyStopped), kErrorSuccess);
    // Nothing runs outside an alertable wait.
    watcher.m_platform.Kernel().Sleep(1000);
    EXPECT_TRUE(watcher.m_deliveries.empty());

    // kWaitIoCompletion means the wait ended early because a queued callback ran.
    EXPECT_EQ(watcher.WaitAlertably(kInfinite), kWaitIoCompletion);
    ASSERT_EQ(watcher.m_deliveries.size(), 1u);
    EXPECT_EQ(watcher.m_deliveries[0].threadId, watcher.m_platform.Kernel().GetCurrentThreadId());
    EXPECT_EQ(watcher.m_deliveries[0].status, kErrorSuccess);
    EXPECT_EQ(watcher.m_deliveries[0].state, kServiceRunning);
    EXPECT_EQ(watcher.m_deliveries[0].triggered, kServiceNotifyRunning);

    // One-shot: the next wait runs to its time-out.
    const int64_t before = service.Sim().Scheduler().NowMs();
    // With nothing armed, the wait returns 0 only at its time-out, and the simulated clock
    // advances by exactly 5000 ms.
    EXPECT_EQ(watcher.WaitAlertably(5000), 0u);
    EXPECT_EQ(service.Sim().Scheduler().NowMs() - before, 5000);
    EXPECT_EQ(watcher.m_deliveries.size(), 1u);
    EXPECT_EQ(service.Sim().Scm().ArmedNotificationCount(), 0u);
}

TEST(StatusNotification, AStopAndAStartAreEachDeliveredWhenTheyHappenAndIntermediateStatesPassUnseen)
{
    CServiceSim service;
    service.InstallAndStart();
    CWatcher watcher(service);

    ASSERT_EQ(watcher.Arm(kServiceNotifyStopped), kErrorSuccess);
    // A stop watch armed on a running service stays silent until the stop actually happens.
    EXPECT_EQ(watcher.WaitAlertably(1000), 0u) << "the running service fired a watch for its stop";
    service.Stop();
    EXPECT_EQ(watcher.WaitAlertably(kInfinite), kWaitIoCompletion);
    ASSERT_EQ(watcher.m_deliveries.size(), 1u);
    EXPECT_EQ(watcher.m_deliveries[0].state, kServiceStopped);
    EXPECT_EQ(watcher.m_deliveries[0].triggered, kServiceNotifyStopped);

    // The stop delivery used up the arming, so a new one is needed to see the start.
    ASSERT_EQ(watcher.Arm(kServiceNotifyRunning), kErrorSuccess);
    ASSERT_EQ(service.Sim().Scm().StartService(service.Name()), kErrorSuccess);
    EXPECT_EQ(watcher.WaitAlertably(kInfinite), kWaitIoCompletion);
    ASSERT_EQ(watcher.m_deliveries.size(), 2u);
    EXPECT_EQ(watcher.m_deliveries[1].state, kServiceRunning); // not start pending
}

TEST(StatusNotification, ClosingTheServiceHandleCancelsWhatWasArmedOnIt)
{
    CServiceSim service;
    // The service is installed but not started, so the running arming cannot fire yet.
    service.RunCommand(L"-i");
    CWatcher watcher(service);

    ASSERT_EQ(watcher.Arm(kServiceNotifyRunning), kErrorSuccess);
    // Closing the service handle removes the arming at once, before any state change could deliver
    // it.
    watcher.CloseService();
    EXPECT_EQ(service.Sim().Scm().ArmedNotificationCount(), 0u);
    ASSERT_EQ(service.Sim().Scm().StartService(service.Name()), kErrorSuccess);
    service.Sim().Scm().WaitForState(service.Name(), kServiceRunning);
    EXPECT_EQ(watcher.WaitAlertably(1000), 0u);
    EXPECT_TRUE(watcher.m_deliveries.empty());
}

TEST(StatusNotification, ADeletionEndsTheWatchWithItsErrorAndNoLaterArmingIsTaken)
{
    CServiceSim service;
    service.InstallAndStart();
    CWatcher watcher(service);

    ASSERT_EQ(watcher.Arm(kServiceNotifyStopped), kErrorSuccess);
    ASSERT_TRUE(watcher.Delete());
    EXPECT_EQ(watcher.WaitAlertably(kInfinite), kWaitIoCompletion);
    ASSERT_EQ(watcher.m_deliveries.size(), 1u);
    // A deletion delivers an error status with no trigger bit set, instead of a state change.
    EXPECT_EQ(watcher.m_deliveries[0].status, kErrorServiceMarkedForDelete);
    EXPECT_EQ(watcher.m_deliveries[0].triggered, 0u);

    // Once the service is marked for deletion, new armings are refused with the same error and
    // nothing is queued.
    EXPECT_EQ(watcher.Arm(kServiceNotifyStopped), kErrorServiceMarkedForDelete);
    EXPECT_EQ(service.Sim().Scm().ArmedNotificationCount(), 0u);
}

} // namespace
