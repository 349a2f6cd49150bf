// The scheduler and clock: virtual time, run order, determinism, deadlock, freezing, process globals, the
// Scaled mode and the hooks other simulated parts wait with.
#include "platform/sim/SimScheduler.h"
#include "platform/sim/SimKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

// A scheduler, a kernel on it, and a trace the simulated threads write while they hold the token.
struct CSimWorld
{
    // Defaults to Virtual mode at speed 1.0; only the Scaled tests below pass another speed, where
    // 1e7 makes virtual milliseconds pass far faster than real ones.
    explicit CSimWorld(SimMode mode = SimMode::Virtual, double speed = 1.0) : m_scheduler(mode, speed) {}

    void Note(const std::string& what)
    {
        // Stamps each entry with the virtual clock in milliseconds, so "B2@10" means B noted B2
        // when the clock read 10; the tests compare whole traces as exact strings, so both order
        // and timestamps count.
        m_trace.push_back(what + "@" + std::to_string(m_scheduler.NowMs()));
    }

    // Blocks the caller until every listed thread has ended.
    void Join(const std::vector<uint32_t>& threads)
    {
        // BlockUntil takes the lock held here and tests the predicate under it; std::nullopt gives
        // the wait no deadline, and "join" is the label a deadlock report prints for it, as the
        // death test below expects.
        auto lock = m_scheduler.Lock();
        m_scheduler.BlockUntil(
            lock,
            [&]
            {
                // An empty list makes the predicate true at once, so Join returns without
                // blocking.
                for (uint32_t id : threads)
                {
                    if (!m_scheduler.IsThreadEnded(id))
                    {
                        return false;
                    }
                }
                return true;
            },
            std::nullopt, "join");
    }

    // Declared before m_kernel because members are built in declaration order and the kernel is
    // constructed from this scheduler.
    CSimScheduler m_scheduler;
    CSimKernel m_kernel{m_scheduler};
    std::vector<std::string> m_trace;
};

TEST(SimScheduler, VirtualWaitJumpsTheClockByExactlyItsTimeout)
{
    // Runs the same checks with the caller attached as a simulated thread and detached; in both
    // cases the clock starts at 0 and must move by exactly each timeout.
    for (bool bAttached : {true, false})
    {
        SCOPED_TRACE(bAttached ? "attached thread" : "unattached thread");
        CSimWorld world;
        std::optional<CSimThreadScope> scope;
        if (bAttached)
        {
            // The arguments are scheduler, process id and name, matching Spawn and the deadlock
            // report below; the scope ends with the loop iteration, detaching the caller.
            scope.emplace(world.m_scheduler, 1, "test");
        }
        // Auto-reset and unsignalled; nothing sets it, so the 5000 ms wait can only time out,
        // leaving the clock at 5000 and, after Sleep(1), at 5001.
        KernelHandle event = world.m_kernel.CreateEventW(false, false);
        EXPECT_EQ(world.m_kernel.WaitForSingleObject(event, 5000), kWaitTimeout);
        EXPECT_EQ(world.m_scheduler.NowMs(), 5000);
        world.m_kernel.Sleep(1);
        EXPECT_EQ(world.m_scheduler.NowMs(), 5001);
        world.m_kernel.CloseHandle(event);
    }
}

TEST(SimScheduler, RunOrderFollowsTheQueueAndTiesGoByThreadId)
{
    CSimWorld world;
    CSimThreadScope scope(world.m_scheduler, 1, "test");
    CSimKernel& kernel = world.m_kernel;
    KernelHandle go = kernel.CreateEventW(true, false);

    // B yields first, so C blocks on `go` before B; both are released by one SetEvent and B (lower id) runs
    // first. A keeps running after it releases them.
    uint32_t b = world.m_scheduler.Spawn(1, "B",
                                         [&]
                                         {
                                             world.Note("B0");
                                             kernel.Sleep(0);
                                             world.Note("B1");
                                             kernel.WaitForSingleObject(go, kInfinite);
                                             world.Note("B2");
                                         });
    uint32_t c = world.m_scheduler.Spawn(1, "C",
                                         [&]
                                         {
                                             world.Note("C0");
                                             kernel.WaitForSingleObject(go, kInfinite);
                                             world.Note("C2");
                                         });
    uint32_t a = world.m_scheduler.Spawn(1, "A",
                                         [&]
                                         {
                                             world.Note("A0");
                                             kernel.Sleep(10);
                                             kernel.SetEvent(go);
                                             world.Note("A1");
                                         });
    // Ids rise in spawn order, which the tie-break between B and C depends on.
    ASSERT_LT(b, c);
    world.Join({a, b, c});

    // B, C and A start in spawn order once the driver blocks in Join; B's Sleep(0) puts it behind
    // A, C blocks, A sleeps until 10, then B blocks behind C; with everyone waiting the clock
    // jumps to 10, and A sets go and notes A1 before B and C run.
    std::vector<std::string> expected = {"B0@0", "C0@0", "A0@0", "B1@0", "A1@10", "B2@10", "C2@10"};
    EXPECT_EQ(world.m_trace, expected);
    kernel.CloseHandle(go);
}

