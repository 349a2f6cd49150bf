// The simulated Application event log. Any source name registers, as on the system. Each report becomes a
// record (time from the simulated clock, source, type, category, event id, insertion strings, and the text:
// the single string, or the strings joined with spaces) kept in memory and, with a file, appended to it as
// one JSON line: {"t":MS,"type":N,"source":"...","id":N,"text":"..."} in UTF-8. Thread-safe.
#pragma once

#include "platform/EventLog.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kdx::sim
{

struct EventRecord
{
    int64_t timeMs = 0;
    std::wstring source;
    uint16_t type = 0;
    uint16_t category = 0;
    uint32_t eventId = 0;
    std::vector<std::wstring> strings;
    std::wstring text;

    bool operator==(const EventRecord&) const = default;
};

// The record's line in the log file, without the line end.
std::string EventRecordJson(const EventRecord& record);

class CSimEventLog : public IEventLog
{
  public:
    using Clock = std::function<int64_t()>; // milliseconds of the simulated clock
    using RecordCallback = std::function<void(const EventRecord&)>;

    // The file is created when missing and appended to; one that cannot be opened throws std::system_error.
    CSimEventLog(Clock clock, std::optional<std::filesystem::path> file = std::nullopt);
    ~CSimEventLog() override;
    CSimEventLog(const CSimEventLog&) = delete;
    CSimEventLog& operator=(const CSimEventLog&) = delete;

    // A null name fails with 87.
    EventSourceHandle RegisterEventSourceW(const wchar_t* sourceName) override;
    // An unknown handle fails with 6; strings null while stringCount is not 0, or a null string, with 87.
    bool ReportEventW(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                      uint16_t stringCount, const wchar_t** strings) override;
    // An unknown handle fails with 6.
    bool DeregisterEventSource(EventSourceHandle source) override;

    std::vector<EventRecord> Records() const;
    // The records from index on (none when index is past the end): what a live view polls for.
    std::vector<EventRecord> RecordsSince(size_t index) const;
    size_t RecordCount() const;
    // Called on the reporting thread after each record is kept, in record order, outside the lock that
    // guards the records (so it may read them). Empty to stop.
    void SetRecordCallback(RecordCallback callback);
    size_t OpenSourceCount() const;
    // The name a source handle was registered with; empty for an unknown handle.
    std::wstring SourceName(EventSourceHandle source) const;

  private:
    Clock m_clock;
    mutable std::mutex m_mutex;
    // Held from keeping a record to its callback's return, so that callbacks see records in order; recursive
    // so that a callback may itself report.
    std::recursive_mutex m_deliveryMutex;
    std::map<uintptr_t, std::wstring> m_sources;
    uintptr_t m_nextSource = 0x10;
    std::vector<EventRecord> m_records;
    RecordCallback m_callback;
    std::optional<std::filesystem::path> m_filePath;
    std::ofstream m_file;
    bool m_bFileFailed = false;
};

} // namespace kdx::sim
