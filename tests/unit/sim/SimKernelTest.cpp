// The simulated kernel port: events and waits, handles, threads, critical sections, interlocked counts,
// debugger output, fault injection, and the same calls raced by real threads in Free mode.
#include "platform/sim/SimKernel.h"
#include "platform/ExceptionGuard.h"
#include "platform/sim/SimLastError.h"
#include "platform/sim/faults/FaultyKernel.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

// Thread entry point handed to CreateThread: the parameter must point at a std::function<void()>
// that is still alive when the thread runs; the body is called and the thread's exit code is
// always 0.
uint32_t RunCallable(void* parameter)
{
    (*static_cast<std::function<void()>*>(parameter))();
    return 0;
}

// Fixture shared by every kernel test: one scheduler drives one simulated kernel, and the fault
// layer wraps that same kernel so a call through m_faulty and a check through m_kernel see the
// same handles, clock and last error.
class SimKernelTest : public ::testing::Test
{
  protected:
    // Virtual is the default mode, and the tests below rely on NowMs moving by exactly the sleeps
    // and timed-out waits made; SimKernelFreeTest passes SimMode::Free instead.
    explicit SimKernelTest(SimMode mode = SimMode::Virtual) : m_scheduler(mode), m_kernel(m_scheduler) {}

    // Starts body on a thread made by CreateThread; answers its handle.
    KernelHandle Start(std::function<void()> body, uint32_t* threadId = nullptr)
    {
        // A std::list never moves an element when another is added, so the pointer given to an
        // earlier thread stays valid while later threads are started; a vector could reallocate
        // and leave that thread calling freed storage.
        m_bodies.push_back(std::move(body));
        // threadId may be null; when given, CreateThread writes the new thread's id there.
        return m_kernel.CreateThread(RunCallable, &m_bodies.back(), threadId);
    }

    // Declared before m_kernel, so the scheduler is fully built when the kernel's constructor
    // receives it; members are built in declaration order, not initializer-list order.
    CSimScheduler m_scheduler;
    CSimFaults m_faults;
    CSimKernel m_kernel;
    // Built from m_kernel and m_faults, which are declared above it and so already exist when this
    // initializer runs.
    CFaultyKernel m_faulty{m_kernel, m_faults}; // what a program is given
    std::list<std::function<void()>> m_bodies;  // outlive the threads that run them
};

// One row of the event table: the create flags, whether SetEvent and then ResetEvent are called,
// and what each of two zero-timeout waits must answer.
struct EventCase
{
    const char* name;
    bool bManualReset;
    bool bInitialState;
    bool bSet;
    bool bReset;
    uint32_t firstWait;
    uint32_t secondWait;
};

// The second wait shows whether the first one consumed the signal: an auto-reset event that was
// set answers kWaitObject0 and then kWaitTimeout, while a manual-reset one answers kWaitObject0
// twice.
TEST_F(SimKernelTest, EventsFollowTheirResetMode)
{
    const EventCase cases[] = {
        {"auto-reset, set: one wait takes it", false, false, true, false, kWaitObject0, kWaitTimeout},
        {"auto-reset, initially set", false, true, false, false, kWaitObject0, kWaitTimeout},
        {"auto-reset, set then reset", false, false, true, true, kWaitTimeout, kWaitTimeout},
        {"manual-reset, set: stays set", true, false, true, false, kWaitObject0, kWaitObject0},
        {"manual-reset, initially set, reset", true, true, false, true, kWaitTimeout, kWaitTimeout},
        {"manual-reset, never set", true, false, false, false, kWaitTimeout, kWaitTimeout},
    };
    for (const EventCase& c : cases)
    {
        // Names the failing row in any assertion message from this pass of the loop.
        SCOPED_TRACE(c.name);
        KernelHandle event = m_kernel.CreateEventW(c.bManualReset, c.bInitialState);
        ASSERT_NE(event, nullptr);
        // Set runs before reset, so a row with both flags ends unsignalled whatever its initial
        // state was.
        if (c.bSet)
        {
            EXPECT_TRUE(m_kernel.SetEvent(event));
        }
        if (c.bReset)
        {
            EXPECT_TRUE(m_kernel.ResetEvent(event));
        }
        EXPECT_EQ(m_kernel.WaitForSingleObject(event, 0), c.firstWait);
        EXPECT_EQ(m_kernel.WaitForSingleObject(event, 0), c.secondWait);
        EXPECT_TRUE(m_kernel.CloseHandle(event));
    }
    // Every wait used a zero timeout, so the virtual clock must not have moved; a count of zero
    // shows each CloseHandle released its event.
    EXPECT_EQ(m_scheduler.NowMs(), 0);
    EXPECT_EQ(m_kernel.OpenHandleCount(), 0u);
}

