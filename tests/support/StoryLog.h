// What a docking story leaves to look at: the event log as lines (time, type, text), the engine's messages
// built from the adapters' names, and snapshots of the machine taken as each record is written, so that a
// test can tell in which order the service changed things.
#pragma once

#include "platform/Text.h"
#include "platform/sim/Utf16.h"
#include "tests/support/Notebook.h"

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kdx::test
{

// The first line of a run started without arguments, and the wired adapter's address as NetworkAddress holds
// it.
inline constexpr wchar_t kRunLine[] = L"CService::Run() called with 1 parameter(s): KDXSVC64.";
inline constexpr wchar_t kWiredAddress[] = L"8C1645112233";

struct LogLine
{
    int64_t timeMs = 0;
    uint16_t type = 0;
    std::wstring text;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os)
{
    *os << "{" << line.timeMs << ", " << line.type << ", \"" << sim::WideToUtf8(line.text) << "\"}";
}

inline LogLine Info(int64_t timeMs, std::wstring text)
{
    return {timeMs, kLogInformation, std::move(text)};
}
inline LogLine Warning(int64_t timeMs, std::wstring text)
{
    return {timeMs, kLogWarning, std::move(text)};
}
inline LogLine Error(int64_t timeMs, std::wstring text)
{
    return {timeMs, kLogError, std::move(text)};
}

// The control channel's server reports its start and stop in every run; the stories of the engine leave those
// two lines out (the channel's own tests check them).
inline bool IsChannelServerLine(const std::wstring& text)
{
    return text == L"Rpc Server started." || text == L"Rpc Server terminated.";
}

inline std::vector<LogLine> LinesSince(sim::CSimEventLog& log, size_t from)
{
    std::vector<LogLine> lines;
    for (const auto& record : log.RecordsSince(from))
    {
        if (!IsChannelServerLine(record.text))
        {
            lines.push_back({record.timeMs, record.type, record.text});
        }
    }
    return lines;
}

// The texts the engine writes, as a reader of the event log sees them: cut to the 255 characters that a
// message buffer holds.
namespace msg
{
inline std::wstring Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text = FormatStringV(format, args);
    va_end(args);
    return text.substr(0, kMessageSize - 1);
}
inline std::wstring Arrived(const std::wstring& name)
{
    return Format(L"Adapter \"%ls\" has been arrived.", name.c_str());
}
inline std::wstring Preferred(int index, uint32_t type, bool found)
{
    return Format(L"CService::OnDeviceArrival() - preferred adapter %d media type 0x%08X %ls.", index, type,
                  found ? L"found" : L"not found");
}
inline std::wstring WillUse(const std::wstring& name)
{
    return Format(L"Will use adapter \"%ls\" as source for cloning.", name.c_str());
}
inline std::wstring Disabled(const std::wstring& name)
{
    return Format(L"Network adapter \"%ls\" has been disabled.", name.c_str());
}
inline std::wstring AlreadyDisabled(const std::wstring& name)
{
    return Format(L"Source adapter \"%ls\" already administratively disabled.", name.c_str());
}
inline std::wstring Replaced(const std::wstring& destination, const std::wstring& source)
{
    return Format(L"MAC Address of adapter \"%ls\" has been replaced by MAC Address of \"%ls\".",
                  destination.c_str(), source.c_str());
}
inline std::wstring CableOut(const std::wstring& name)
{
    return Format(L"Network cable has been disconnected from \"%ls\".", name.c_str());
}
inline std::wstring Removed(const std::wstring& name)
{
    return Format(L"Adapter \"%ls\" has been removed.", name.c_str());
}
inline std::wstring ReEnabled(const std::wstring& name)
{
    return Format(L"Network adapter \"%ls\" has been re-enabled.", name.c_str());
}
inline std::wstring DisableError(uint32_t code, const std::wstring& name)
{
    return Format(L"Error 0x%08X disabling adapter \"%ls\"!", code, name.c_str());
}
inline std::wstring SetAddressError(uint32_t code, const std::wstring& name)
{
    return Format(L"Error 0x%08X setting adapter \"%ls\" MAC Address!", code, name.c_str());
}
inline std::wstring ReloadError(uint32_t code, const std::wstring& name)
{
    return Format(L"Error 0x%08X reloading adapter \"%ls\"!", code, name.c_str());
}
inline std::wstring ReEnableError(uint32_t code, const std::wstring& name)
{
    return Format(L"Error 0x%08X re-enabling adapter \"%ls\"!", code, name.c_str());
}
inline std::wstring ResetFailed(uint32_t code)
{
    return Format(L"CAdapter::ResetNetworkAddress() failed with error 0x%08X.", code);
}
inline std::wstring UncloneReloadFailed(uint32_t code)
{
    return Format(L"CAdapter::Reload() failed with error 0x%08X.", code);
}
inline std::wstring UncloneException(uint32_t code)
{
    return Format(L"CService::Unclone() - got exception with code 0x%08X.", code);
}
inline std::wstring RemovalException(uint32_t code)
{
    return Format(L"CService::OnDeviceRemoveComplete() - got exception with code 0x%08X.", code);
}
inline std::wstring SubscriptionFailed(uint32_t result)
{
    return Format(L"ExecNotificationQueryAsync() failed with result 0x%08X", result);
}
inline constexpr wchar_t kNoSource[] = L"Did not find suitable source adapter for cloning, exiting!";
inline constexpr wchar_t kEntering[] = L"Entering CService::Unclone()";
inline constexpr wchar_t kLeaving[] = L"Leaving CService::Unclone()";
inline constexpr wchar_t kResetDone[] = L"Destination adapter network address has been reset successfully.";
inline constexpr wchar_t kReloadDone[] = L"Destination adapter has been reloaded successfully.";
inline constexpr wchar_t kNoDestination[] = L"CService::Unclone() called and Destination Adapter IS NULL!";
inline constexpr wchar_t kNoSourceObject[] = L"CService::Unclone() called and Source Adapter IS NULL!";
inline constexpr wchar_t kRemovalReset[] = L"CService::OnDeviceRemoveComplete() - reseting event.";
inline constexpr wchar_t kCloningDisabled[] = L"Cloning disabled.";
inline constexpr wchar_t kTerminated[] = L"CService::Run() - service terminated.";
} // namespace msg

