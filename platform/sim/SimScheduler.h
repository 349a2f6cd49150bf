// The scheduler and clock of the simulated notebook. Every thread of a simulated process is a real thread,
// but in the token modes only the one holding the run token runs; it gives the token up only when it blocks
// in a simulated wait, so a run is a fixed sequence of steps and the clock can jump over idle time.
//
// Modes:
//  - Virtual: deterministic. The clock starts at 0 and moves only when no thread can run: it jumps to the
//    earliest deadline. The simulated world moves only while an attached outside thread (the driver, a test)
//    is in it: calls from unattached threads make threads runnable but never start them, and when the last
//    outside thread detaches the world parks where it is. Code outside never runs alongside simulated
//    threads.
//  - Scaled(speed): the clock runs at speed x real time (speed 1 is real time); when no thread can run the
//    scheduler sleeps until the earliest deadline, or until an outside thread's Changed() makes one runnable.
//    The world runs on its own: outside calls and detaching hand the free token on at once.
//  - Free: no token; every thread runs when the OS says so, the clock is real time. For tests where real
//    threads race. No deadlock detection and no process globals swap in this mode.
//
// Run order (token modes): threads that become runnable join the back of one FIFO queue; the front gets the
// token when the holder blocks. When several become runnable in one step (one Changed(), one clock jump) they
// join in ascending thread id order (by deadline first for a clock jump in Scaled mode). The holder keeps
// running after it makes others runnable. Yield() (Sleep(0)) puts the holder at the back. Thread ids are
// handed out 1, 2, 3... in order of Spawn and attach, so the same program gives the same run.
//
// Waiting: other parts of the simulated notebook keep their state under Lock() and wait with BlockUntil;
// after changing state that a waiter may be waiting for they call Changed() with the lock still held.
//
// Deadlock: when no thread can run, no waiting thread has a deadline and an attached outside thread is among
// the waiting ones, nobody can ever move again: the scheduler prints every simulated thread with what it
// waits for to stderr and aborts. (Without an outside thread in it a Scaled world just waits for outside
// input.)
//
// Freezing: FreezeProcess(pid) stops a process as a crash does: its threads are never scheduled again and
// whatever they would still do never reaches the machine. Their OS threads stay blocked for good; they keep
// the scheduler's shared state alive, so destroying the CSimScheduler while frozen threads exist leaks that
// state, the threads and what their stacks own, on purpose. Whatever a frozen thread's stack refers to is
// never touched again. The same holds for threads still alive (not ended) when the scheduler is destroyed:
// they are abandoned (a warning names them). Destroyed with no live threads, the scheduler joins every OS
// thread it made and frees everything. A thread whose body ends by an unhandled simulated processor fault
// (CSimStructuredException) freezes its process, as the fault would end the process on Windows; any other
// exception escaping a thread body stops the program.
//
// Process globals: RegisterProcessGlobal(&g_pSomething) gives each simulated process its own value of that
// pointer (or, with a size, of any plain variable): when the token passes to a thread of another process the
// scheduler saves the variables' bytes for the old process and loads the new one's (zero bytes at first).
// Token modes only.
//
// Wake-ups: every time a thread that blocked in a wait runs again counts as a wake-up of its process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kdx::sim
{

enum class SimMode
{
    Virtual,
    Scaled,
    Free,
};

class CSimScheduler
{
  public:
    // 2026-01-05T08:00:00Z: the calendar time at clock 0 unless a test sets another.
    static constexpr int64_t kDefaultEpochSeconds = 1767600000;
    // The process of outside threads that attach without naming one, and of unattached threads.
    static constexpr uint32_t kOutsideProcess = 0;

    // speed is used in Scaled mode only and must be positive.
    explicit CSimScheduler(SimMode mode = SimMode::Virtual, double speed = 1.0);
    ~CSimScheduler();
    CSimScheduler(const CSimScheduler&) = delete;
    CSimScheduler& operator=(const CSimScheduler&) = delete;

    SimMode Mode() const;

    // --- Clock. Lock-free; may be called with or without the lock.
    // Simulated milliseconds since the scheduler started.
    int64_t NowMs() const;
    // Seconds since 1970 UTC: the epoch plus NowMs() / 1000, in every mode.
    int64_t CalendarSeconds() const;
    void SetEpochSeconds(int64_t seconds);

    // --- The one lock over all simulated kernel state (and whatever other simulated parts keep under it).
    [[nodiscard]] std::unique_lock<std::mutex> Lock();

    // Blocks the calling thread until ready() answers true (answers true) or the clock reaches deadlineMs
    // (answers false); no deadline waits for ever. Called with the lock held; the lock is released while the
    // thread waits and held again on return. ready() is called under the lock, now and after every Changed(),
    // until it answers true; at the deadline it is asked once more. Once it answers true it is not called
    // again for this wait, so it may take what it waited for (an auto-reset event, a critical section).
    // A deadline not after NowMs() answers at once. `what` says what the thread waits for (deadlock report).
    // An unattached thread is attached for the duration of the wait (process kOutsideProcess) in token modes.
    bool BlockUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                    std::optional<int64_t> deadlineMs, std::string what);
    // Re-evaluates the waiting threads after a state change; called with the lock held. Threads whose ready()
    // answers true become runnable (see the run order); the caller keeps running.
    void Changed(const std::unique_lock<std::mutex>& lock);
    // Lets every runnable thread run before the caller goes on (Sleep(0)). Takes the lock itself.
    void Yield();

    // --- Threads.
    // Creates a simulated thread of process pid that runs body when scheduled; answers its id. The thread is
    // runnable at once (Free mode: starts at once). The first form takes the lock itself.
    uint32_t Spawn(uint32_t pid, std::string name, std::function<void()> body);
    uint32_t Spawn(const std::unique_lock<std::mutex>& lock, uint32_t pid, std::string name,
                   std::function<void()> body);
    // Makes the calling OS thread a simulated thread of process pid; in token modes it returns once the
    // thread holds the token (threads already runnable run first). Detach hands the token on. Both take the
    // lock themselves. An OS thread is attached to one scheduler at a time.
    void AttachCurrentThread(uint32_t pid, std::string name);
    void DetachCurrentThread();
    // The calling thread's simulated id and process; 0 and kOutsideProcess when it is not attached.
    uint32_t CurrentThreadId() const;
    uint32_t CurrentProcessId() const;
    // Whether a spawned thread's body has returned (ids never handed out are not ended). Lock held.
    bool IsThreadEnded(uint32_t threadId) const;
    // The thread's name, or empty once it has ended and gone. Lock held.
    std::string ThreadName(uint32_t threadId) const;

    // --- Processes.
    // Freezes every thread of pid, now and later spawned. A thread of pid that calls it never returns. A
    // thread of pid that holds the token while an unattached thread freezes it stops at its next scheduling
    // point.
    void FreezeProcess(uint32_t pid);
    void FreezeProcess(std::unique_lock<std::mutex>& lock, uint32_t pid);
    bool IsProcessFrozen(uint32_t pid) const; // lock held
    // The end of a process, from its own last thread: every other thread of pid stops where it is, as the end
    // of a process ends its threads, and is never scheduled again. Lock held.
    void StopOtherThreads(const std::unique_lock<std::mutex>& lock, uint32_t pid);

    // --- Process globals (token modes).
    // The slot's present value becomes the value of the process whose thread last held the token.
    void RegisterProcessGlobal(void** slot);
    void RegisterProcessGlobal(void* variable, size_t size);
    // The value process pid has in a registered slot. Takes the lock itself.
    void* ProcessGlobal(uint32_t pid, void** slot);

    // How often threads of process pid woke from a wait so far.
    uint64_t Wakeups(uint32_t pid) const;

    struct State; // shared with the OS threads, which keep it alive while they live

  private:
    std::shared_ptr<State> m_pState;
    std::thread m_timer; // Scaled mode: wakes the world at the earliest deadline
};

// Attaches the calling OS thread for its lifetime; end it before the scheduler goes.
class CSimThreadScope
{
  public:
    CSimThreadScope(CSimScheduler& scheduler, uint32_t pid, std::string name);
    ~CSimThreadScope();
    CSimThreadScope(const CSimThreadScope&) = delete;
    CSimThreadScope& operator=(const CSimThreadScope&) = delete;

  private:
    CSimScheduler* m_pScheduler;
};

} // namespace kdx::sim