// events[0] is auto-reset and unsignalled, [1] auto-reset and set, [2] manual-reset and set, [3]
// auto-reset and set; a wait-any answers kWaitObject0 plus the lowest signalled index.
TEST_F(SimKernelTest, TheLowestSignalledIndexWins)
{
    KernelHandle events[] = {m_kernel.CreateEventW(false, false), m_kernel.CreateEventW(false, true),
                             m_kernel.CreateEventW(true, true), m_kernel.CreateEventW(false, true)};
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(4, events, false, 0), kWaitObject0 + 1);
    // The auto-reset event went to that wait; the manual-reset one stays signalled.
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(4, events, false, 0), kWaitObject0 + 2);
    // Index 2 wins again because a manual-reset event is not consumed by a wait.
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(4, events, false, 0), kWaitObject0 + 2);
    // With [2] cleared, [3] is the lowest signalled event left; that wait consumes it and leaves
    // all four unsignalled.
    m_kernel.ResetEvent(events[2]);
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(4, events, false, 0), kWaitObject0 + 3);
    // Nothing is signalled, so the full 250 ms passes on the virtual clock before the timeout.
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(4, events, false, 250), kWaitTimeout);
    EXPECT_EQ(m_scheduler.NowMs(), 250);
    for (KernelHandle event : events)
    {
        m_kernel.CloseHandle(event);
    }
}

// events[0] is auto-reset and set, events[1] manual-reset and unsignalled.
TEST_F(SimKernelTest, WaitAllNeedsEveryObjectAndTakesTheAutoResetOnes)
{
    KernelHandle events[] = {m_kernel.CreateEventW(false, true), m_kernel.CreateEventW(true, false)};
    // The timed-out wait-all leaves events[0] set: the next wait-all can only succeed because it
    // was not consumed here.
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(2, events, true, 10), kWaitTimeout);
    m_kernel.SetEvent(events[1]);
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(2, events, true, 10), kWaitObject0);
    // A successful wait-all consumes the auto-reset event but leaves the manual-reset one
    // signalled.
    EXPECT_EQ(m_kernel.WaitForSingleObject(events[0], 0), kWaitTimeout);
    EXPECT_EQ(m_kernel.WaitForSingleObject(events[1], 0), kWaitObject0);
    // Passing the same handle twice to a wait-all is rejected as an invalid parameter.
    KernelHandle twice[] = {events[1], events[1]};
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(2, twice, true, 0), kWaitFailed);
    EXPECT_EQ(m_kernel.GetLastError(), kErrorInvalidParameter);
    for (KernelHandle event : events)
    {
        m_kernel.CloseHandle(event);
    }
}

// 65 events exist so that the count-65 call reads a valid array; the failure must come from the
// count alone.
TEST_F(SimKernelTest, WaitsTakeOneToSixtyFourHandles)
{
    std::vector<KernelHandle> events;
    for (int i = 0; i < 65; ++i)
    {
        events.push_back(m_kernel.CreateEventW(true, false));
    }
    // Index 63 is the last slot a 64-handle wait may use.
    m_kernel.SetEvent(events[63]);
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(64, events.data(), false, 0), kWaitObject0 + 63);
    for (uint32_t count : {0u, 65u})
    {
        SCOPED_TRACE(count);
        // Clearing the last error first proves the following call set kErrorInvalidParameter
        // itself.
        m_kernel.SetLastError(0);
        EXPECT_EQ(m_kernel.WaitForMultipleObjects(count, events.data(), false, 0), kWaitFailed);
        EXPECT_EQ(m_kernel.GetLastError(), kErrorInvalidParameter);
    }
    for (KernelHandle event : events)
    {
        m_kernel.CloseHandle(event);
    }
}

