// Timing of single calls over the control channel, for the benchmarks: each call's wall time, and the median
// and the 99th percentile of a run of them.
#pragma once

#include "protocol/RpcClient.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace kdx::test
{

struct CallTimes
{
    double medianMicroseconds = 0;
    double p99Microseconds = 0;
    size_t failed = 0;
};

// Makes `calls` GetStatusEx calls through the client, timing each one.
inline CallTimes TimeGetStatusEx(protocol::CRpcClient& client, size_t calls)
{
    using Clock = std::chrono::steady_clock;
    protocol::CServiceControlClient service(client);
    std::vector<double> times;
    times.reserve(calls);
    CallTimes result;
    for (size_t i = 0; i < calls; ++i)
    {
        protocol::RpcLong enabled = 0;
        protocol::RpcLong cloning = 0;
        protocol::RpcLong cable = 0;
        wchar_t dock[protocol::kNameChars];
        wchar_t source[protocol::kNameChars];
        Clock::time_point begin = Clock::now();
        RpcStatus status = service.GetStatusEx(&enabled, &cloning, &cable, dock, source);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        result.failed += status != kRpcSOk ? 1 : 0;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
    {
        result.medianMicroseconds = times[times.size() / 2];
        result.p99Microseconds = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return result;
}

} // namespace kdx::test
