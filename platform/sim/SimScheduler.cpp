/*
 * Runs simulated threads of simulated processes on real OS threads, in one of three modes. In
 * Virtual and Scaled mode a single token lets one simulated thread run at a time: a thread that
 * blocks, yields or ends passes it through Dispatch to the front of the run queue, and each thread
 * waits for it on its own condition variable. Registered process globals are swapped whenever the
 * token passes to another process. Virtual mode jumps the clock to the earliest deadline when
 * nothing can run, Scaled mode scales real time and has a timer thread wake deadlines, and Free
 * mode lets threads run at once on one shared condition variable. All of it lives in one State
 * under one mutex, which callers must hold for BlockUntil, Changed and Spawn.
 */
#include "platform/sim/SimScheduler.h"

#include "platform/sim/SimStructuredException.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <vector>

namespace kdx::sim
{

namespace
{

using Clock = std::chrono::steady_clock;

// Reports misuse or a deadlock on stderr and aborts the whole program; it never returns.
[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kdx sim: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

// Runnable threads sit in the run queue waiting for the token, Running marks the holder (or any
// started thread in Free mode), Blocked threads wait on m_pReady or are frozen, and Ended ones
// wait for Reap.
enum class ThreadState
{
    Runnable,
    Running,
    Blocked,
    Ended,
};

struct SimThread
{
    uint32_t m_id = 0;
    uint32_t m_pid = 0;
    std::string m_name;
    bool m_bOutside = false; // an attached OS thread rather than a spawned one
    ThreadState m_state = ThreadState::Runnable;
    // Set for every thread of a frozen process, or by StopOtherThreads; such threads are left out
    // of wakes, deadlines and the run queue, so they never get the token again.
    bool m_bFrozen = false;
    // While blocked: what it waits for.
    const std::function<bool()>* m_pReady = nullptr;
    std::optional<int64_t> m_deadline;
    std::string m_what;
    // What BlockHolding returns: true when MakeReadyRunnable woke the thread, or the predicate's
    // value at the moment its deadline woke it.
    bool m_bResult = false;
    std::condition_variable m_cv; // the thread waits here for the token
    // Only spawned threads have one; Reap joins it, or the destructor detaches it.
    std::thread m_os;
    std::function<void()> m_body;
};

struct CurrentThread
{
    CSimScheduler::State* m_pState = nullptr;
    SimThread* m_pThread = nullptr;
};

// Lets each OS thread find its own simulated thread; the state pointer is kept too, so that a
// thread of one scheduler is not taken as current by another.
thread_local CurrentThread t_current;

} // namespace

struct CSimScheduler::State
{
    State(SimMode mode, double speed) : m_mode(mode), m_speed(speed), m_realStart(Clock::now()) {}

    const SimMode m_mode;
    const double m_speed;
    const Clock::time_point m_realStart;
    std::atomic<int64_t> m_nowMs{0}; // Virtual mode
    // Base of CalendarSeconds, which adds whole seconds of simulated time to it.
    std::atomic<int64_t> m_epochSeconds{kDefaultEpochSeconds};

    std::mutex m_mutex;
    std::map<uint32_t, std::unique_ptr<SimThread>> m_threads; // by id: the order ties are broken in
    std::deque<SimThread*> m_runQueue;
    SimThread* m_pRunning = nullptr; // the token holder
    uint32_t m_nextId = 1;
    // Processes frozen so far; AddThread starts new threads of these frozen, and Attach refuses
    // them.
    std::set<uint32_t> m_frozen;
    // Set by the destructor; from then on Dispatch gives the token to no one.
    bool m_bClosing = false;
    std::condition_variable m_freeCv;  // Free mode waiters
    std::condition_variable m_timerCv; // the Scaled mode timer, and the destructor waiting for the token

    struct Global
    {
        void* variable;
        size_t size;
    };
    std::vector<Global> m_globals;
    // Each process's own copies of the registered globals, saved whenever the token leaves it.
    std::map<uint32_t, std::vector<std::vector<unsigned char>>> m_savedGlobals;
    // The process whose values the registered variables hold right now.
    uint32_t m_globalsPid = kOutsideProcess;
    // Counts, per process, how often a thread came back from a wait in BlockHolding.
    std::map<uint32_t, uint64_t> m_wakeups; // by process