TEST_F(SimKernelTest, CallsOnBadHandlesFailWithInvalidHandle)
{
    KernelHandle live = m_kernel.CreateEventW(true, true);
    KernelHandle closed = m_kernel.CreateEventW(true, true);
    m_kernel.CloseHandle(closed);
    // A finished thread's handle, used after the loop to show a valid handle of the wrong kind.
    KernelHandle thread = Start([] {});
    struct BadHandle
    {
        const char* name;
        KernelHandle handle;
    };
    // Four ways a handle can be bad: null, the invalid-handle value, a closed handle, and a value
    // CreateEventW never answered.
    const BadHandle handles[] = {{"null", nullptr},
                                 {"invalid handle value", kInvalidHandleValue},
                                 {"closed", closed},
                                 {"never handed out", reinterpret_cast<KernelHandle>(uintptr_t{0x1234})}};
    struct Call
    {
        const char* name;
        std::function<bool(KernelHandle)> failed;
    };
    const Call calls[] = {
        {"SetEvent", [&](KernelHandle h) { return !m_kernel.SetEvent(h); }},
        {"ResetEvent", [&](KernelHandle h) { return !m_kernel.ResetEvent(h); }},
        {"CloseHandle", [&](KernelHandle h) { return !m_kernel.CloseHandle(h); }},
        {"WaitForSingleObject",
         [&](KernelHandle h) { return m_kernel.WaitForSingleObject(h, 0) == kWaitFailed; }},
        {"WaitForMultipleObjects",
         [&](KernelHandle h)
         {
             KernelHandle both[] = {live, h}; // a signalled valid handle first does not hide the bad one
             return m_kernel.WaitForMultipleObjects(2, both, false, 0) == kWaitFailed;
         }},
    };
    // Every call is tried on every bad handle, 20 pairs, and each must fail and leave
    // kErrorInvalidHandle.
    for (const Call& call : calls)
    {
        for (const BadHandle& bad : handles)
        {
            SCOPED_TRACE(std::string(call.name) + " on " + bad.name);
            // Reset so a stale kErrorInvalidHandle from the previous pair cannot pass the check.
            m_kernel.SetLastError(0);
            EXPECT_TRUE(call.failed(bad.handle));
            EXPECT_EQ(m_kernel.GetLastError(), kErrorInvalidHandle);
        }
    }
    // A thread is no event.
    EXPECT_FALSE(m_kernel.SetEvent(thread));
    EXPECT_EQ(m_kernel.GetLastError(), kErrorInvalidHandle);
    // The same thread handle is still waitable, and it answers once the thread has ended.
    EXPECT_EQ(m_kernel.WaitForSingleObject(thread, kInfinite), kWaitObject0);
    m_kernel.CloseHandle(thread);
    m_kernel.CloseHandle(live);
}

TEST_F(SimKernelTest, AutoResetEventReleasesOneWaiterPerSet)
{
    // Runs the test thread inside the scheduler as a thread of process 1 while the scope lives.
    CSimThreadScope scope(m_scheduler, 1, "test");
    KernelHandle event = m_kernel.CreateEventW(false, false);
    std::vector<int> released;
    KernelHandle threads[] = {Start(
                                  [&]
                                  {
                                      m_kernel.WaitForSingleObject(event, kInfinite);
                                      released.push_back(1);
                                  }),
                              Start(
                                  [&]
                                  {
                                      m_kernel.WaitForSingleObject(event, kInfinite);
                                      released.push_back(2);
                                  })};
    // Both started threads must reach their infinite waits before the first SetEvent for the check
    // below to mean one release per set.
    m_kernel.Sleep(0);
    m_kernel.SetEvent(event);
    m_kernel.Sleep(0);
    // Only thread 1, the one started first, was released; thread 2 still waits.
    EXPECT_EQ(released, std::vector<int>{1});
    m_kernel.SetEvent(event);
    // The second set releases thread 2, and the wait-all on both thread handles returns once each
    // thread has ended.
    EXPECT_EQ(m_kernel.WaitForMultipleObjects(2, threads, true, kInfinite), kWaitObject0);
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
    // Each set went to a waiter, so none is left on the event.
    EXPECT_EQ(m_kernel.WaitForSingleObject(event, 0), kWaitTimeout);
    for (KernelHandle handle : threads)
    {
        m_kernel.CloseHandle(handle);
    }
    m_kernel.CloseHandle(event);
}

