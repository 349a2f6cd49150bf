// What a run leaves behind for its report: the adapters as they were after every change, every status the
// service reported (and an end it did not report), what the tray icon showed, and the story's steps with
// their outcome. The event-log records are the log's own. The recording keeps what happened; the timeline
// (tools/kdxsim/Timeline.h) reads it.
//
// Changes arrive on the simulated threads that make them, steps on the driver: one mutex guards the lists.
#pragma once

#include "platform/sim/SimNotebook.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kdx::kdxsim
{

struct AdapterSnapshot
{
    int64_t timeMs = 0;
    std::vector<sim::SimAdapterState> adapters; // every adapter, present or not, in the machine's order
};

struct ServiceChange
{
    int64_t timeMs = 0;
    uint32_t state = 0;   // kServiceStopped, kServiceStartPending, ...
    bool reported = true; // false: the process ended without the service reporting itself stopped
};

struct TrayChange
{
    int64_t timeMs = 0;
    bool present = false; // the icon is in the notification area
    std::wstring tip;
    uint32_t icon = 0;
    std::optional<sim::SimBalloon> balloonShown;
    std::string balloonGone; // "clicked", "timed out", "taken away", or empty
};

struct StepOutcome
{
    int64_t timeMs = 0; // when the step was carried out
    size_t number = 0;
    uint32_t line = 0;
    bool expectation = false;
    std::string text;                   // what the terminal showed for it
    std::optional<std::string> failure; // what went wrong
};

class CRunRecording
{
  public:
    // Watches the notebook's adapters and the service's status until the recording goes; the adapters as
    // they are now are the first snapshot.
    CRunRecording(sim::CSimNotebook& notebook, std::wstring serviceName);
    ~CRunRecording();
    CRunRecording(const CRunRecording&) = delete;
    CRunRecording& operator=(const CRunRecording&) = delete;

    void Step(StepOutcome step);
    void Tray(const sim::SimIconChange& change);

    std::vector<AdapterSnapshot> Adapters() const;
    std::vector<ServiceChange> Service() const;
    std::vector<TrayChange> TrayChanges() const;
    std::vector<StepOutcome> Steps() const;

  private:
    void OnDevicesChanged();

    sim::CSimNotebook& m_notebook;
    std::wstring m_serviceName;
    mutable std::mutex m_mutex;
    std::vector<AdapterSnapshot> m_adapters;
    std::vector<ServiceChange> m_service;
    std::vector<TrayChange> m_tray;
    std::vector<StepOutcome> m_steps;
};

} // namespace kdx::kdxsim