    bool TokenMode() const { return m_mode != SimMode::Free; }

    int64_t NowMs() const
    {
        if (m_mode == SimMode::Virtual)
        {
            return m_nowMs.load();
        }
        auto real = std::chrono::duration<double, std::milli>(Clock::now() - m_realStart).count();
        // For example, Scaled mode at speed 2.0 after 1500 real ms gives 3000; Free mode uses real
        // time as it is.
        return static_cast<int64_t>(m_mode == SimMode::Scaled ? real * m_speed : real);
    }

    Clock::time_point RealTimeOf(int64_t simMs) const
    {
        double speed = m_mode == SimMode::Scaled ? m_speed : 1.0;
        // Inverse of NowMs: at speed 4, simMs 1000 becomes 250 ms of real time after the start.
        double ns = static_cast<double>(simMs) * 1e6 / speed;
        // Round up so that NowMs() has reached the deadline when the wait ends.
        return m_realStart + std::chrono::nanoseconds(static_cast<int64_t>(ns) + 1);
    }

    SimThread* Current() const { return t_current.m_pState == this ? t_current.m_pThread : nullptr; }

    // Only unfrozen blocked threads with a deadline count; empty when there are none.
    std::optional<int64_t> EarliestDeadline() const
    {
        std::optional<int64_t> earliest;
        for (const auto& [id, thread] : m_threads)
        {
            if (thread->m_state == ThreadState::Blocked && !thread->m_bFrozen && thread->m_deadline &&
                (!earliest || *thread->m_deadline < *earliest))
            {
                earliest = thread->m_deadline;
            }
        }
        return earliest;
    }

    // Wakes the blocked threads whose deadline has come, by deadline and then id.
    void WakeExpired(int64_t now)
    {
        std::vector<SimThread*> expired;
        for (const auto& [id, thread] : m_threads)
        {
            if (thread->m_state == ThreadState::Blocked && !thread->m_bFrozen && thread->m_deadline &&
                *thread->m_deadline <= now)
            {
                expired.push_back(thread.get());
            }
        }
        // The stable sort keeps the id order of m_threads among equal deadlines, so ties wake
        // lowest id first.
        std::stable_sort(expired.begin(), expired.end(),
                         [](const SimThread* a, const SimThread* b)
                         { return *a->m_deadline < *b->m_deadline; });
        for (SimThread* thread : expired)
        {
            // The predicate is checked once more, so a condition that came true by the deadline is
            // reported as true rather than as a timeout.
            thread->m_bResult = (*thread->m_pReady)();
            thread->m_state = ThreadState::Runnable;
            m_runQueue.push_back(thread);
        }
    }

    // Called after shared state changed: every unfrozen blocked thread whose predicate now holds
    // joins the run queue in id order.
    void MakeReadyRunnable()
    {
        for (const auto& [id, thread] : m_threads)
        {
            if (thread->m_state == ThreadState::Blocked && !thread->m_bFrozen &&
                thread->m_pReady != nullptr && (*thread->m_pReady)())
            {
                thread->m_bResult = true;
                thread->m_state = ThreadState::Runnable;
                m_runQueue.push_back(thread.get());
            }
        }
    }

    // Saves the variables' present content under m_globalsPid, then loads pid's saved copy; a
    // process that has none yet (for example one running for the first time) gets all of them
    // zeroed.
    void SwapGlobals(uint32_t pid)
    {
        if (!m_globals.empty())
        {
            std::vector<std::vector<unsigned char>>& saved = m_savedGlobals[m_globalsPid];
            saved.resize(m_globals.size());
            for (size_t i = 0; i < m_globals.size(); ++i)
            {
                const auto* bytes = static_cast<const unsigned char*>(m_globals[i].variable);
                saved[i].assign(bytes, bytes + m_globals[i].size);
            }
            auto loaded = m_savedGlobals.find(pid);
            for (size_t i = 0; i < m_globals.size(); ++i)
            {
                // A global registered after pid's copy was saved has no saved slot there and is
                // zeroed.
                bool bHas = loaded != m_savedGlobals.end() && i < loaded->second.size();
                if (bHas)
                {
                    std::memcpy(m_globals[i].variable, loaded->second[i].data(), m_globals[i].size);
                }
                else
                {
                    std::memset(m_globals[i].variable, 0, m_globals[i].size);
                }
            }
        }
        m_globalsPid = pid;
    }