TEST(SimScheduler, ThreadsRunInTheOrderTheyBecameRunnableNotById)
{
    CSimWorld world;
    CSimThreadScope scope(world.m_scheduler, 1, "test");
    CSimKernel& kernel = world.m_kernel;
    // Both auto-reset, and each has one waiter, so each SetEvent releases just that thread.
    KernelHandle first = kernel.CreateEventW(false, false);
    KernelHandle second = kernel.CreateEventW(false, false);
    uint32_t p = world.m_scheduler.Spawn(1, "P",
                                         [&]
                                         {
                                             kernel.WaitForSingleObject(first, kInfinite);
                                             world.Note("P");
                                         });
    uint32_t q = world.m_scheduler.Spawn(1, "Q",
                                         [&]
                                         {
                                             kernel.WaitForSingleObject(second, kInfinite);
                                             world.Note("Q");
                                         });
    kernel.Sleep(0); // both block
    // Q becomes runnable before P although P has the lower id, so Q notes first; the driver keeps
    // running until Join, so neither notes anything before then.
    kernel.SetEvent(second);
    kernel.SetEvent(first);
    world.Join({p, q});

    std::vector<std::string> expected = {"Q@0", "P@0"};
    EXPECT_EQ(world.m_trace, expected);
    kernel.CloseHandle(first);
    kernel.CloseHandle(second);
}

// Workers in two processes sleep, yield, signal and wait in a pseudo-random pattern of their own.
std::vector<std::string> RunBusyScenario()
{
    CSimWorld world;
    // The driver lives in process 9, apart from the workers' processes 1 and 2.
    CSimThreadScope scope(world.m_scheduler, 9, "driver");
    CSimKernel& kernel = world.m_kernel;
    KernelHandle shared = kernel.CreateEventW(false, false);
    // Deleted only after every worker has joined, since until then a worker may still hold it.
    CriticalSection section;
    kernel.InitializeCriticalSection(&section);

    constexpr int kWorkers = 5;
    constexpr int kSteps = 30;
    std::vector<uint32_t> threads;
    for (int worker = 0; worker < kWorkers; ++worker)
    {
        // 1 + worker % 2 puts workers 0, 2 and 4 in process 1 and workers 1 and 3 in process 2.
        threads.push_back(world.m_scheduler.Spawn(
            1 + worker % 2, "worker" + std::to_string(worker),
            [&, worker]
            {
                // The seed depends only on the worker index, so each worker draws the same
                // sequence of choices on every run, whatever the interleaving.
                uint32_t seed = 12345u + static_cast<uint32_t>(worker) * 7919u;
                for (int step = 0; step < kSteps; ++step)
                {
                    // Linear congruential step; unsigned arithmetic wraps modulo 2^32, which is
                    // well defined, and the shift drops the low bits before they pick the action.
                    seed = seed * 1103515245u + 12345u;
                    uint32_t r = seed >> 8;
                    std::string result;
                    // r % 5 picks one of five actions, and the same r then sizes it, e.g. a sleep
                    // of 1 to 7 ms or a wait of 0 to 4 ms.
                    switch (r % 5)
                    {
                        case 0:
                            kernel.Sleep(1 + r % 7);
                            result = "slept";
                            break;
                        case 1:
                            kernel.Sleep(0);
                            result = "yielded";
                            break;
                        case 2:
                            kernel.SetEvent(shared);
                            result = "set";
                            break;
                        case 3:
                            // The wait's return code goes into the trace, so a timeout and a
                            // signalled wake give different entries, and any change in which
                            // worker wins the event shows up.
                            result = "wait" + std::to_string(kernel.WaitForSingleObject(shared, r % 5));
                            break;
                        default:
                            // Holding the section across a sleep of 0 to 2 ms makes other workers
                            // that try to enter it block there.
                            kernel.EnterCriticalSection(&section);
                            kernel.Sleep(r % 3);
                            kernel.LeaveCriticalSection(&section);
                            result = "locked";
                            break;
                    }
                    world.Note("w" + std::to_string(worker) + "." + std::to_string(step) + ":" + result);
                }
            }));
    }
    world.Join(threads);
    kernel.DeleteCriticalSection(&section);
    kernel.CloseHandle(shared);
    // Each of the 5 workers notes exactly once per step, so the trace holds 5 × 30 = 150 entries.
    EXPECT_EQ(world.m_trace.size(), static_cast<size_t>(kWorkers * kSteps));
    return world.m_trace;
}

