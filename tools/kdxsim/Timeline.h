// The report's timeline: what a run recorded (tools/kdxsim/RunRecording.h) and the event log's records,
// turned into lanes of intervals over the simulated time, marks and the times two adapters shared a MAC
// address. It reads; it models nothing of its own beyond naming what the recording shows.
#pragma once

#include "platform/sim/SimEventLog.h"
#include "tools/kdxsim/RunRecording.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kdx::kdxsim
{

// A stretch of one lane in one state, from startMs up to (not including) endMs.
struct LaneInterval
{
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string state;  // adapter: "absent", "disabled", "running"; service: "stopped", "starting", ...
    std::string label;  // what the lane's bar says (an adapter's MAC address, the tray's tip)
    std::string mac;    // the MAC address the adapter carries (or the clone puts on the dock): its colour
    std::string detail; // more than fits on the bar, for its hover text
    bool operator==(const LaneInterval&) const = default;
};

struct TimeMark
{
    int64_t timeMs = 0;
    std::string kind; // "step", "expect", "info", "warning", "error", "restart", "balloon"
    std::string text;
    bool failed = false;
};

struct Lane
{
    std::string kind; // "adapter", "service", "clone", "tray"
    std::string name;
    std::vector<LaneInterval> intervals; // in time order, covering the run from 0 to its end
    std::vector<TimeMark> marks;         // restarts on the clone lane, balloons on the tray lane
};

// Two present, running adapters carrying one MAC address, from startMs to endMs (equal when it lasted less
// than a simulated millisecond).
struct DuplicateMac
{
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string mac;
    std::vector<std::string> adapters; // their names
};

struct Timeline
{
    int64_t endMs = 0;
    std::vector<Lane> lanes; // every adapter in the machine's order, then the service, the clone, the tray
    std::vector<TimeMark> steps;
    std::vector<TimeMark> events;
    std::vector<DuplicateMac> duplicates;
    int64_t duplicateMs = 0;
    std::vector<std::string> macs; // every MAC address shown, in the order of their colours
};

// The duplicates among the snapshots up to endMs.
std::vector<DuplicateMac> FindDuplicateMacs(const std::vector<AdapterSnapshot>& snapshots, int64_t endMs);
int64_t DuplicateMacTotalMs(const std::vector<DuplicateMac>& duplicates);

Timeline BuildTimeline(const CRunRecording& recording, const std::vector<sim::EventRecord>& events,
                       int64_t endMs);

} // namespace kdx::kdxsim
