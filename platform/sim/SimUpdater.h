// update.exe on the simulated notebook: a program that runs for a chosen time and ends with a chosen exit
// code. The machine file sets both; a story changes them for the next runs.
#pragma once

#include "platform/sim/SimNotebook.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kdx::sim
{

struct SimUpdaterRun
{
    uint32_t exitCode = 0;
    int64_t durationMs = 0;
};

class CSimUpdater
{
  public:
    using EndCallback = std::function<void(uint32_t pid, uint32_t exitCode)>;

    // Adds the program at imagePath to the notebook's disk. The program keeps its settings when this object
    // goes.
    CSimUpdater(CSimNotebook& notebook, std::wstring imagePath);
    CSimUpdater(const CSimUpdater&) = delete;
    CSimUpdater& operator=(const CSimUpdater&) = delete;

    const std::wstring& ImagePath() const { return m_imagePath; }
    // What every run from now on does.
    void SetNextRun(SimUpdaterRun run);
    SimUpdaterRun NextRun() const;
    // Called on the program's thread as each run ends.
    void SetEndCallback(EndCallback callback);

  private:
    struct State
    {
        std::mutex mutex;
        SimUpdaterRun next;
        EndCallback onEnd;
    };

    std::wstring m_imagePath;
    std::shared_ptr<State> m_pState = std::make_shared<State>();
};

} // namespace kdx::sim