TEST(SimScheduler, TheSameScenarioGivesTheSameTraceEveryRun)
{
    // The first run is the reference; the message numbers the later runs 2 to 4.
    std::vector<std::string> first = RunBusyScenario();
    for (int run = 0; run < 3; ++run)
    {
        EXPECT_EQ(RunBusyScenario(), first) << "run " << run + 2;
    }
}

TEST(SimSchedulerDeathTest, EveryThreadWaitingWithoutDeadlineIsReportedAsDeadlock)
{
    // In the threadsafe style the child re-runs the test binary up to this statement instead of
    // forking the running process, which matters once the scheduler has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The driver waits in join and the worker waits without timeout, so no thread can become
    // runnable; the expected message lists both, each with its name, process and what it waits
    // for, the worker's entry including the handle, the event kind and "no timeout".
    EXPECT_DEATH(
        {
            CSimWorld world;
            CSimThreadScope scope(world.m_scheduler, 1, "driver");
            KernelHandle never = world.m_kernel.CreateEventW(false, false);
            uint32_t worker = world.m_scheduler.Spawn(
                2, "worker", [&] { world.m_kernel.WaitForSingleObject(never, kInfinite); });
            world.Join({worker});
        },
        "deadlock.*\"driver\" \\(process 1\\): waits for join.*\"worker\" \\(process 2\\): waits for "
        "WaitForSingleObject\\(0x4 auto-reset event; no timeout\\)");
}

// Only the driver's wait has a deadline, so the scheduler advances the clock to it instead of
// reporting a deadlock.
TEST(SimScheduler, AWaitWithADeadlineIsNoDeadlock)
{
    CSimWorld world;
    CSimThreadScope scope(world.m_scheduler, 1, "driver");
    KernelHandle never = world.m_kernel.CreateEventW(true, false);
    uint32_t waiter = world.m_scheduler.Spawn(
        2, "waiter",
        [&]
        { world.Note("waiter " + std::to_string(world.m_kernel.WaitForSingleObject(never, kInfinite))); });
    // The driver waits with a deadline while the worker waits for ever: time moves, nobody is stuck.
    EXPECT_EQ(world.m_kernel.WaitForSingleObject(never, 700), kWaitTimeout);
    // 700 is exactly the driver's timeout; SetEvent then releases the waiter, which notes its wait
    // result 0 at 700 while the driver blocks in Join.
    EXPECT_EQ(world.m_scheduler.NowMs(), 700);
    world.m_kernel.SetEvent(never);
    world.Join({waiter});
    EXPECT_EQ(world.m_trace, std::vector<std::string>{"waiter 0@700"});
    world.m_kernel.CloseHandle(never);
}

