// What a clone and an unclone cost besides the procedures' own 5-second waits. In virtual time a docking
// story takes the waits it must (5 s after each restart of the dock adapter, 5 s before a pulled cable is
// believed) and not a millisecond more, and those waits cost no wall time; the wall time of a clone or an
// unclone is then the engine's own work (with the simulation's thread hand-overs). Each benchmark checks the
// virtual times first and refuses to report figures for a story that took other waits.
#include "tests/support/StoryLog.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

constexpr int64_t kRestartMs = 5000;
constexpr int64_t kRecheckMs = 5000;

using Clock = std::chrono::steady_clock;

// CPU time of every thread of this process (the service's simulated threads are real threads of it).
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A docked notebook whose service has cloned and is idle; the clock stands at a whole second.
class CClonedNotebook
{
  public:
    CClonedNotebook()
    {
        m_notebook.InstallAndStart();
        m_notebook.Sim().Wait(10000);
        m_notebook.Sim().Scheduler().Yield(); // the idle tick due now runs before the first timed window
    }
    CNotebook& Notebook() { return m_notebook; }
    int64_t Now() { return m_notebook.Sim().Scheduler().NowMs(); }

    // Changes the cable and lets the service work for the given virtual time, then lets it finish what it
    // does at that moment; answers the wall time taken, and counts the platform calls made meanwhile.
    double CableAndWait(bool plugged, int64_t virtualMs)
    {
        uint64_t callsBefore = m_notebook.Sim().Faults().Calls(L"*");
        double cpuBefore = ProcessCpuSeconds();
        Clock::time_point begin = Clock::now();
        m_notebook.Sim().Devices().SetCable(kDockId, plugged);
        m_notebook.Sim().Wait(virtualMs);
        m_notebook.Sim().Scheduler().Yield();
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        m_lastCpu = ProcessCpuSeconds() - cpuBefore;
        m_lastCalls = m_notebook.Sim().Faults().Calls(L"*") - callsBefore;
        return seconds;
    }
    uint64_t LastCalls() const { return m_lastCalls; }
    double LastCpu() const { return m_lastCpu; }

    // The time of the last record with this text after record index from, or -1.
    int64_t TimeOf(size_t from, const std::wstring& text)
    {
        int64_t time = -1;
        for (const auto& record : m_notebook.Sim().EventLog().RecordsSince(from))
        {
            if (record.text == text)
            {
                time = record.timeMs;
            }
        }
        return time;
    }

  private:
    CNotebook m_notebook;
    uint64_t m_lastCalls = 0;
    double m_lastCpu = 0;
};

