/*
 * Writes the run's timeline to the terminal, each line stamped with simulated milliseconds taken
 * from the view's Clock or from the record being shown. The view's printing methods write under
 * one mutex, timed lines through LineLocked, so lines from simulated threads and from the driver
 * never mix mid-line, and Record can print adapter changes and its record under a single lock.
 * Console text is buffered per process until a line break completes it, and adapter state is
 * compared with what was last printed so that only changes appear.
 */
#include "tools/kdxsim/LiveView.h"

#include "platform/EventLog.h"
#include "platform/sim/Utf16.h"

#include <algorithm>
#include <cstdio>

namespace kdx::kdxsim
{

namespace
{

std::string MacText(const std::optional<std::wstring>& mac)
{
    return mac ? "MAC " + sim::WideToUtf8(*mac) : std::string("no MAC");
}

} // namespace

std::string FormatTime(int64_t milliseconds)
{
    char text[32];
    // Seconds are padded to four places, then milliseconds follow: 12000 gives "  12.000s",
    // 1234567 gives "1234.567s"; longer times widen the field.
    std::snprintf(text, sizeof(text), "%4lld.%03llds", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string FormatTimeInText(int64_t milliseconds)
{
    std::string text = FormatTime(milliseconds);
    // Drops the padding: "  12.000s" becomes "12.000s".
    return text.substr(text.find_first_not_of(' '));
}

std::string_view EventTypeName(uint16_t type)
{
    switch (type)
    {
        case kEventLogErrorType:
            return "error";
        case kEventLogWarningType:
            return "warning";
        case kEventLogInformationType:
            return "info";
        case 8:
            return "audit+";
        case 16:
            return "audit-";
        default:
            // A type not named above comes out as plain event.
            return "event";
    }
}

std::string DescribeRpcStatus(uint32_t status)
{
    // The number always comes first; the known failures add what they mean after it.
    std::string text = "status " + std::to_string(status);
    switch (status)
    {
        case kRpcSAccessDenied:
            return text + " (access denied)";
        case kEptSNotRegistered:
            return text + " (no process serves the interface)";
        case kRpcSServerUnavailable:
            return text + " (the serving process is gone)";
        case kRpcSCallFailed:
            return text + " (the call failed in the server)";
        default:
            return text;
    }
}

CLiveView::CLiveView(std::ostream& out, Clock clock, AdapterSource adapters)
    : m_out(out), m_clock(std::move(clock)), m_adapters(std::move(adapters))
{
}

// Callers hold m_mutex; each call writes one whole line and flushes it.
void CLiveView::LineLocked(int64_t timeMs, std::string_view tag, const std::string& text)
{
    std::string padded(tag);
    // Tags are padded to at least eight columns so the texts line up: "rpc" gets five spaces,
    // while a longer tag is kept whole and pushes its text right.
    padded.resize(std::max<size_t>(padded.size(), 8), ' ');
    m_out << FormatTime(timeMs) << "  " << padded << ' ' << text << '\n';
    m_out.flush(); // a person watches it as it happens
}

void CLiveView::Line(std::string_view tag, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    // The time is read when the line is printed; LineAt is for a line about an earlier moment.
    LineLocked(m_clock(), tag, text);
}

void CLiveView::LineAt(int64_t timeMs, std::string_view tag, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    LineLocked(timeMs, tag, text);
}

void CLiveView::Call(const sim::SimRpcCall& call)
{
    Line("rpc",
         sim::WideToUtf8(call.interfaceName + L"." + call.procedure + L" from " + call.client.account.name) +
             " (session " + std::to_string(call.client.session) + "): " + DescribeRpcStatus(call.status));
}

void CLiveView::Plain(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_out << text << '\n';
    m_out.flush();
}

void CLiveView::Record(const sim::EventRecord& record)
{
    std::lock_guard lock(m_mutex);
    // What changed before the service reported it shows first, at the record's time (in paced runs the clock
    // has moved on by a few milliseconds since).
    CheckAdaptersLocked(record.timeMs);
    LineLocked(record.timeMs, EventTypeName(record.type), sim::WideToUtf8(record.text));
}

void CLiveView::Console(uint32_t pid, const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    // The buffer outlives this call: text without a line break waits for a later call or for
    // FlushConsole.
    std::wstring& partial = m_consolePartial[pid];
    partial += text;
    size_t end;
    while ((end = partial.find(L'\n')) != std::wstring::npos)
    {
        std::wstring line = partial.substr(0, end);
        // A CRLF ending loses its carriage return; given "ab" and then "c\r\nd", the line abc is
        // printed and d waits.
        if (!line.empty() && line.back() == L'\r')
        {
            line.pop_back();
        }
        partial.erase(0, end + 1);
        LineLocked(m_clock(), "console", sim::WideToUtf8(line));
    }
}

void CLiveView::FlushConsole(uint32_t pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_consolePartial.find(pid);
    if (it == m_consolePartial.end())
    {
        return;
    }
    if (!it->second.empty())
    {
        LineLocked(m_clock(), "console", sim::WideToUtf8(it->second));
    }
    // The entry is dropped, so a later process with the same id starts with an empty buffer.
    m_consolePartial.erase(it);
}

void CLiveView::CheckAdapters()
{
    std::lock_guard lock(m_mutex);
    CheckAdaptersLocked(m_clock());
}

void CLiveView::CheckAdaptersLocked(int64_t timeMs)
{
    for (const sim::SimAdapterState& adapter : m_adapters())
    {
        Shown now{adapter.present, adapter.enabled, adapter.currentMac};
        auto it = m_shown.find(adapter.instanceId);
        std::string changes;
        auto add = [&changes](const std::string& change)
        { changes += (changes.empty() ? "" : ", ") + change; };
        // An adapter seen for the first time is printed in full: presence, enabled state and MAC.
        if (it == m_shown.end())
        {
            add(now.present ? "present" : "absent");
            add(now.enabled ? "enabled" : "disabled");
            add(MacText(now.mac));
        }
        else
        {
            const Shown& before = it->second;
            if (before.present != now.present)
            {
                add(now.present ? "present" : "absent");
            }
            if (before.enabled != now.enabled)
            {
                add(now.enabled ? "enabled" : "disabled");
            }
            if (before.mac != now.mac)
            {
                // A MAC change shows both values, as in MAC X (was no MAC).
                add(MacText(now.mac) + " (was " + MacText(before.mac) + ")");
            }
        }
        if (!changes.empty())
        {
            LineLocked(timeMs, "adapter", "\"" + sim::WideToUtf8(adapter.name) + "\": " + changes);
            // m_shown moves on only when a line is printed, so it always matches what the terminal
            // last showed for that adapter.
            m_shown[adapter.instanceId] = now;
        }
    }
}

} // namespace kdx::kdxsim