TEST(SimScheduler, AFrozenProcessNeverRunsAgainWhileOthersGoOn)
{
    CSimWorld world;
    CSimThreadScope scope(world.m_scheduler, 9, "driver");
    CSimKernel& kernel = world.m_kernel;
    bool bStop = false;
    // The returned body copies name, so each thread keeps its own, while bStop, kernel and world
    // are shared by reference; each tick sleeps 10 ms and then notes.
    auto ticker = [&](const std::string& name)
    {
        return [&, name]
        {
            while (!bStop)
            {
                kernel.Sleep(10);
                world.Note(name);
            }
        };
    };
    KernelHandle kick = kernel.CreateEventW(false, false);
    uint32_t doomed = world.m_scheduler.Spawn(1, "doomed", ticker("p1"));
    uint32_t healthy = world.m_scheduler.Spawn(2, "healthy", ticker("p2"));
    uint32_t pending = world.m_scheduler.Spawn(1, "pending",
                                               [&]
                                               {
                                                   kernel.WaitForSingleObject(kick, kInfinite);
                                                   world.Note("pending");
                                               });

    // By 35 both tickers have noted at 10, 20 and 30, p1 before p2 each time, as the expected
    // trace shows.
    kernel.Sleep(35);
    kernel.SetEvent(kick); // runnable, but frozen before it gets to run
    // Freezes process 1 at 35 ms, so doomed, asleep until 40, and pending, runnable but not yet
    // run, never note again.
    world.m_scheduler.FreezeProcess(1);
    // Spawned into a process that is already frozen, so it never starts.
    uint32_t late = world.m_scheduler.Spawn(1, "late", [&] { world.Note("late"); });
    // The driver sleeps until 85, so p2 alone notes at 40 through 80; after bStop is set, healthy
    // wakes at 90, notes once more and leaves its loop, giving the last entry p2@90.
    kernel.Sleep(50);
    bStop = true;
    world.Join({healthy});

    std::vector<std::string> expected = {"p1@10", "p2@10", "p1@20", "p2@20", "p1@30", "p2@30",
                                         "p2@40", "p2@50", "p2@60", "p2@70", "p2@80", "p2@90"};
    EXPECT_EQ(world.m_trace, expected);
    // The queries are made holding the scheduler's lock, as Join's predicate does.
    auto lock = world.m_scheduler.Lock();
    EXPECT_TRUE(world.m_scheduler.IsProcessFrozen(1));
    EXPECT_FALSE(world.m_scheduler.IsProcessFrozen(2));
    // None of process 1's threads has ended, whether it was asleep, runnable or never started when
    // the freeze came.
    EXPECT_FALSE(world.m_scheduler.IsThreadEnded(doomed));
    EXPECT_FALSE(world.m_scheduler.IsThreadEnded(late));
    EXPECT_FALSE(world.m_scheduler.IsThreadEnded(pending));
    lock.unlock();
    kernel.CloseHandle(kick);
    // The frozen threads stay blocked for good; the scheduler's state is left to them when it goes.
}

TEST(SimScheduler, AThreadThatFreezesItsOwnProcessStopsThere)
{
    CSimWorld world;
    CSimThreadScope scope(world.m_scheduler, 9, "driver");
    // The id is not kept, since nothing joins this thread and it never ends.
    world.m_scheduler.Spawn(3, "crasher",
                            [&]
                            {
                                world.Note("before");
                                // Called from a thread of process 3, FreezeProcess does not return
                                // to it, so "after" is never noted.
                                world.m_scheduler.FreezeProcess(3);
                                world.Note("after");
                            });
    // Sleeping 100 ms gives the crasher its chance to run; the trace must still hold only
    // "before@0".
    world.m_kernel.Sleep(100);
    EXPECT_EQ(world.m_trace, std::vector<std::string>{"before@0"});
}

