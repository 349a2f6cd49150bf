// The tray application with nothing happening: how often its threads wake in a simulated hour (it waits for
// messages and never polls, so nothing should wake it), and what a simulated hour of it costs.
#include "platform/sim/SimNotebook.h"
#include "tray/MainFrame.h"
#include "tray/TraySimProgram.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace kdx;

namespace
{

constexpr int64_t kHourMs = 3600 * 1000;

uint32_t StartTray(sim::CSimNotebook& notebook)
{
    notebook.AddProgram(TraySimProgram());
    uint32_t pid = notebook.StartUserProcess(std::wstring(L"\"") + kTrayImagePath + L"\"");
    if (!notebook.Desktop().WaitForInputIdle(pid, 60000))
    {
        throw std::runtime_error("the tray did not start");
    }
    return pid;
}

// The user opens the menu and closes it, opens the About box and closes it, and a balloon is clicked away:
// the tray has had work, and waits again.
void UseTray(sim::CSimNotebook& notebook, uint32_t pid)
{
    auto idle = [&] { notebook.Desktop().WaitForInputIdle(pid, 60000); };
    notebook.NotificationArea().RightClick(pid);
    idle();
    notebook.Desktop().PressEscape();
    idle();
    notebook.NotificationArea().RightClick(pid);
    idle();
    notebook.Desktop().ChooseMenuItem(ID_TRAY_ABOUT);
    idle();
    notebook.Desktop().PressEscape();
    idle();
}

void IdleHour(benchmark::State& state, bool used)
{
    double wakeups = -1;
    double allWakeups = -1;
    for (auto _ : state)
    {
        sim::CSimNotebook notebook;
        uint32_t pid = StartTray(notebook);
        if (used)
        {
            UseTray(notebook, pid);
        }
        uint64_t before = notebook.Scheduler().Wakeups(pid);
        uint64_t allBefore = notebook.Scheduler().Wakeups(sim::CSimNotebook::kDriverProcess);
        notebook.Wait(kHourMs);
        wakeups = static_cast<double>(notebook.Scheduler().Wakeups(pid) - before);
        // The driver's own wait ends once, at the end of the hour.
        allWakeups =
            static_cast<double>(notebook.Scheduler().Wakeups(sim::CSimNotebook::kDriverProcess) - allBefore);
    }
    state.counters["tray_wakeups_per_virtual_hour"] = wakeups;
    state.counters["driver_wakeups"] = allWakeups;
}

void BM_TrayIdleHour(benchmark::State& state)
{
    IdleHour(state, false);
}
BENCHMARK(BM_TrayIdleHour)->Iterations(3);

void BM_TrayIdleHourAfterUse(benchmark::State& state)
{
    IdleHour(state, true);
}
BENCHMARK(BM_TrayIdleHourAfterUse)->Iterations(3);

} // namespace