TEST_F(SimKernelTest, AThreadHandleIsSignalledWhenTheThreadEnds)
{
    // Threads started inside this scope report process 7, which the checks below read.
    CSimThreadScope scope(m_scheduler, 7, "test");
    uint32_t process = 0;
    uint32_t seenThread = 0;
    uint32_t threadId = 0;
    KernelHandle thread = Start(
        [&]
        {
            m_kernel.Sleep(100);
            process = m_scheduler.CurrentProcessId();
            seenThread = m_scheduler.CurrentThreadId();
        },
        &threadId);
    ASSERT_NE(thread, nullptr);
    // The thread sleeps 100 ms, so a 99 ms wait times out first.
    EXPECT_EQ(m_kernel.WaitForSingleObject(thread, 99), kWaitTimeout);
    EXPECT_EQ(m_kernel.WaitForSingleObject(thread, kInfinite), kWaitObject0);
    // The infinite wait ends exactly when the thread's 100 ms sleep ends.
    EXPECT_EQ(m_scheduler.NowMs(), 100);
    EXPECT_EQ(process, 7u);
    EXPECT_NE(threadId, 0u);
    // The id CreateThread wrote out matches the id the thread sees as its own.
    EXPECT_EQ(seenThread, threadId);
    // Still signalled; the handle goes once.
    EXPECT_EQ(m_kernel.WaitForSingleObject(thread, 0), kWaitObject0);
    EXPECT_TRUE(m_kernel.CloseHandle(thread));
    // A second close of the same handle fails and sets kErrorInvalidHandle.
    EXPECT_FALSE(m_kernel.CloseHandle(thread));
    EXPECT_EQ(m_kernel.GetLastError(), kErrorInvalidHandle);
}

TEST_F(SimKernelTest, ClosingAThreadHandleLetsTheThreadRunOn)
{
    CSimThreadScope scope(m_scheduler, 1, "test");
    KernelHandle done = m_kernel.CreateEventW(true, false);
    KernelHandle thread = Start(
        [&]
        {
            m_kernel.Sleep(50);
            m_kernel.SetEvent(done);
        });
    // Closing the handle does not stop the thread, though it may no longer be waited on.
    EXPECT_TRUE(m_kernel.CloseHandle(thread));
    EXPECT_EQ(m_kernel.WaitForSingleObject(thread, 0), kWaitFailed);
    // The thread still sets the event after its 50 ms sleep, which the clock confirms.
    EXPECT_EQ(m_kernel.WaitForSingleObject(done, kInfinite), kWaitObject0);
    EXPECT_EQ(m_scheduler.NowMs(), 50);
    m_kernel.CloseHandle(done);
}