TEST(SimScheduler, EachProcessHasItsOwnProcessGlobals)
{
    CSimWorld world;
    void* pSlot = nullptr;
    int driverValue = 0;
    int first = 1;
    int second = 2;
    CSimThreadScope scope(world.m_scheduler, 9, "driver");
    // The value set before registering becomes process 9's value, which ProcessGlobal reports for
    // 9 at the end.
    pSlot = &driverValue;
    // From here pSlot reads the value of whichever process's thread is running, and a new process
    // starts with null, as a and b note.
    world.m_scheduler.RegisterProcessGlobal(&pSlot);

    auto seen = [&](const char* who)
    { world.Note(std::string(who) + (pSlot == nullptr ? " null" : " set")); };
    auto check = [&](const char* who, void* expected)
    { world.Note(std::string(who) + (pSlot == expected ? " own" : " other")); };
    uint32_t a = world.m_scheduler.Spawn(1, "a",
                                         [&]
                                         {
                                             seen("a");
                                             pSlot = &first;
                                             // Both a and b write before either resumes at 10, so
                                             // each still finding its own value after the sleep
                                             // shows the writes do not leak between processes.
                                             world.m_kernel.Sleep(10);
                                             check("a", &first);
                                         });
    uint32_t b = world.m_scheduler.Spawn(2, "b",
                                         [&]
                                         {
                                             seen("b");
                                             pSlot = &second;
                                             world.m_kernel.Sleep(10);
                                             check("b", &second);
                                         });
    world.Join({a, b});
    // A later thread of process 1 sees what process 1 set.
    uint32_t a2 = world.m_scheduler.Spawn(1, "a2", [&] { check("a2", &first); });
    world.Join({a2});

    std::vector<std::string> expected = {"a null@0", "b null@0", "a own@10", "b own@10", "a2 own@10"};
    EXPECT_EQ(world.m_trace, expected);
    // Back on the driver, the variable reads process 9's value again.
    EXPECT_EQ(pSlot, &driverValue);
    EXPECT_EQ(world.m_scheduler.ProcessGlobal(1, &pSlot), &first);
    EXPECT_EQ(world.m_scheduler.ProcessGlobal(2, &pSlot), &second);
    EXPECT_EQ(world.m_scheduler.ProcessGlobal(9, &pSlot), &driverValue);
    // No thread of process 4 ever ran, so ProcessGlobal returns nullptr.
    EXPECT_EQ(world.m_scheduler.ProcessGlobal(4, &pSlot), nullptr);
}

TEST(SimScheduler, UnattachedCallsNeverStartThreadsInVirtualMode)
{
    CSimWorld world;
    // Manual-reset; SetEvent from the detached caller makes the worker runnable but does not run
    // it, so the trace is still empty.
    KernelHandle event = world.m_kernel.CreateEventW(true, false);
    uint32_t worker = world.m_scheduler.Spawn(1, "worker",
                                              [&]
                                              {
                                                  world.m_kernel.WaitForSingleObject(event, kInfinite);
                                                  world.Note("worker");
                                              });
    world.m_kernel.SetEvent(event);
    EXPECT_TRUE(world.m_trace.empty());
    // A blocking call enters the world for its duration: the worker runs first.
    world.Join({worker});
    EXPECT_EQ(world.m_trace, std::vector<std::string>{"worker@0"});
    world.m_kernel.CloseHandle(event);
}

TEST(SimScheduler, OtherPartsWaitOnPredicatesAndSignalChanges)
{
    // In Free mode threads run on the real clock, so only the end state is checked, not a trace.
    for (SimMode mode : {SimMode::Virtual, SimMode::Free})
    {
        SCOPED_TRACE(mode == SimMode::Virtual ? "Virtual" : "Free");
        CSimWorld world(mode);
        CSimScheduler& scheduler = world.m_scheduler;
        CSimThreadScope scope(scheduler, 1, "driver");
        int level = 0; // state of some other simulated part, kept under the scheduler's lock
        bool bReached = false;
        bool bTimedOut = false;
        uint32_t waiter =
            scheduler.Spawn(1, "waiter",
                            [&]
                            {
                                auto lock = scheduler.Lock();
                                // No deadline: this returns true once the driver's increments
                                // bring level to 3.
                                bReached = scheduler.BlockUntil(
                                    lock, [&] { return level >= 3; }, std::nullopt, "level 3");
                                // Free mode runs on the real clock: give it a deadline already reached so
                                // that the test never waits for real.
                                int64_t wait = mode == SimMode::Free ? 0 : 20;
                                // level stops at 3, so this wait can end only at its deadline, and
                                // BlockUntil then returns false.
                                bTimedOut = !scheduler.BlockUntil(
                                    lock, [&] { return level >= 4; }, scheduler.NowMs() + wait, "level 4");
                            });
        scheduler.Yield(); // in Virtual mode the waiter now waits for level 3; Changed() must wake it
        for (int i = 0; i < 3; ++i)
        {
            auto lock = scheduler.Lock();
            ++level;
            // Each increment is made under the lock and followed by Changed with that lock, so
            // blocked predicates are re-tested against the new level.
            scheduler.Changed(lock);
        }
        world.Join({waiter});
        // The flags and level are read under the lock that guarded their writes.
        auto lock = scheduler.Lock();
        EXPECT_TRUE(bReached);
        EXPECT_TRUE(bTimedOut);
        EXPECT_EQ(level, 3);
    }
}

