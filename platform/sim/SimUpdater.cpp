/*
 * Registers a program on the simulated notebook whose every run sleeps for a configured time and
 * then exits with a configured code. The program's body captures the shared state rather than this
 * object, so runs keep working after the CSimUpdater is destroyed. SetNextRun, NextRun and
 * SetEndCallback touch that state under its mutex, and each run reads it the same way.
 */
#include "platform/sim/SimUpdater.h"

#include <algorithm>

namespace kdx::sim
{

CSimUpdater::CSimUpdater(CSimNotebook& notebook, std::wstring imagePath) : m_imagePath(std::move(imagePath))
{
    // Captured as a raw pointer, so the notebook's scheduler must outlive every run of the
    // program.
    CSimScheduler* scheduler = &notebook.Scheduler();
    notebook.AddProgram({m_imagePath,
                         [state = m_pState, scheduler](CPlatform& platform)
                         {
                             // The run settings are copied once at the start, so a SetNextRun made
                             // during a run only affects later runs.
                             SimUpdaterRun run;
                             {
                                 std::lock_guard lock(state->mutex);
                                 run = state->next;
                             }
                             for (int64_t left = run.durationMs; left > 0;)
                             {
                                 // Each Sleep gets at most 0x7FFFFFFF ms, so a longer duration is
                                 // split into several sleeps; a zero or negative duration skips
                                 // sleeping entirely.
                                 uint32_t step = static_cast<uint32_t>(std::min<int64_t>(left, 0x7FFFFFFF));
                                 platform.Kernel().Sleep(step);
                                 left -= step;
                             }
                             // The callback is copied under the lock and called outside it, so it
                             // can call SetNextRun or SetEndCallback without deadlocking on the
                             // non-recursive mutex.
                             EndCallback onEnd;
                             {
                                 std::lock_guard lock(state->mutex);
                                 onEnd = state->onEnd;
                             }
                             if (onEnd)
                             {
                                 onEnd(scheduler->CurrentProcessId(), run.exitCode);
                             }
                             return static_cast<int>(run.exitCode);
                         },
                         {},
                         {}});
}

void CSimUpdater::SetNextRun(SimUpdaterRun run)
{
    std::lock_guard lock(m_pState->mutex);
    m_pState->next = run;
}

SimUpdaterRun CSimUpdater::NextRun() const
{
    std::lock_guard lock(m_pState->mutex);
    return m_pState->next;
}

void CSimUpdater::SetEndCallback(EndCallback callback)
{
    std::lock_guard lock(m_pState->mutex);
    m_pState->onEnd = std::move(callback);
}

} // namespace kdx::sim
