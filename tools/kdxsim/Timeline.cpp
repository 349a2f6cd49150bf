/*
 * Turns a run's recording into a Timeline for a report. The timeline holds one lane per adapter,
 * followed by a service lane, a clone lane and a tray lane, along with step and event-log markers,
 * the duplicate-MAC stretches and the MAC addresses in colour order. Each lane is a list of
 * LaneIntervals built from time-ordered snapshots or changes. Each interval lasts until the next
 * item or the run's end, and Extend merges neighbours that look alike. The story runner also uses
 * FindDuplicateMacs and DuplicateMacTotalMs to check a DuplicateMac expectation, so the report and
 * the check count shared addresses the same way.
 */
#include "tools/kdxsim/Timeline.h"

#include "platform/ServiceManager.h"
#include "platform/sim/Utf16.h"
#include "tools/kdxsim/LiveView.h"

#include <algorithm>
#include <map>
#include <set>

namespace kdx::kdxsim
{

namespace
{

std::string Utf8(const std::wstring& text)
{
    return sim::WideToUtf8(text);
}

// Appends a stretch to a lane: an empty one (less than a millisecond) is left out, and one like the last
// lengthens it.
void Extend(std::vector<LaneInterval>& intervals, LaneInterval next)
{
    if (next.endMs <= next.startMs)
    {
        return;
    }
    if (!intervals.empty())
    {
        LaneInterval& last = intervals.back();
        // Merging needs the stretches to touch and to match in every shown field, e.g. [0, 100)
        // and [100, 250), both with the label "running", become [0, 250).
        if (last.endMs == next.startMs && last.state == next.state && last.label == next.label &&
            last.mac == next.mac && last.detail == next.detail)
        {
            last.endMs = next.endMs;
            return;
        }
    }
    intervals.push_back(std::move(next));
}

// The end of snapshot k: the time of the next one, or the end of the run.
template <typename T> int64_t EndOf(const std::vector<T>& items, size_t k, int64_t endMs)
{
    // Example: snapshots at 0, 400 and 900 with the run ending at 1200: snapshot 1 ends at 900 and
    // snapshot 2 at 1200.
    return k + 1 < items.size() ? items[k + 1].timeMs : endMs;
}

LaneInterval AdapterStretch(const sim::SimAdapterState& adapter)
{
    LaneInterval stretch;
    // Absence wins over everything else; a present adapter with no current MAC counts as disabled.
    // The cable shows only in the label, yet still starts a new stretch because Extend compares
    // labels.
    if (!adapter.present)
    {
        stretch.state = "absent";
        stretch.label = "absent";
    }
    else if (!adapter.currentMac)
    {
        stretch.state = "disabled";
        stretch.label = "disabled";
    }
    else
    {
        stretch.state = "running";
        stretch.mac = Utf8(*adapter.currentMac);
        stretch.label = stretch.mac + (adapter.cable ? "" : " (no cable)");
    }
    return stretch;
}

std::string ServiceStateName(const ServiceChange& change)
{
    // A change the service did not report itself shows as crashed, whatever state it carries.
    if (!change.reported)
    {
        return "crashed";
    }
    switch (change.state)
    {
        case kServiceStopped:
            return "stopped";
        case kServiceStartPending:
            return "starting";
        case kServiceStopPending:
            return "stopping";
        case kServiceRunning:
            return "running";
        default:
            return "state " + std::to_string(change.state);
    }
}

// Assumes every snapshot lists the adapters in the same order, so one index names the same adapter
// throughout; the lane takes its name from the first snapshot.
Lane AdapterLane(const std::vector<AdapterSnapshot>& snapshots, size_t index, int64_t endMs)
{
    Lane lane;
    lane.kind = "adapter";
    lane.name = Utf8(snapshots.front().adapters[index].name);
    for (size_t k = 0; k < snapshots.size(); ++k)
    {
        LaneInterval stretch = AdapterStretch(snapshots[k].adapters[index]);
        stretch.startMs = snapshots[k].timeMs;
        stretch.endMs = EndOf(snapshots, k, endMs);
        Extend(lane.intervals, std::move(stretch));
    }
    return lane;
}

Lane ServiceLane(const std::vector<ServiceChange>& changes, int64_t endMs)
{
    Lane lane;
    lane.kind = "service";
    lane.name = "service";
    // The lane is stopped from 0 until the first change; with no changes, it is stopped for the
    // whole run.
    int64_t firstMs = changes.empty() ? endMs : changes.front().timeMs;
    Extend(lane.intervals, {0, firstMs, "stopped", "stopped", "", ""});
    for (size_t k = 0; k < changes.size(); ++k)
    {
        std::string state = ServiceStateName(changes[k]);
        Extend(lane.intervals, {changes[k].timeMs, EndOf(changes, k, endMs), state, state, "", ""});
    }
    return lane;
}

// The name in an event text `... "NAME" ...` after the prefix, when the text is that message.
std::optional<std::string> QuotedName(const std::string& text, std::string_view prefix,
                                      std::string_view suffix)
{
    // The size test keeps both compares in range; e.g. prefix `Adapter "`, suffix `" has been
    // arrived.` and the text `Adapter "Dock" has been arrived.` give Dock.
    if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
        return std::nullopt;
    }
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// The clone lane, at every time anything it reads changed: cloned while a running adapter carries another
// adapter's own MAC address; waiting for the cable while the running service has announced a dock adapter's
// arrival ("has been arrived") and that adapter runs without its cable; not cloned otherwise. A restart of
// a running adapter (its driver started again while it kept running) is a mark.
Lane CloneLane(const std::vector<AdapterSnapshot>& snapshots, const std::vector<ServiceChange>& service,
               const std::vector<sim::EventRecord>& events, int64_t endMs)
{
    Lane lane;
    lane.kind = "clone";
    lane.name = "clone";
    // Times from all three sources, plus 0, go into a set, so they are sorted and unique; each one
    // opens a stretch that Extend may merge.
    std::set<int64_t> times{0};
    for (const AdapterSnapshot& snapshot : snapshots)
    {
        times.insert(snapshot.timeMs);
    }
    for (const ServiceChange& change : service)
    {
        times.insert(change.timeMs);
    }
    for (const sim::EventRecord& record : events)
    {
        times.insert(record.timeMs);
    }
    size_t snapshot = 0;
    size_t change = 0;
    size_t event = 0;
    bool running = false;
    std::set<std::string> announced; // dock adapters the running service reported arrived
    // Times at or after the run's end are dropped, so no stretch starts past endMs.
    for (auto it = times.begin(); it != times.end() && *it < endMs; ++it)
    {
        int64_t now = *it;
        // Three cursors advance with now, each taking every item stamped at or before it, so the
        // state for a stretch reflects everything up to its start.
        for (; change < service.size() && service[change].timeMs <= now; ++change)
        {
            // A stop clears the announcements, so a later service run must announce a dock adapter
            // again before the lane can show waiting.
            running = service[change].reported && service[change].state == kServiceRunning;
            if (service[change].state == kServiceStopped)
            {
                announced.clear();
            }
        }
        for (; event < events.size() && events[event].timeMs <= now; ++event)
        {
            std::string text = Utf8(events[event].text);
            if (auto name = QuotedName(text, "Adapter \"", "\" has been arrived."))
            {
                announced.insert(*name);
            }
            else if (auto gone = QuotedName(text, "Adapter \"", "\" has been removed."))
            {
                announced.erase(*gone);
            }
        }
        // The cursor stops at the last snapshot at or before now; as it passes each pair of
        // neighbours, an adapter running in both with a higher start count yields a restart mark.
        for (; snapshot + 1 < snapshots.size() && snapshots[snapshot + 1].timeMs <= now; ++snapshot)
        {
            for (size_t i = 0; i < snapshots[snapshot].adapters.size(); ++i)
            {
                const sim::SimAdapterState& before = snapshots[snapshot].adapters[i];
                const sim::SimAdapterState& after = snapshots[snapshot + 1].adapters[i];
                if (before.currentMac && after.currentMac && after.starts > before.starts)
                {
                    lane.marks.push_back({snapshots[snapshot + 1].timeMs, "restart",
                                          "\"" + Utf8(after.name) + "\" restarted", false});
                }
            }
        }
        const std::vector<sim::SimAdapterState>& adapters = snapshots[snapshot].adapters;
        LaneInterval stretch{
            now,          std::next(it) == times.end() ? endMs : std::min(*std::next(it), endMs),
            "not cloned", "not cloned",
            "",           ""};
        for (const sim::SimAdapterState& carrier : adapters)
        {
            for (const sim::SimAdapterState& owner : adapters)
            {
                // Cloned needs a carrier whose current MAC equals another adapter's permanent MAC
                // while their own permanent MACs differ, e.g. a notebook adapter carrying a dock
                // adapter's own address; only the first such pair in adapter order is shown.
                if (carrier.currentMac && &owner != &carrier && *carrier.currentMac == owner.permanentMac &&
                    carrier.permanentMac != owner.permanentMac && stretch.state == "not cloned")
                {
                    stretch.state = "cloned";
                    stretch.mac = Utf8(owner.permanentMac);
                    stretch.label = "cloned " + stretch.mac;
                    stretch.detail =
                        "the MAC address of \"" + Utf8(owner.name) + "\" on \"" + Utf8(carrier.name) + "\"";
                }
            }
        }
        for (const sim::SimAdapterState& adapter : adapters)
        {
            // Waiting is checked only when nothing is cloned; the first running, cable-less
            // adapter with an announced arrival sets it, while the service runs.
            if (stretch.state == "not cloned" && running && adapter.currentMac && !adapter.cable &&
                announced.count(Utf8(adapter.name)) != 0)
            {
                stretch.state = "waiting";
                stretch.label = "waiting for the cable";
                stretch.detail = "\"" + Utf8(adapter.name) + "\" has no cable";
            }
        }
        Extend(lane.intervals, std::move(stretch));
    }
    return lane;
}

Lane TrayLane(const std::vector<TrayChange>& changes, int64_t endMs)
{
    Lane lane;
    lane.kind = "tray";
    lane.name = "tray icon";
    int64_t firstMs = changes.empty() ? endMs : changes.front().timeMs;
    // The lane shows no icon from 0 until the first change, and the whole run when nothing
    // changed.
    Extend(lane.intervals, {0, firstMs, "none", "no icon", "", ""});
    for (size_t k = 0; k < changes.size(); ++k)
    {
        const TrayChange& change = changes[k];
        LaneInterval stretch{change.timeMs, EndOf(changes, k, endMs), "none", "no icon", "", ""};
        if (change.present)
        {
            stretch.state = "icon";
            stretch.label = "icon " + std::to_string(change.icon) + ": " + Utf8(change.tip);
        }
        Extend(lane.intervals, std::move(stretch));
        if (change.balloonShown)
        {
            // A balloon shown or gone becomes a mark at the change's time; balloonGone is used in
            // the text as it stands.
            lane.marks.push_back({change.timeMs, "balloon",
                                  "balloon \"" + Utf8(change.balloonShown->title) + "\" \"" +
                                      Utf8(change.balloonShown->text) + "\"",
                                  false});
        }
        if (!change.balloonGone.empty())
        {
            lane.marks.push_back({change.timeMs, "balloon", "balloon " + change.balloonGone, false});
        }
    }
    return lane;
}

} // namespace

// For each snapshot up to endMs, running present adapters are grouped by current MAC, and a group
// of two or more is a duplicate lasting until the next snapshot, capped at endMs. A group with the
// same MAC and names that continues a found stretch lengthens it: snapshots at 0, 300 and 700 with
// two adapters sharing X at 0 and 300 and a run ending at 1000 give one entry [0, 700).
std::vector<DuplicateMac> FindDuplicateMacs(const std::vector<AdapterSnapshot>& snapshots, int64_t endMs)
{
    std::vector<DuplicateMac> found;
    for (size_t k = 0; k < snapshots.size() && snapshots[k].timeMs <= endMs; ++k)
    {
        std::map<std::wstring, std::vector<std::string>> carriers; // MAC -> the running adapters with it
        for (const sim::SimAdapterState& adapter : snapshots[k].adapters)
        {
            if (adapter.present && adapter.currentMac)
            {
                carriers[*adapter.currentMac].push_back(Utf8(adapter.name));
            }
        }
        int64_t startMs = snapshots[k].timeMs;
        int64_t stopMs = std::min(EndOf(snapshots, k, endMs), endMs);
        for (auto& [mac, names] : carriers)
        {
            if (names.size() < 2)
            {
                continue;
            }
            std::string text = Utf8(mac);
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const DuplicateMac& d)
                                     { return d.endMs == startMs && d.mac == text && d.adapters == names; });
            if (same != found.end())
            {
                same->endMs = stopMs;
            }
            else
            {
                found.push_back({startMs, stopMs, text, names});
            }
        }
    }
    return found;
}

