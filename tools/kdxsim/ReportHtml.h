// The report of a run as one HTML file that a browser opens without anything else: the timeline drawn as
// inline SVG (lanes, marks, the bands where two adapters shared a MAC address), a little CSS, a little script
// for the zoom, and the timeline's data as JSON for programs. The markup is well-formed XML as well, so that
// any XML parser can read it.
#pragma once

#include "tools/kdxsim/Timeline.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kdx::kdxsim
{

struct ReportHeader
{
    std::string machine;
    std::string story;
    std::string pace;
    size_t failedSteps = 0;
};

// "two adapters shared a MAC address for 4000 ms", with how many times when any lasted less than a
// millisecond or there were several.
std::string DuplicateMacSentence(const Timeline& timeline);
nlohmann::ordered_json TimelineJson(const Timeline& timeline);
std::string ReportHtml(const Timeline& timeline, const ReportHeader& header);

} // namespace kdx::kdxsim