    void SwitchTo(SimThread& thread)
    {
        if (thread.m_pid != m_globalsPid)
        {
            // Swapping happens before the notify, so the woken thread already sees its own
            // process's globals.
            SwapGlobals(thread.m_pid);
        }
        thread.m_state = ThreadState::Running;
        m_pRunning = &thread;
        // Wakes only this thread; WaitForToken checks m_pRunning, so no other waiter proceeds.
        thread.m_cv.notify_one();
    }

    bool AnyOutsideThread() const
    {
        return std::any_of(m_threads.begin(), m_threads.end(),
                           [](const auto& entry) { return entry.second->m_bOutside; });
    }

    // Hands the free token to the next runnable thread; moves the clock in Virtual mode when none can run.
    void Dispatch()
    {
        if (m_bClosing)
        {
            m_timerCv.notify_all();
            return;
        }
        for (;;)
        {
            // In Scaled mode deadlines pass in real time, so expired waiters join the queue before
            // one is chosen.
            if (m_mode == SimMode::Scaled)
            {
                WakeExpired(NowMs());
            }
            if (!m_runQueue.empty())
            {
                SimThread* next = m_runQueue.front();
                m_runQueue.pop_front();
                SwitchTo(*next);
                return;
            }
            std::optional<int64_t> earliest = EarliestDeadline();
            // Nothing can run, so virtual time jumps ahead: with the clock at 100 and deadlines at
            // 200 and 500, it becomes 200, that waiter wakes, and the loop dispatches it.
            if (earliest && m_mode == SimMode::Virtual)
            {
                m_nowMs.store(*earliest);
                WakeExpired(*earliest);
                continue;
            }
            // Scaled mode: the timer thread sleeps until that deadline in real time.
            if (earliest)
            {
                m_timerCv.notify_all();
                return;
            }
            // Nothing runnable and no deadline: only an attached outside thread stuck in a wait
            // makes this a deadlock; otherwise the world just idles with no holder.
            bool bOutsideStuck = std::any_of(m_threads.begin(), m_threads.end(),
                                             [](const auto& entry)
                                             {
                                                 return entry.second->m_bOutside &&
                                                        entry.second->m_state == ThreadState::Blocked &&
                                                        !entry.second->m_bFrozen;
                                             });
            if (bOutsideStuck)
            {
                ReportDeadlock();
            }
            // Leaves m_pRunning empty; Attach, Spawn, Changed or the timer start the world again.
            return;
        }
    }

    // Starts the world again in Scaled mode, where it runs on its own.
    void KickIfFree()
    {
        // Virtual mode is never started here: its threads run only while an outside thread gives
        // up the token.
        if (m_mode == SimMode::Scaled && m_pRunning == nullptr && !m_runQueue.empty())
        {
            Dispatch();
        }
    }

    [[noreturn]] void ReportDeadlock() const
    {
        std::string text = "deadlock at " + std::to_string(NowMs()) +
                           " ms: every live simulated thread waits without a deadline\n";
        for (const auto& [id, thread] : m_threads)
        {
            text += "  thread " + std::to_string(id) + " \"" + thread->m_name + "\" (process " +
                    std::to_string(thread->m_pid) + "): ";
            if (thread->m_bFrozen)
            {
                text += "frozen";
            }
            else if (thread->m_state == ThreadState::Blocked)
            {
                text += "waits for " + thread->m_what;
            }
            else
            {
                text += "ended";
            }
            text += "\n";
        }
        Fail(text);
    }