TEST_F(SimKernelTest, ACriticalSectionIsRecursiveAndBlocksOtherThreads)
{
    CSimThreadScope scope(m_scheduler, 1, "test");
    // A section must be initialized before entering, and DeleteCriticalSection clears its
    // implementation pointer.
    CriticalSection section;
    m_kernel.InitializeCriticalSection(&section);
    std::vector<std::string> trace;
    auto note = [&](const std::string& what)
    { trace.push_back(what + "@" + std::to_string(m_scheduler.NowMs())); };

    // Entered twice by the test thread, the section needs two leaves before another thread can own
    // it.
    m_kernel.EnterCriticalSection(&section);
    m_kernel.EnterCriticalSection(&section);
    KernelHandle other = Start(
        [&]
        {
            note("other enters");
            m_kernel.EnterCriticalSection(&section);
            note("other owns");
            m_kernel.EnterCriticalSection(&section);
            m_kernel.Sleep(5);
            m_kernel.LeaveCriticalSection(&section);
            m_kernel.LeaveCriticalSection(&section);
        });
    // At 0 ms the other thread notes "other enters" and blocks; at 10 ms the test leaves once,
    // still holding the second entry.
    m_kernel.Sleep(10);
    m_kernel.LeaveCriticalSection(&section);
    m_kernel.Sleep(10); // still held once: the other thread waits on
    note("test leaves");
    // The last leave at 20 ms frees the section; the other thread owns it at 20, sleeps 5 ms
    // holding both of its entries, and releases at 25.
    m_kernel.LeaveCriticalSection(&section);
    m_kernel.EnterCriticalSection(&section); // the other thread took it first
    note("test owns again");
    m_kernel.LeaveCriticalSection(&section);
    EXPECT_EQ(m_kernel.WaitForSingleObject(other, kInfinite), kWaitObject0);
    m_kernel.DeleteCriticalSection(&section);
    EXPECT_EQ(section.m_pImpl, nullptr);

    // Each entry is the note followed by the clock in milliseconds when it was written.
    std::vector<std::string> expected = {"other enters@0", "test leaves@20", "other owns@20",
                                         "test owns again@25"};
    EXPECT_EQ(trace, expected);
    m_kernel.CloseHandle(other);
}

// Increment and decrement answer the value after the change; compare-exchange answers the value it
// found.
TEST_F(SimKernelTest, InterlockedCountsAnswerTheNewValue)
{
    volatile int32_t count = 41;
    EXPECT_EQ(m_kernel.InterlockedIncrement(&count), 42);
    EXPECT_EQ(m_kernel.InterlockedDecrement(&count), 41);
    EXPECT_EQ(m_kernel.InterlockedDecrement(&count), 40);
    EXPECT_EQ(count, 40);
    // Compare-exchange answers what it found and stores only on a match.
    EXPECT_EQ(m_kernel.InterlockedCompareExchange(&count, 7, 39), 40);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(m_kernel.InterlockedCompareExchange(&count, 7, 40), 40);
    EXPECT_EQ(count, 7);
}

TEST_F(SimKernelTest, DebugOutputIsRecordedInOrderWithTheClock)
{
    CSimThreadScope scope(m_scheduler, 3, "test");
    // Recorded at 0 ms from the test thread, before the other thread exists.
    m_kernel.OutputDebugStringW(L"first");
    KernelHandle thread = Start(
        [&]
        {
            // Wakes at 20 ms, after the test thread's output at 10 ms.
            m_kernel.Sleep(20);
            m_kernel.OutputDebugStringW(L"third");
        });
    m_kernel.Sleep(10);
    m_kernel.OutputDebugStringW(L"second");
    m_kernel.WaitForSingleObject(thread, kInfinite);

    // Records come back in the order they were made, each with its text, clock time, process id
    // and thread id.
    std::vector<DebugOutputRecord> output = m_kernel.DebugOutput();
    ASSERT_EQ(output.size(), 3u);
    EXPECT_EQ(output[0].text, L"first");
    EXPECT_EQ(output[0].timeMs, 0);
    EXPECT_EQ(output[1].text, L"second");
    EXPECT_EQ(output[1].timeMs, 10);
    EXPECT_EQ(output[2].text, L"third");
    EXPECT_EQ(output[2].timeMs, 20);
    EXPECT_EQ(output[2].processId, 3u);
    // The third record came from the started thread, so its thread id differs from the test
    // thread's.
    EXPECT_NE(output[2].threadId, output[0].threadId);
    m_kernel.CloseHandle(thread);
}

