/*
 * Records a run for its report. The constructor takes the first adapter snapshot and hooks the
 * notebook's device-change and service-status observers. The story's driver then adds steps and
 * tray changes, and the destructor unhooks both observers. Every list is appended to under one
 * mutex and read back as a copy, so a reader never sees a list in the middle of a change.
 */
#include "tools/kdxsim/RunRecording.h"

namespace kdx::kdxsim
{

namespace
{

// What the timeline shows of an adapter; a change of anything else (ConfigFlags bits beyond the disabled
// one, the connection status WMI reports) is no new snapshot.
bool SameShown(const std::vector<sim::SimAdapterState>& a, const std::vector<sim::SimAdapterState>& b)
{
    // Adapters are compared by position, so a different count or a different order counts as a
    // change even when every adapter looks the same.
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].instanceId != b[i].instanceId || a[i].present != b[i].present ||
            a[i].enabled != b[i].enabled || a[i].cable != b[i].cable || a[i].currentMac != b[i].currentMac ||
            a[i].starts != b[i].starts)
        {
            return false;
        }
    }
    return true;
}

} // namespace

CRunRecording::CRunRecording(sim::CSimNotebook& notebook, std::wstring serviceName)
    : m_notebook(notebook), m_serviceName(std::move(serviceName))
{
    // This snapshot is taken before the observer is set, so no callback can race with the first
    // push, and m_adapters is never empty when OnDevicesChanged reads back().
    m_adapters.push_back({m_notebook.Scheduler().NowMs(), m_notebook.Devices().Adapters()});
    m_notebook.Devices().SetChangeObserver([this]() { OnDevicesChanged(); });
    m_notebook.Scm().SetStatusObserver(
        [this](const std::wstring& name, const sim::StatusReport& report, bool reported)
        {
            // Only the watched service's statuses are kept; reports from every other service are
            // dropped.
            if (name != m_serviceName)
            {
                return;
            }
            std::lock_guard lock(m_mutex);
            m_service.push_back({report.timeMs, report.status.dwCurrentState, reported});
        });
}

CRunRecording::~CRunRecording()
{
    // Clearing both observers stops callbacks from reaching this object once it is gone.
    m_notebook.Devices().SetChangeObserver({});
    m_notebook.Scm().SetStatusObserver({});
}

void CRunRecording::OnDevicesChanged()
{
    // The snapshot is read from the notebook before the lock is taken, so the mutex is held only
    // while the lists are touched.
    AdapterSnapshot snapshot{m_notebook.Scheduler().NowMs(), m_notebook.Devices().Adapters()};
    std::lock_guard lock(m_mutex);
    if (!SameShown(m_adapters.back().adapters, snapshot.adapters))
    {
        m_adapters.push_back(std::move(snapshot));
    }
}

void CRunRecording::Step(StepOutcome step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
}

void CRunRecording::Tray(const sim::SimIconChange& change)
{
    TrayChange entry;
    entry.timeMs = m_notebook.Scheduler().NowMs();
    entry.present = !change.removed;
    entry.tip = change.icon.tip;
    entry.icon = change.icon.iconNumber;
    // A balloon is kept only when the change shows one; otherwise balloonShown stays empty.
    if (change.balloonShown)
    {
        entry.balloonShown = change.icon.balloon;
    }
    entry.balloonGone = change.balloonGone;
    std::lock_guard lock(m_mutex);
    m_tray.push_back(std::move(entry));
}

std::vector<AdapterSnapshot> CRunRecording::Adapters() const
{
    std::lock_guard lock(m_mutex);
    return m_adapters;
}

std::vector<ServiceChange> CRunRecording::Service() const
{
    std::lock_guard lock(m_mutex);
    return m_service;
}

std::vector<TrayChange> CRunRecording::TrayChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_tray;
}

std::vector<StepOutcome> CRunRecording::Steps() const
{
    std::lock_guard lock(m_mutex);
    return m_steps;
}

} // namespace kdx::kdxsim