    // Parks the thread for good: it passes on the token if it held it, then waits on its own
    // condition variable forever, which no SwitchTo wakes since it never rejoins the queue; the
    // wait releases the lock for the others.
    [[noreturn]] void FreezeSelf(std::unique_lock<std::mutex>& lock, SimThread& thread)
    {
        thread.m_bFrozen = true;
        thread.m_state = ThreadState::Blocked;
        thread.m_what = "nothing (frozen)";
        thread.m_pReady = nullptr;
        if (m_pRunning == &thread)
        {
            m_pRunning = nullptr;
            Dispatch();
        }
        for (;;)
        {
            thread.m_cv.wait(lock);
        }
    }

    // Marks each thread of pid frozen and drops them from the run queue; blocked ones simply stay
    // blocked. A caller of that process itself never returns from here.
    void Freeze(std::unique_lock<std::mutex>& lock, uint32_t pid)
    {
        m_frozen.insert(pid);
        for (auto& [id, thread] : m_threads)
        {
            if (thread->m_pid == pid)
            {
                thread->m_bFrozen = true;
            }
        }
        m_runQueue.erase(
            std::remove_if(m_runQueue.begin(), m_runQueue.end(), [](SimThread* t) { return t->m_bFrozen; }),
            m_runQueue.end());
        SimThread* me = Current();
        if (me != nullptr && me->m_bFrozen)
        {
            if (TokenMode())
            {
                FreezeSelf(lock, *me);
            }
            for (;;)
            {
                m_freeCv.wait(lock);
            }
        }
    }

    // The predicate covers spurious wakeups and returns at once when the thread already holds the
    // token.
    void WaitForToken(std::unique_lock<std::mutex>& lock, SimThread& thread)
    {
        thread.m_cv.wait(lock, [&] { return m_pRunning == &thread; });
    }

    // Ids only grow and are never reused; the thread starts Runnable but is not queued, which is
    // the caller's task.
    SimThread& AddThread(uint32_t pid, std::string name, bool bOutside)
    {
        auto thread = std::make_unique<SimThread>();
        thread->m_id = m_nextId++;
        thread->m_pid = pid;
        thread->m_name = std::move(name);
        thread->m_bOutside = bOutside;
        thread->m_bFrozen = m_frozen.count(pid) != 0;
        SimThread& result = *thread;
        m_threads.emplace(result.m_id, std::move(thread));
        return result;
    }

    // Makes the calling OS thread a simulated thread; in token modes it returns only once that
    // thread holds the token.
    void Attach(std::unique_lock<std::mutex>& lock, uint32_t pid, std::string name)
    {
        if (t_current.m_pState != nullptr)
        {
            Fail("AttachCurrentThread: the thread is already attached (\"" + t_current.m_pThread->m_name +
                 "\")");
        }
        if (m_frozen.count(pid) != 0)
        {
            Fail("AttachCurrentThread: process " + std::to_string(pid) + " is frozen");
        }
        SimThread& thread = AddThread(pid, std::move(name), true);
        t_current = {this, &thread};
        if (!TokenMode())
        {
            thread.m_state = ThreadState::Running;
            return;
        }
        m_runQueue.push_back(&thread);
        if (m_pRunning == nullptr)
        {
            Dispatch();
        }
        WaitForToken(lock, thread);
    }

    // Destroys the thread's record and, if it held the token, passes it on; in Virtual mode with
    // no outside thread left the world stops, and the notify lets a waiting destructor go on.
    void Detach(SimThread& thread)
    {
        bool bHolder = m_pRunning == &thread;
        m_threads.erase(thread.m_id);
        t_current = {};
        if (!bHolder)
        {
            return;
        }
        m_pRunning = nullptr;
        // Virtual: the world moves only while an outside thread is in it.
        if (m_mode == SimMode::Scaled || AnyOutsideThread())
        {
            Dispatch();
        }
        else
        {
            m_timerCv.notify_all();
        }
    }