TEST(SimScheduler, AnOutsideChangeWakesAScaledWaiterBeforeItsDeadline)
{
    // At speed 1.0 a virtual millisecond lasts about a real one, so the 200000 ms timeout would
    // take over three minutes of real time.
    CSimWorld world(SimMode::Scaled, 1.0);
    CSimKernel& kernel = world.m_kernel;
    KernelHandle event = kernel.CreateEventW(false, false);
    uint32_t result = 0;
    int64_t wokeAt = -1;
    uint32_t waiter = 0;
    {
        CSimThreadScope scope(world.m_scheduler, 1, "test");
        waiter = world.m_scheduler.Spawn(1, "waiter",
                                         [&]
                                         {
                                             result = kernel.WaitForSingleObject(event, 200000);
                                             wokeAt = world.m_scheduler.NowMs();
                                         });
        kernel.Sleep(0); // the waiter blocks
    }
    // Unattached: the world waits for the deadline in real time until this makes the waiter runnable.
    kernel.SetEvent(event);
    world.Join({waiter});
    // The early wake returns kWaitObject0 with the clock short of 200000; the bounds allow for
    // however much real time passed.
    EXPECT_EQ(result, kWaitObject0);
    EXPECT_GE(wokeAt, 0);
    EXPECT_LT(wokeAt, 200000);
    kernel.CloseHandle(event);
}

TEST(SimScheduler, ScaledModeWakesSleepersAtTheirDeadline)
{
    // Fast enough that the real waits are microseconds.
    CSimWorld world(SimMode::Scaled, 1e7);
    uint32_t sleeper = world.m_scheduler.Spawn(1, "sleeper",
                                               [&]
                                               {
                                                   world.m_kernel.Sleep(500);
                                                   world.Note("awake");
                                               });
    world.Join({sleeper});
    ASSERT_EQ(world.m_trace.size(), 1u);
    // In Scaled mode the clock follows real time, so only lower bounds are checked: neither the
    // clock nor the wake can be earlier than 500.
    EXPECT_GE(world.m_scheduler.NowMs(), 500);
    // Takes the number after '@' in the single "awake" entry.
    int64_t wokeAt = std::stoll(world.m_trace[0].substr(world.m_trace[0].find('@') + 1));
    EXPECT_GE(wokeAt, 500);
}

TEST(SimScheduler, CalendarTimeIsTheEpochPlusTheClock)
{
    CSimWorld world;
    // At clock 0 the calendar equals the default epoch.
    EXPECT_EQ(world.m_kernel.GetCalendarSeconds(), CSimScheduler::kDefaultEpochSeconds);
    world.m_kernel.Sleep(2999);
    // 2999 ms counts as 2 whole seconds; the partial second is dropped.
    EXPECT_EQ(world.m_kernel.GetCalendarSeconds(), CSimScheduler::kDefaultEpochSeconds + 2);
    world.m_scheduler.SetEpochSeconds(1000);
    world.m_kernel.Sleep(1);
    // SetEpochSeconds replaces the epoch without resetting the clock: at 3000 ms this gives 1000 +
    // 3 = 1003.
    EXPECT_EQ(world.m_kernel.GetCalendarSeconds(), 1003);
}

TEST(SimSchedulerDeathTest, DestroyingTheSchedulerWithLiveThreadsAbandonsThemWithAWarning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scheduler leaves scope with a spawned thread that never ran, since no caller ever
    // blocked; destruction must only print "abandoned" with the thread's name, and std::exit(0)
    // shows the process carries on afterwards.
    EXPECT_EXIT(
        {
            {
                CSimScheduler scheduler;
                scheduler.Spawn(1, "parked", [] {});
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "abandoned: \"parked\"");
}

} // namespace
} // namespace kdx::sim
