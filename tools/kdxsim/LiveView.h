// What the terminal shows while a story runs: one line per story step, per event-log record, per line a
// program prints on its console, per change of an adapter's presence, enabled state or current MAC, and the
// tray's lines (tools/kdxsim/TrayStory.h), each
// with the simulated time ("  12.000s"). Nothing in it comes from real time or from addresses, so a run in
// virtual time prints the same bytes every time.
//
// Records and console text arrive on the simulated threads that report them, steps on the driver: one mutex
// keeps lines whole. In the token modes only one simulated thread runs at a time, so the order is the run's.
#pragma once

#include "platform/sim/SimDevices.h"
#include "platform/sim/SimEventLog.h"
#include "platform/sim/SimRpc.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::kdxsim
{

// "  12.000s": seconds right-aligned in four places, then milliseconds.
std::string FormatTime(int64_t milliseconds);
// "12.000s": the same within a sentence.
std::string FormatTimeInText(int64_t milliseconds);
// The event type as the event viewer names its level: "info", "warning", "error".
std::string_view EventTypeName(uint16_t type);
// "status 0"; a failure with what it means: "status 1753 (no process serves the interface)".
std::string DescribeRpcStatus(uint32_t status);

class CLiveView
{
  public:
    using Clock = std::function<int64_t()>;
    using AdapterSource = std::function<std::vector<sim::SimAdapterState>()>;

    CLiveView(std::ostream& out, Clock clock, AdapterSource adapters);

    // One line: the time, a tag of eight columns, the text.
    void Line(std::string_view tag, const std::string& text);
    // One line at a time already past: what happened then and is shown now.
    void LineAt(int64_t timeMs, std::string_view tag, const std::string& text);
    // A line without time, such as the header and the summary.
    void Plain(const std::string& text);
    // An event-log record; then the adapters' changes it may have followed.
    void Record(const sim::EventRecord& record);
    // A call over the control channel, when it has ended: who called what, and its status.
    void Call(const sim::SimRpcCall& call);
    // Console text of a process: printed line by line as lines complete.
    void Console(uint32_t pid, const std::wstring& text);
    // The rest of the process's console text that did not end with a line break.
    void FlushConsole(uint32_t pid);
    // Prints each adapter whose presence, enabled state or current MAC differs from what was last printed
    // (every adapter, the first time).
    void CheckAdapters();

  private:
    struct Shown
    {
        bool present = false;
        bool enabled = false;
        std::optional<std::wstring> mac;
    };

    void LineLocked(int64_t timeMs, std::string_view tag, const std::string& text);
    void CheckAdaptersLocked(int64_t timeMs);

    std::ostream& m_out;
    Clock m_clock;
    AdapterSource m_adapters;
    std::recursive_mutex m_mutex;
    std::map<std::wstring, Shown> m_shown;             // by instance ID
    std::map<uint32_t, std::wstring> m_consolePartial; // by process id
};

} // namespace kdx::kdxsim
