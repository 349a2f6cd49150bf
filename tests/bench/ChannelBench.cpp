// What one GetStatusEx costs on the simulated notebook: with the client steps made for each call (compose,
// bind, authentication, call, free), as the programs make it, against the same call on a binding kept
// between calls. The service runs cloned and idle; a client process of the console user makes the calls,
// each timed by wall clock; the figures are the median and the 99th percentile of the calls.
#include "tests/support/CallTimes.h"
#include "tests/support/ChannelSim.h"

#include <benchmark/benchmark.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

constexpr size_t kCalls = 2000;

void RunGetStatusEx(benchmark::State& state, bool keepBinding)
{
    CChannelNotebook notebook;
    notebook.InstallAndStart();
    notebook.Sim().Wait(10000);
    CallTimes times;
    for (auto _ : state)
    {
        notebook.RunAs(sim::kSimConsoleUser,
                       [&](CPlatform& platform)
                       {
                           protocol::CRpcClient client(platform);
                           if (keepBinding)
                           {
                               client.KeepBinding();
                           }
                           times = TimeGetStatusEx(client, kCalls);
                           return 0;
                       });
    }
    if (times.failed != 0)
    {
        state.SkipWithError("calls failed");
    }
    state.counters["median_us"] = times.medianMicroseconds;
    state.counters["p99_us"] = times.p99Microseconds;
    notebook.Stop();
}

void BM_GetStatusExPerCallBinding(benchmark::State& state)
{
    RunGetStatusEx(state, false);
}
void BM_GetStatusExKeptBinding(benchmark::State& state)
{
    RunGetStatusEx(state, true);
}

BENCHMARK(BM_GetStatusExPerCallBinding)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStatusExKeptBinding)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