TEST_F(SimKernelTest, AWaitableObjectOfAnotherPartIsWaitedLikeAnEvent)
{
    CSimThreadScope scope(m_scheduler, 1, "test");
    bool bExited = false;
    KernelHandle process;
    {
        // CreateWaitableObject takes the held scheduler lock; the handle is signalled when the
        // predicate answers true.
        auto lock = m_scheduler.Lock();
        process = m_kernel.CreateWaitableObject(
            lock, [&] { return bExited; }, "process 5");
    }
    KernelHandle killer = Start(
        [&]
        {
            m_kernel.Sleep(30);
            // The flag flips under the scheduler lock and Changed is called under that same lock,
            // at 30 ms on the virtual clock.
            auto lock = m_scheduler.Lock();
            bExited = true;
            m_scheduler.Changed(lock);
        });
    // The wait ends at 30 ms, when the killer flips the flag and calls Changed.
    EXPECT_EQ(m_kernel.WaitForSingleObject(process, kInfinite), kWaitObject0);
    EXPECT_EQ(m_scheduler.NowMs(), 30);
    m_kernel.WaitForSingleObject(killer, kInfinite);
    m_kernel.CloseHandle(killer);
    m_kernel.CloseHandle(process);
}

// One operation tried through the fault layer, named as the layer counts it.
struct FaultCase
{
    const wchar_t* operation;
    // Makes the call once; answers whether it failed the way Windows fails.
    std::function<bool(IKernel&, KernelHandle event)> failed;
};

TEST_F(SimKernelTest, EveryFailingCallFailsAsWindowsDoesWhenAFaultFires)
{
    // The error every rule injects, which each failing call must leave as the last error.
    constexpr Win32Error kCode = kErrorNotEnoughMemory;
    uint32_t threadsRun = 0;
    std::function<void()> countRun = [&] { ++threadsRun; };
    const FaultCase cases[] = {
        {L"CreateEventW", [](IKernel& k, KernelHandle) { return k.CreateEventW(true, false) == nullptr; }},
        {L"SetEvent", [](IKernel& k, KernelHandle e) { return !k.SetEvent(e); }},
        {L"ResetEvent", [](IKernel& k, KernelHandle e) { return !k.ResetEvent(e); }},
        {L"CloseHandle", [](IKernel& k, KernelHandle e) { return !k.CloseHandle(e); }},
        {L"WaitForSingleObject",
         [](IKernel& k, KernelHandle e) { return k.WaitForSingleObject(e, 0) == kWaitFailed; }},
        {L"WaitForMultipleObjects",
         [](IKernel& k, KernelHandle e) { return k.WaitForMultipleObjects(1, &e, false, 0) == kWaitFailed; }},
        {L"CreateThread",
         [&](IKernel& k, KernelHandle)
         {
             // A failing CreateThread must not write the id out, so 77 has to survive.
             uint32_t id = 77;
             return k.CreateThread(RunCallable, &countRun, &id) == nullptr && id == 77;
         }},
    };
    for (const FaultCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.operation, c.operation + wcslen(c.operation)));
        // A fresh manual-reset, signalled event for each case, so one case's effects never reach
        // the next.
        KernelHandle event = m_kernel.CreateEventW(true, true);
        size_t handlesBefore = m_kernel.OpenHandleCount();
        // Calls are counted per operation name, so the count is read before this case adds its
        // two.
        uint64_t callsBefore = m_faults.Calls(c.operation);
        // The rule fails only the first call of this operation after it is added.
        int rule = m_faults.FailNth(c.operation, 1, kCode);
        // The failing call goes through m_faulty but the last error is read from m_kernel, so the
        // fault layer must store kCode in the kernel's own state.
        m_kernel.SetLastError(0);
        EXPECT_TRUE(c.failed(m_faulty, event));
        EXPECT_EQ(m_kernel.GetLastError(), kCode);
        // A failing call leaves no handle behind.
        EXPECT_EQ(m_kernel.OpenHandleCount(), handlesBefore);
        // The rule fired once; the same call works now, and the event was left as it was.
        EXPECT_FALSE(c.failed(m_faulty, event));
        EXPECT_EQ(m_faults.Calls(c.operation), callsBefore + 2);
        m_faults.Remove(rule);
        m_kernel.CloseHandle(event);
    }
    // Only the second CreateThread made a thread; let it run.
    m_kernel.Sleep(0);
    EXPECT_EQ(threadsRun, 1u);
    // One rule fired in each of the seven cases.
    EXPECT_EQ(m_faults.Fired(), 7u);
}