    // Returns at once, keeping the token, when the predicate holds (true) or the deadline has
    // passed (false); otherwise it records the wait, gives up the token and sleeps until
    // WakeExpired or MakeReadyRunnable queues it and Dispatch hands the token back.
    bool BlockHolding(std::unique_lock<std::mutex>& lock, SimThread& me, const std::function<bool()>& ready,
                      std::optional<int64_t> deadlineMs, std::string what)
    {
        if (me.m_bFrozen)
        {
            FreezeSelf(lock, me);
        }
        if (ready())
        {
            return true;
        }
        if (deadlineMs && *deadlineMs <= NowMs())
        {
            return false;
        }
        me.m_state = ThreadState::Blocked;
        me.m_pReady = &ready;
        me.m_deadline = deadlineMs;
        me.m_what = std::move(what);
        me.m_bResult = false;
        m_pRunning = nullptr;
        Dispatch();
        WaitForToken(lock, me);
        ++m_wakeups[me.m_pid];
        me.m_pReady = nullptr;
        me.m_deadline.reset();
        me.m_what.clear();
        return me.m_bResult;
    }

    // Free mode: every change wakes all waiters with notify_all, so each rechecks its predicate
    // and deadline in a loop; a frozen caller waits forever.
    bool BlockFree(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                   std::optional<int64_t> deadlineMs)
    {
        SimThread* me = Current();
        for (;;)
        {
            if (me != nullptr && me->m_bFrozen)
            {
                for (;;)
                {
                    m_freeCv.wait(lock);
                }
            }
            if (ready())
            {
                return true;
            }
            if (deadlineMs && *deadlineMs <= NowMs())
            {
                return false;
            }
            if (deadlineMs)
            {
                m_freeCv.wait_until(lock, RealTimeOf(*deadlineMs));
            }
            else
            {
                m_freeCv.wait(lock);
            }
        }
    }

    // A frozen thread parks instead of ending. Ending may satisfy others' predicates, so Free mode
    // wakes everyone and token mode rechecks them before passing the token on.
    void EndThread(std::unique_lock<std::mutex>& lock, SimThread& thread)
    {
        if (thread.m_bFrozen)
        {
            FreezeSelf(lock, thread);
        }
        thread.m_state = ThreadState::Ended;
        if (!TokenMode())
        {
            m_freeCv.notify_all();
            return;
        }
        MakeReadyRunnable();
        if (m_pRunning == &thread)
        {
            m_pRunning = nullptr;
            Dispatch();
        }
    }