int64_t DuplicateMacTotalMs(const std::vector<DuplicateMac>& duplicates)
{
    // Two pairs at once (three adapters with one address, or two addresses shared) count once.
    std::map<int64_t, int64_t> stretches;
    // Stretches are keyed by start, keeping the latest end for a shared start.
    for (const DuplicateMac& duplicate : duplicates)
    {
        int64_t& end = stretches[duplicate.startMs];
        end = std::max(end, duplicate.endMs);
    }
    int64_t total = 0;
    int64_t coveredTo = INT64_MIN;
    // Sweeps in start order and counts only the part past what is covered: [0,500), [200,400) and
    // [450,900) add 500, then 0, then 400, for a total of 900.
    for (const auto& [start, end] : stretches)
    {
        int64_t from = std::max(start, coveredTo);
        if (end > from)
        {
            total += end - from;
        }
        coveredTo = std::max(coveredTo, end);
    }
    return total;
}

Timeline BuildTimeline(const CRunRecording& recording, const std::vector<sim::EventRecord>& events,
                       int64_t endMs)
{
    Timeline timeline;
    timeline.endMs = endMs;
    std::vector<AdapterSnapshot> snapshots = recording.Adapters();
    std::vector<ServiceChange> service = recording.Service();
    // Needs at least one adapter snapshot, since the first one fixes the adapter lanes, their
    // order and the first colours.
    for (size_t i = 0; i < snapshots.front().adapters.size(); ++i)
    {
        timeline.lanes.push_back(AdapterLane(snapshots, i, endMs));
    }
    timeline.lanes.push_back(ServiceLane(service, endMs));
    timeline.lanes.push_back(CloneLane(snapshots, service, events, endMs));
    timeline.lanes.push_back(TrayLane(recording.TrayChanges(), endMs));

    // Each recorded step becomes a marker; a failed one carries its failure text and is flagged.
    for (const StepOutcome& step : recording.Steps())
    {
        timeline.steps.push_back({step.timeMs, step.expectation ? "expect" : "step",
                                  step.text + (step.failure ? ": FAILED, " + *step.failure : ""),
                                  step.failure.has_value()});
    }
    for (const sim::EventRecord& record : events)
    {
        timeline.events.push_back(
            {record.timeMs, std::string(EventTypeName(record.type)), Utf8(record.text), false});
    }
    // These are the same functions the runner's DuplicateMac check uses, now over the whole run.
    timeline.duplicates = FindDuplicateMacs(snapshots, endMs);
    timeline.duplicateMs = DuplicateMacTotalMs(timeline.duplicates);

    // Each adapter's own address first, in the machine's order, so that an address keeps its colour from one
    // report to the next; then any other address as it first shows.
    for (const sim::SimAdapterState& adapter : snapshots.front().adapters)
    {
        timeline.macs.push_back(Utf8(adapter.permanentMac));
    }
    // Any other address is added in lane order as it first appears, and each address is listed
    // only once.
    for (const Lane& lane : timeline.lanes)
    {
        for (const LaneInterval& stretch : lane.intervals)
        {
            if (!stretch.mac.empty() &&
                std::find(timeline.macs.begin(), timeline.macs.end(), stretch.mac) == timeline.macs.end())
            {
                timeline.macs.push_back(stretch.mac);
            }
        }
    }
    return timeline;
}

} // namespace kdx::kdxsim