TEST_F(SimKernelTest, AnUnhandledProcessorFaultInAThreadFreezesItsProcess)
{
    CSimThreadScope scope(m_scheduler, 1, "test");
    KernelHandle event = m_kernel.CreateEventW(true, false);
    // The rule makes SetEvent raise an access violation instead of answering with an error code.
    m_faults.Add(FaultRule{L"SetEvent", L"", 1, 1, kAccessViolationCode, true});
    std::vector<std::string> trace;
    // A thread of process 4 faults in SetEvent; a thread of process 5 goes on.
    uint32_t crasher = m_scheduler.Spawn(4, "crasher",
                                         [&]
                                         {
                                             trace.push_back("crasher starts");
                                             m_faulty.SetEvent(event);
                                             trace.push_back("crasher goes on");
                                         });
    uint32_t survivor = m_scheduler.Spawn(5, "survivor",
                                          [&]
                                          {
                                              m_kernel.Sleep(10);
                                              trace.push_back("survivor goes on");
                                          });
    // 20 ms gives the survivor time to finish at 10 ms; the crasher stopped inside SetEvent and
    // never wrote its second note.
    m_kernel.Sleep(20);
    EXPECT_EQ(trace, (std::vector<std::string>{"crasher starts", "survivor goes on"}));
    // Process and thread state is read with the scheduler lock held.
    auto lock = m_scheduler.Lock();
    EXPECT_TRUE(m_scheduler.IsProcessFrozen(4));
    // The crasher's thread is frozen, not ended, and the survivor's process goes on.
    EXPECT_FALSE(m_scheduler.IsThreadEnded(crasher));
    EXPECT_TRUE(m_scheduler.IsThreadEnded(survivor));
    lock.unlock();
    // The event was never set: the faulting call did nothing.
    EXPECT_EQ(m_kernel.WaitForSingleObject(event, 0), kWaitTimeout);
    m_kernel.CloseHandle(event);
}

TEST_F(SimKernelTest, CallsThatCannotFailOnWindowsNeverAskTheInjector)
{
    // A rule matching every operation name, so any call that consulted the injector would fail and
    // be counted.
    m_faults.FailAlways(L"*", kErrorGenFailure);
    uint64_t before = m_faults.Calls(L"*");
    volatile int32_t count = 0;
    CriticalSection section;
    m_faulty.SetLastError(5);
    EXPECT_EQ(m_faulty.GetLastError(), 5u);
    m_faulty.Sleep(10);
    m_faulty.Sleep(0);
    EXPECT_EQ(m_faulty.InterlockedIncrement(&count), 1);
    EXPECT_EQ(m_faulty.InterlockedDecrement(&count), 0);
    m_faulty.InitializeCriticalSection(&section);
    m_faulty.EnterCriticalSection(&section);
    m_faulty.LeaveCriticalSection(&section);
    m_faulty.DeleteCriticalSection(&section);
    m_faulty.OutputDebugStringW(L"text");
    // Answers the scheduler's default epoch, as no start time was set.
    EXPECT_EQ(m_faulty.GetCalendarSeconds(), CSimScheduler::kDefaultEpochSeconds);
    EXPECT_EQ(m_faults.Calls(L"*"), before);
    EXPECT_EQ(m_faulty.GetLastError(), 5u);
    // Only the 10 ms sleep moved the clock; Sleep(0) adds nothing.
    EXPECT_EQ(m_scheduler.NowMs(), 10);
}

using SimKernelDeathTest = SimKernelTest;