// The machine as it was when the service wrote one record.
struct DockingSnapshot
{
    int64_t timeMs = 0;
    std::wstring text;
    bool sourceEnabled = false;
    std::optional<std::wstring> dockMac; // what the dock adapter's driver uses; none while it does not run
    uint32_t dockStarts = 0;
    std::optional<std::wstring> networkAddress;
    std::optional<std::wstring> disabledAdapter;
    size_t mediaSubscriptions = 0;
    uint32_t reloading = 0;
};

// Takes a snapshot at every record the service writes, on the writing thread, while the service waits for
// the write to end: nothing changes between the record and its snapshot.
class CSnapshotRecorder
{
  public:
    explicit CSnapshotRecorder(CNotebook& notebook, const wchar_t* sourceId = kWiredId) : m_notebook(notebook)
    {
        std::wstring source = sourceId;
        notebook.Sim().EventLog().SetRecordCallback(
            [this, source](const sim::EventRecord& record)
            {
                sim::CSimNotebook& sim = m_notebook.Sim();
                DockingSnapshot snapshot;
                snapshot.timeMs = record.timeMs;
                snapshot.text = record.text;
                snapshot.sourceEnabled = sim.Devices().Adapter(source)->enabled;
                snapshot.dockMac = sim.Devices().Adapter(kDockId)->currentMac;
                snapshot.dockStarts = sim.Devices().Adapter(kDockId)->starts;
                snapshot.networkAddress = m_notebook.NetworkAddress();
                snapshot.disabledAdapter = m_notebook.DisabledAdapter();
                snapshot.mediaSubscriptions = sim.Wmi().Subscriptions();
                // The record is written by a thread of the service's process, so the global is its own.
                snapshot.reloading = g_pService != nullptr ? g_pService->m_bReloading.load() : 0;
                m_snapshots.push_back(std::move(snapshot));
            });
    }
    ~CSnapshotRecorder() { m_notebook.Sim().EventLog().SetRecordCallback({}); }
    CSnapshotRecorder(const CSnapshotRecorder&) = delete;
    CSnapshotRecorder& operator=(const CSnapshotRecorder&) = delete;

    // The snapshot at the first record with this text; a test fails when there is none.
    const DockingSnapshot& At(const std::wstring& text) const
    {
        for (const DockingSnapshot& snapshot : m_snapshots)
        {
            if (snapshot.text == text)
            {
                return snapshot;
            }
        }
        throw std::runtime_error("no record with the text " + sim::WideToUtf8(text));
    }
    const std::vector<DockingSnapshot>& All() const { return m_snapshots; }

  private:
    CNotebook& m_notebook;
    std::vector<DockingSnapshot> m_snapshots;
};

} // namespace kdx::test