    // Joins the OS threads of ended spawned threads and forgets them. Their bodies returned under the lock we
    // hold, so each is past its last use of shared state.
    void Reap()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();)
        {
            SimThread& thread = *it->second;
            if (thread.m_state == ThreadState::Ended && !thread.m_bOutside)
            {
                if (thread.m_os.joinable())
                {
                    thread.m_os.join();
                }
                // Erasing destroys the record; outside threads are not erased here because Detach
                // removes them itself.
                it = m_threads.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
};

namespace
{

// Body of each spawned OS thread. pKeep keeps State alive even past the scheduler's destructor,
// which leaves frozen or unfinished threads detached. The body starts only once the thread holds
// the token (or at once in Free mode).
void ThreadMain(std::shared_ptr<CSimScheduler::State> pKeep, SimThread* pThread)
{
    CSimScheduler::State& state = *pKeep;
    SimThread& thread = *pThread;
    t_current = {&state, &thread};
    {
        std::unique_lock lock(state.m_mutex);
        if (thread.m_bFrozen)
        {
            state.FreezeSelf(lock, thread);
        }
        if (state.TokenMode())
        {
            state.WaitForToken(lock, thread);
        }
        else
        {
            thread.m_state = ThreadState::Running;
        }
    }
    try
    {
        thread.m_body();
    }
    catch (const CSimStructuredException& fault)
    {
        // Unhandled, a processor fault ends the whole process on Windows: here it freezes it.
        std::fprintf(stderr,
                     "kdx sim: thread \"%s\" of process %u raised exception 0x%08X; the process is frozen\n",
                     thread.m_name.c_str(), thread.m_pid, fault.code);
        std::unique_lock lock(state.m_mutex);
        // Freeze marks this thread too, so this call parks it and never returns.
        state.Freeze(lock, thread.m_pid);
    }
    catch (const std::exception& error)
    {
        Fail("thread \"" + thread.m_name + "\" ended by an exception: " + error.what());
    }
    catch (...)
    {
        Fail("thread \"" + thread.m_name + "\" ended by an exception");
    }
    // What the body owns goes while the thread still holds the token.
    thread.m_body = nullptr;
    std::unique_lock lock(state.m_mutex);
    state.EndThread(lock, thread);
    t_current = {};
}

// Scaled mode's clock: whenever no one holds the token it starts queued threads, or sleeps until
// the earliest deadline in real time and wakes those due; Dispatch and the destructor notify it to
// look again.
void TimerMain(CSimScheduler::State& state)
{
    std::unique_lock lock(state.m_mutex);
    while (!state.m_bClosing)
    {
        if (state.m_pRunning == nullptr)
        {
            state.KickIfFree();
        }
        std::optional<int64_t> earliest;
        if (state.m_pRunning == nullptr && state.m_runQueue.empty())
        {
            earliest = state.EarliestDeadline();
        }
        if (!earliest)
        {
            state.m_timerCv.wait(lock);
            continue;
        }
        state.m_timerCv.wait_until(lock, state.RealTimeOf(*earliest));
        if (!state.m_bClosing && state.m_pRunning == nullptr)
        {
            state.WakeExpired(state.NowMs());
            state.KickIfFree();
        }
    }
}

} // namespace

CSimScheduler::CSimScheduler(SimMode mode, double speed) : m_pState(std::make_shared<State>(mode, speed))
{
    if (mode == SimMode::Scaled)
    {
        // The negated test also rejects NaN.
        if (!(speed > 0))
        {
            Fail("CSimScheduler: the speed of Scaled mode must be positive");
        }
        m_timer = std::thread(TimerMain, std::ref(*m_pState));
    }
}

// Must run outside the world. It stops Dispatch, waits for the holder to finish its step, reaps
// ended threads, then freezes the rest and detaches their OS threads, which stay parked on a State
// their shared pointer keeps alive.
CSimScheduler::~CSimScheduler()
{
    State& state = *m_pState;
    std::vector<std::string> abandoned;
    {
        std::unique_lock lock(state.m_mutex);
        if (state.Current() != nullptr)
        {
            Fail("CSimScheduler destroyed by its own thread \"" + state.Current()->m_name +
                 "\"; end its CSimThreadScope first");
        }
        state.m_bClosing = true;
        state.m_timerCv.notify_all();
        if (state.TokenMode())
        {
            // A thread running alongside an unattached caller finishes its step first.
            state.m_timerCv.wait(lock, [&] { return state.m_pRunning == nullptr; });
        }
        state.Reap();
        for (auto& [id, thread] : state.m_threads)
        {
            if (!thread->m_bFrozen)
            {
                abandoned.push_back(thread->m_name);
                thread->m_bFrozen = true;
            }
            if (thread->m_os.joinable())
            {
                thread->m_os.detach();
            }
        }
    }
    if (m_timer.joinable())
    {
        m_timer.join();
    }
    if (!abandoned.empty())
    {
        std::string text = "scheduler destroyed with live threads, abandoned:";
        for (const std::string& name : abandoned)
        {
            text += " \"" + name + "\"";
        }
        std::fprintf(stderr, "kdx sim: %s\n", text.c_str());
    }
}

SimMode CSimScheduler::Mode() const
{
    return m_pState->m_mode;
}

int64_t CSimScheduler::NowMs() const
{
    return m_pState->NowMs();
}

int64_t CSimScheduler::CalendarSeconds() const
{
    // For example, at NowMs 2500 this is the epoch plus 2.
    return m_pState->m_epochSeconds.load() + NowMs() / 1000;
}

void CSimScheduler::SetEpochSeconds(int64_t seconds)
{
    m_pState->m_epochSeconds.store(seconds);
}

std::unique_lock<std::mutex> CSimScheduler::Lock()
{
    return std::unique_lock(m_pState->m_mutex);
}

// In token modes a caller outside the world joins it briefly as an outside thread, so the world
// runs while it waits (the only way Virtual time moves) and the caller leaves once its wait ends.
bool CSimScheduler::BlockUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                               std::optional<int64_t> deadlineMs, std::string what)
{
    // Frozen threads wait here for good: only State, which they keep alive, may be touched from now on.
    State& state = *m_pState;
    if (lock.mutex() != &state.m_mutex || !lock.owns_lock())
    {
        Fail("BlockUntil called without the scheduler's lock");
    }
    if (!state.TokenMode())
    {
        return state.BlockFree(lock, ready, deadlineMs);
    }
    if (SimThread* me = state.Current())
    {
        return state.BlockHolding(lock, *me, ready, deadlineMs, std::move(what));
    }
    // Outside the world: answer without entering it when no wait is needed.
    if (ready())
    {
        return true;
    }
    if (deadlineMs && *deadlineMs <= state.NowMs())
    {
        return false;
    }
    state.Attach(lock, kOutsideProcess, "outside thread");
    SimThread& me = *state.Current();
    bool bResult = state.BlockHolding(lock, me, ready, deadlineMs, std::move(what));
    state.Detach(me);
    return bResult;
}

// Callers call this after changing anything a predicate may read, so waiters are rechecked.
void CSimScheduler::Changed(const std::unique_lock<std::mutex>& lock)
{
    State& state = *m_pState;
    if (lock.mutex() != &state.m_mutex || !lock.owns_lock())
    {
        Fail("Changed called without the scheduler's lock");
    }
    if (!state.TokenMode())
    {
        state.m_freeCv.notify_all();
        return;
    }
    state.MakeReadyRunnable();
    state.KickIfFree();
}

// In the world the caller goes to the back of the run queue and waits until the token returns.
void CSimScheduler::Yield()
{
    State& state = *m_pState;
    if (!state.TokenMode())
    {
        std::this_thread::yield();
        return;
    }
    std::unique_lock lock(state.m_mutex);
    SimThread* me = state.Current();
    if (me == nullptr)
    {
        // Joining at the back and leaving again lets every runnable thread run.
        state.Attach(lock, kOutsideProcess, "outside thread");
        state.Detach(*state.Current());
        return;
    }
    if (me->m_bFrozen)
    {
        state.FreezeSelf(lock, *me);
    }
    if (state.m_mode == SimMode::Scaled)
    {
        // Threads whose deadline passed are queued ahead of the yielding one.
        state.WakeExpired(state.NowMs());
    }
    me->m_state = ThreadState::Runnable;
    state.m_runQueue.push_back(me);
    state.m_pRunning = nullptr;
    state.Dispatch();
    state.WaitForToken(lock, *me);
}

uint32_t CSimScheduler::Spawn(uint32_t pid, std::string name, std::function<void()> body)
{
    std::unique_lock lock(m_pState->m_mutex);
    return Spawn(lock, pid, std::move(name), std::move(body));
}

// Reaps ended threads first. The new OS thread blocks on the mutex the caller holds, then waits
// for the token; a thread of a frozen process is not queued and parks in ThreadMain.
uint32_t CSimScheduler::Spawn(const std::unique_lock<std::mutex>& lock, uint32_t pid, std::string name,
                              std::function<void()> body)
{
    State& state = *m_pState;
    if (lock.mutex() != &state.m_mutex || !lock.owns_lock())
    {
        Fail("Spawn called without the scheduler's lock");
    }
    state.Reap();
    SimThread& thread = state.AddThread(pid, std::move(name), false);
    thread.m_body = std::move(body);
    thread.m_os = std::thread(ThreadMain, m_pState, &thread);
    if (state.TokenMode() && !thread.m_bFrozen)
    {
        state.m_runQueue.push_back(&thread);
        state.KickIfFree();
    }
    return thread.m_id;
}

void CSimScheduler::AttachCurrentThread(uint32_t pid, std::string name)
{
    std::unique_lock lock(m_pState->m_mutex);
    m_pState->Attach(lock, pid, std::move(name));
}

void CSimScheduler::DetachCurrentThread()
{
    std::unique_lock lock(m_pState->m_mutex);
    SimThread* me = m_pState->Current();
    if (me == nullptr)
    {
        Fail("DetachCurrentThread: the thread is not attached");
    }
    m_pState->Detach(*me);
}

uint32_t CSimScheduler::CurrentThreadId() const
{
    SimThread* me = m_pState->Current();
    return me == nullptr ? 0 : me->m_id;
}

uint32_t CSimScheduler::CurrentProcessId() const
{
    SimThread* me = m_pState->Current();
    return me == nullptr ? kOutsideProcess : me->m_pid;
}

bool CSimScheduler::IsThreadEnded(uint32_t threadId) const
{
    auto it = m_pState->m_threads.find(threadId);
    if (it == m_pState->m_threads.end())
    {
        // Gone threads have ended; ids are never reused.
        return threadId != 0 && threadId < m_pState->m_nextId;
    }
    return it->second->m_state == ThreadState::Ended;
}

std::string CSimScheduler::ThreadName(uint32_t threadId) const
{
    auto it = m_pState->m_threads.find(threadId);
    return it == m_pState->m_threads.end() ? std::string() : it->second->m_name;
}

void CSimScheduler::FreezeProcess(uint32_t pid)
{
    std::unique_lock lock(m_pState->m_mutex);
    FreezeProcess(lock, pid);
}

void CSimScheduler::FreezeProcess(std::unique_lock<std::mutex>& lock, uint32_t pid)
{
    m_pState->Freeze(lock, pid);
}

// Freezes every other live thread of pid but does not add pid to m_frozen, so the caller keeps
// running and threads spawned there later are not frozen.
void CSimScheduler::StopOtherThreads(const std::unique_lock<std::mutex>&, uint32_t pid)
{
    State& state = *m_pState;
    SimThread* me = state.Current();
    for (auto& [id, thread] : state.m_threads)
    {
        if (thread->m_pid == pid && thread.get() != me && thread->m_state != ThreadState::Ended)
        {
            thread->m_bFrozen = true;
        }
    }
    state.m_runQueue.erase(std::remove_if(state.m_runQueue.begin(), state.m_runQueue.end(),
                                          [](SimThread* t) { return t->m_bFrozen; }),
                           state.m_runQueue.end());
}

bool CSimScheduler::IsProcessFrozen(uint32_t pid) const
{
    return m_pState->m_frozen.count(pid) != 0;
}

void CSimScheduler::RegisterProcessGlobal(void** slot)
{
    RegisterProcessGlobal(slot, sizeof(void*));
}

// A second registration of the same address is ignored, keeping its first size.
void CSimScheduler::RegisterProcessGlobal(void* variable, size_t size)
{
    std::unique_lock lock(m_pState->m_mutex);
    auto& globals = m_pState->m_globals;
    if (std::none_of(globals.begin(), globals.end(),
                     [variable](const State::Global& global) { return global.variable == variable; }))
    {
        globals.push_back({variable, size});
    }
}

// The current process's value is read from the variable itself; others come from their saved copy,
// nullptr when the slot is not registered, never saved for pid, or not pointer-sized.
void* CSimScheduler::ProcessGlobal(uint32_t pid, void** slot)
{
    std::unique_lock lock(m_pState->m_mutex);
    State& state = *m_pState;
    if (pid == state.m_globalsPid)
    {
        return *slot;
    }
    auto index = static_cast<size_t>(std::find_if(state.m_globals.begin(), state.m_globals.end(),
                                                  [slot](const State::Global& global)
                                                  { return global.variable == slot; }) -
                                     state.m_globals.begin());
    auto saved = state.m_savedGlobals.find(pid);
    if (index == state.m_globals.size() || saved == state.m_savedGlobals.end() ||
        index >= saved->second.size() || saved->second[index].size() != sizeof(void*))
    {
        return nullptr;
    }
    void* value = nullptr;
    std::memcpy(&value, saved->second[index].data(), sizeof(value));
    return value;
}

uint64_t CSimScheduler::Wakeups(uint32_t pid) const
{
    std::unique_lock lock(m_pState->m_mutex);
    auto it = m_pState->m_wakeups.find(pid);
    return it == m_pState->m_wakeups.end() ? 0 : it->second;
}

// Attaches the current OS thread for the scope's lifetime; the destructor detaches it.
CSimThreadScope::CSimThreadScope(CSimScheduler& scheduler, uint32_t pid, std::string name)
    : m_pScheduler(&scheduler)
{
    m_pScheduler->AttachCurrentThread(pid, std::move(name));
}

CSimThreadScope::~CSimThreadScope()
{
    m_pScheduler->DetachCurrentThread();
}

} // namespace kdx::sim