TEST_F(SimKernelDeathTest, LeavingASectionOneDoesNotOwnStopsTheProgram)
{
    // The threadsafe style runs the statement in a new process started from the test binary, which
    // gtest advises when threads may exist in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CriticalSection section;
    m_kernel.InitializeCriticalSection(&section);
    // Leaving a section that was never entered ends the process with this message.
    EXPECT_DEATH(m_kernel.LeaveCriticalSection(&section), "not owned by the calling thread");
    m_kernel.DeleteCriticalSection(&section);
}

class SimKernelFreeTest : public SimKernelTest
{
  protected:
    // Free mode lets real threads run the same kernel calls concurrently.
    SimKernelFreeTest() : SimKernelTest(SimMode::Free) {}
};

// Real threads race through the kernel: counts, a recursive section guarding plain data, and a ping-pong of
// auto-reset events that must hand over exactly one turn per SetEvent.
TEST_F(SimKernelFreeTest, RealThreadsRacingKeepEveryCountExact)
{
    // Four threads each add 2000, so both counts must end at 8000.
    constexpr int kThreads = 4;
    constexpr int kIterations = 2000;
    constexpr int kTurns = 500;
    constexpr uint32_t kGuardMs = 60000; // only against a hang; never reached when the kernel is right
    volatile int32_t atomicCount = 0;
    // A plain int that only the section guards; any lost update under contention makes it fall
    // short of 8000.
    int guardedCount = 0;
    CriticalSection section;
    m_kernel.InitializeCriticalSection(&section);

    std::vector<KernelHandle> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.push_back(Start(
            [&]
            {
                for (int i = 0; i < kIterations; ++i)
                {
                    m_kernel.InterlockedIncrement(&atomicCount);
                    m_kernel.EnterCriticalSection(&section);
                    // Entered twice and left twice, to check recursion while other threads contend
                    // for the same section.
                    m_kernel.EnterCriticalSection(&section);
                    ++guardedCount;
                    m_kernel.LeaveCriticalSection(&section);
                    m_kernel.LeaveCriticalSection(&section);
                }
            }));
    }

    // Auto-reset, so each SetEvent lets exactly one wait through.
    KernelHandle ping = m_kernel.CreateEventW(false, false);
    KernelHandle pong = m_kernel.CreateEventW(false, false);
    int pings = 0;
    int pongs = 0;
    bool bOrderKept = true;
    threads.push_back(Start(
        [&]
        {
            for (int i = 0; i < kTurns; ++i)
            {
                if (m_kernel.WaitForSingleObject(ping, kGuardMs) != kWaitObject0)
                {
                    bOrderKept = false;
                    return;
                }
                ++pongs;
                // The pinger raises pings before setting ping and cannot raise it again until pong
                // is set, so pongs equals pings on each turn unless a set released two waits or a
                // wait returned without a set.
                bOrderKept = bOrderKept && pongs == pings;
                m_kernel.SetEvent(pong);
            }
        }));
    threads.push_back(Start(
        [&]
        {
            for (int i = 0; i < kTurns; ++i)
            {
                ++pings;
                m_kernel.SetEvent(ping);
                if (m_kernel.WaitForSingleObject(pong, kGuardMs) != kWaitObject0)
                {
                    bOrderKept = false;
                    return;
                }
            }
        }));

    // Four counting threads and two ping-pong threads, well inside the 64-handle limit; ASSERT, so
    // the counts are never read while a thread may still be writing them.
    ASSERT_EQ(m_kernel.WaitForMultipleObjects(static_cast<uint32_t>(threads.size()), threads.data(), true,
                                              kGuardMs),
              kWaitObject0);
    EXPECT_EQ(atomicCount, kThreads * kIterations);
    EXPECT_EQ(guardedCount, kThreads * kIterations);
    EXPECT_TRUE(bOrderKept);
    EXPECT_EQ(pings, kTurns);
    EXPECT_EQ(pongs, kTurns);
    for (KernelHandle handle : threads)
    {
        m_kernel.CloseHandle(handle);
    }
    m_kernel.CloseHandle(ping);
    m_kernel.CloseHandle(pong);
    m_kernel.DeleteCriticalSection(&section);
}

} // namespace
} // namespace kdx::sim
