// The main loop's costs on the simulated notebook: one idle tick, one raise-to-handler dispatch, and how
// often an idle service wakes up.
#include "tests/support/ServiceSim.h"

#include <benchmark/benchmark.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// One idle tick with nothing to restore and no update due: the registry reads it makes.
void BM_IdleTick(benchmark::State& state)
{
    CServiceSim sim;
    CService service(sim.Sim().DriverPlatform(), L"KDXSVC64");
    for (auto _ : state)
    {
        service.IdleTick();
    }
}
BENCHMARK(BM_IdleTick);

// A power event raised at the control handler until both handlers of the main loop have run (the arrival
// handler looks for a dock, the removal handler consumes its signal): the whole path from a raise to the
// work it wakes, on a running service.
void BM_RaiseToHandler(benchmark::State& state)
{
    CServiceSim service;
    service.InstallAndStart();
    service.Sim().Wait(100);
    for (auto _ : state)
    {
        service.Sim().Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
        service.Sim().Wait(1);
    }
    service.Stop();
}
BENCHMARK(BM_RaiseToHandler);

// An idle service for one simulated minute: the main loop's waits are its only wake-ups.
void BM_IdleWakeupsPerMinute(benchmark::State& state)
{
    double wakeups = 0;
    for (auto _ : state)
    {
        CServiceSim service;
        service.InstallAndStart();
        service.Sim().Wait(1000);
        uint64_t waitsBefore = service.Sim().Faults().Calls(L"WaitForMultipleObjects");
        uint64_t allBefore = service.Sim().Faults().Calls(L"*");
        service.Sim().Wait(60000);
        wakeups = static_cast<double>(service.Sim().Faults().Calls(L"WaitForMultipleObjects") - waitsBefore);
        state.counters["other_calls_per_minute"] =
            static_cast<double>(service.Sim().Faults().Calls(L"*") - allBefore) - wakeups;
        service.Stop();
    }
    state.counters["wakeups_per_minute"] = wakeups;
}
BENCHMARK(BM_IdleWakeupsPerMinute)->Iterations(3);

} // namespace