void ReportRatio(benchmark::State& state, double wallSeconds, int64_t virtualMs, uint64_t calls,
                 double cpuSeconds)
{
    // CPU time of all threads (the engine's and the simulation's) in the timed windows, per iteration.
    state.counters["cpu_us"] = benchmark::Counter(cpuSeconds * 1e6, benchmark::Counter::kAvgIterations);
    // Every call the engine makes into the simulated platform (registry, devices, WMI, COM, kernel, log).
    state.counters["platform_calls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    state.counters["virtual_ms"] =
        benchmark::Counter(static_cast<double>(virtualMs), benchmark::Counter::kAvgIterations);
    // Wall time per second of virtual time: how much of a story's length the engine itself costs.
    state.counters["wall_per_virtual"] = wallSeconds / (static_cast<double>(virtualMs) / 1000.0);
}

// Cable plugged in while waiting for it: the arrival procedure chooses, disables, writes, restarts. Timed
// from the plug to the clone's last step; the unclone that makes room for the next iteration is not timed.
void BM_Clone(benchmark::State& state)
{
    CClonedNotebook cloned;
    double wall = 0;
    int64_t virtualTotal = 0;
    uint64_t calls = 0;
    double cpu = 0;
    for (auto _ : state)
    {
        cloned.CableAndWait(false, kRecheckMs + kRestartMs);
        size_t from = cloned.Notebook().Sim().EventLog().RecordCount();
        int64_t begin = cloned.Now();
        double seconds = cloned.CableAndWait(true, kRestartMs);
        if (cloned.TimeOf(from, msg::Replaced(kDockName, kWiredName)) != begin + kRestartMs)
        {
            state.SkipWithError("the clone did not end exactly one restart wait after the cable came back");
            break;
        }
        state.SetIterationTime(seconds);
        wall += seconds;
        virtualTotal += kRestartMs;
        calls += cloned.LastCalls();
        cpu += cloned.LastCpu();
    }
    ReportRatio(state, wall, virtualTotal, calls, cpu);
}
BENCHMARK(BM_Clone)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Cable pulled while cloned: the removal procedure looks twice, then removes the address, restarts the dock
// and enables the source. Timed from the pull to the removal's end; the clone in between is not timed.
void BM_Unclone(benchmark::State& state)
{
    CClonedNotebook cloned;
    double wall = 0;
    int64_t virtualTotal = 0;
    uint64_t calls = 0;
    double cpu = 0;
    for (auto _ : state)
    {
        size_t from = cloned.Notebook().Sim().EventLog().RecordCount();
        int64_t begin = cloned.Now();
        double seconds = cloned.CableAndWait(false, kRecheckMs + kRestartMs);
        if (cloned.TimeOf(from, msg::kLeaving) != begin + kRecheckMs + kRestartMs ||
            cloned.TimeOf(from, msg::CableOut(kDockName)) != begin + kRecheckMs)
        {
            state.SkipWithError(
                "the unclone did not end exactly one re-check and one restart after the pull");
            break;
        }
        state.SetIterationTime(seconds);
        wall += seconds;
        virtualTotal += kRecheckMs + kRestartMs;
        calls += cloned.LastCalls();
        cpu += cloned.LastCpu();
        cloned.CableAndWait(true, kRestartMs);
    }
    ReportRatio(state, wall, virtualTotal, calls, cpu);
}
BENCHMARK(BM_Unclone)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A whole story from the service's start: clone, cable out and in, undocking, stop. Its virtual length is the
// sum of the procedures' own 5-second waits (six restarts or re-checks of 5 s); the notebook's construction
// is not timed.
void BM_DockingStory(benchmark::State& state)
{
    constexpr int64_t kWaitsMs = 6 * 5000;
    double wall = 0;
    int64_t virtualTotal = 0;
    uint64_t calls = 0;
    double cpu = 0;
    for (auto _ : state)
    {
        CNotebook notebook;
        notebook.RunCommand(L"-i");
        sim::CSimNotebook& sim = notebook.Sim();
        uint64_t callsBefore = sim.Faults().Calls(L"*");
        double cpuBefore = ProcessCpuSeconds();
        Clock::time_point begin = Clock::now();
        int64_t virtualBegin = sim.Scheduler().NowMs();
        sim.Scm().StartService(notebook.Name());
        sim.Wait(kRestartMs); // clone
        sim.Scheduler().Yield();
        sim.Devices().SetCable(kDockId, false);
        sim.Wait(kRecheckMs + kRestartMs); // unclone
        sim.Scheduler().Yield();
        sim.Devices().SetCable(kDockId, true);
        sim.Wait(kRestartMs); // clone again
        sim.Scheduler().Yield();
        sim.Devices().SetPresent(kDockId, false); // unclone without a restart (the dock is gone)
        sim.Scheduler().Yield();
        sim.Devices().SetPresent(kDockId, true);
        sim.Wait(kRestartMs); // clone again
        sim.Scheduler().Yield();
        notebook.Stop(); // unclone with a restart
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        cpu += ProcessCpuSeconds() - cpuBefore;
        int64_t virtualMs = sim.Scheduler().NowMs() - virtualBegin;
        if (virtualMs != kWaitsMs)
        {
            state.SkipWithError("the story took other waits than its restarts and re-checks");
            break;
        }
        state.SetIterationTime(seconds);
        wall += seconds;
        virtualTotal += virtualMs;
        calls += sim.Faults().Calls(L"*") - callsBefore;
    }
    ReportRatio(state, wall, virtualTotal, calls, cpu);
}
BENCHMARK(BM_DockingStory)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
