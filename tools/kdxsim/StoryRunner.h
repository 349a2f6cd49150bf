// Runs a story on the notebook from its driver thread: waits until each step's time, performs it and shows
// it in the live view, with every event-log record, console line and adapter change in between. A failed
// expectation, or a step the notebook cannot carry out (stopping a service that does not run), is a failure
// of that step; the story goes on to its end.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "platform/sim/SimUpdater.h"
#include "tools/kdxsim/LiveView.h"
#include "tools/kdxsim/RunRecording.h"
#include "tools/kdxsim/Story.h"
#include "tools/kdxsim/TrayStory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kdx::kdxsim
{

struct StoryFailure
{
    size_t step = 0;
    uint32_t line = 0;
    int64_t timeMs = 0;
    std::string what;
};

class CStoryRunner
{
  public:
    // How long a start may take to report running, and a stop to end the service's process (simulated).
    static constexpr int64_t kStartTimeoutMs = 30000;
    static constexpr int64_t kStopTimeoutMs = 120000;

    // Hooks the view to the notebook's event log, console output and the updater's starts and ends, and the
    // recording to the tray, until the runner goes. Each step goes to the recording with its outcome. Puts
    // update.exe in the service's folder, running as updaterRun says.
    CStoryRunner(sim::CSimNotebook& notebook, CLiveView& view, CRunRecording& recording,
                 sim::SimUpdaterRun updaterRun = {});
    ~CStoryRunner();
    CStoryRunner(const CStoryRunner&) = delete;
    CStoryRunner& operator=(const CStoryRunner&) = delete;

    std::vector<StoryFailure> Run(const Story& story);

  private:
    // Nothing when the step was carried out (or its expectation holds); otherwise what went wrong.
    std::optional<std::string> Perform(const StoryStep& step);
    std::optional<std::string> RunServiceCommand(const wchar_t* option);
    std::optional<std::string> Start(const std::vector<std::wstring>& args);
    std::optional<std::string> Stop();
    std::optional<std::string> Crash();
    std::optional<std::string> CallService(const StoryStep& step);
    std::optional<std::string> CheckDuplicateMac(int64_t limitMs);
    std::string Describe(const StoryStep& step);
    std::string DescribeExpectation(const Expectation& expect);

    sim::CSimNotebook& m_notebook;
    CLiveView& m_view;
    CRunRecording& m_recording;
    CTrayStory m_tray;
    sim::CSimUpdater m_updater;
};

} // namespace kdx::kdxsim
