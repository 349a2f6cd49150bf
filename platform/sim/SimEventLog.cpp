/*
 * Simulates the event log. Registered source names get handles, and each report becomes an
 * EventRecord kept in memory; when a file path is given, the record is also appended to that file
 * as one JSON line. m_mutex guards the sources, records, file and callback. m_deliveryMutex
 * serialises whole reports, so callbacks run one at a time, outside the state lock. Failing calls
 * set the simulated last error, as the system calls do.
 */
#include "platform/sim/SimEventLog.h"

#include "platform/sim/SimLastError.h"
#include "platform/sim/Utf16.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace kdx::sim
{

namespace
{
// True only for a non-empty file whose last byte is not '\n'; a missing or empty file gives false.
bool EndsInsideALine(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0)
    {
        return false;
    }
    in.seekg(-1, std::ios::end);
    return in.get() != '\n';
}
} // namespace

// Keys keep this order (t, type, source, id, text); category and the separate strings are not
// written, only their joined text.
std::string EventRecordJson(const EventRecord& record)
{
    nlohmann::ordered_json line;
    line["t"] = record.timeMs;
    line["type"] = record.type;
    line["source"] = WideToUtf8(record.source);
    line["id"] = record.eventId;
    line["text"] = WideToUtf8(record.text);
    return line.dump();
}

CSimEventLog::CSimEventLog(Clock clock, std::optional<std::filesystem::path> file)
    : m_clock(std::move(clock)), m_filePath(std::move(file))
{
    if (m_filePath)
    {
        // Checked before this run appends anything, so only a leftover partial line from an
        // earlier run counts.
        bool bCutShort = EndsInsideALine(*m_filePath);
        m_file.open(*m_filePath, std::ios::out | std::ios::app | std::ios::binary);
        if (!m_file)
        {
            throw std::system_error(errno, std::generic_category(), m_filePath->string() + ": cannot open");
        }
        if (bCutShort)
        {
            // A run that was killed while writing left half a record: end it, so that the first record of
            // this run starts a line of its own instead of merging into that one.
            m_file << '\n';
        }
    }
}

CSimEventLog::~CSimEventLog() = default;

EventSourceHandle CSimEventLog::RegisterEventSourceW(const wchar_t* sourceName)
{
    std::lock_guard lock(m_mutex);
    if (sourceName == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The counter only grows, by 4 per registration, so a handle that was deregistered is not
    // handed out again to a later source.
    uintptr_t handle = m_nextSource;
    m_nextSource += 4;
    m_sources.emplace(handle, sourceName);
    return reinterpret_cast<EventSourceHandle>(handle);
}

bool CSimEventLog::ReportEventW(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                                uint16_t stringCount, const wchar_t** strings)
{
    // Held through the callback as well, so when two threads report at once, their callbacks run
    // in the order their records were stored.
    std::lock_guard delivery(m_deliveryMutex);
    EventRecord record;
    RecordCallback callback;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sources.find(reinterpret_cast<uintptr_t>(source));
        if (it == m_sources.end())
        {
            SetSimLastError(kErrorInvalidHandle);
            return false;
        }
        // A null array is only an error when strings are expected; with stringCount 0 the text
        // stays empty.
        if (stringCount != 0 && strings == nullptr)
        {
            SetSimLastError(kErrorInvalidParameter);
            return false;
        }
        // A null string rejects the whole report before anything is stored; the strings are joined
        // with single spaces, so "a" and "b" give the text "a b".
        for (uint16_t i = 0; i < stringCount; ++i)
        {
            if (strings[i] == nullptr)
            {
                SetSimLastError(kErrorInvalidParameter);
                return false;
            }
            record.strings.emplace_back(strings[i]);
            record.text += (i == 0 ? L"" : L" ") + record.strings.back();
        }
        record.timeMs = m_clock();
        record.source = it->second;
        record.type = type;
        record.category = category;
        record.eventId = eventId;
        m_records.push_back(record);
        if (m_file.is_open() && !m_bFileFailed)
        {
            m_file << EventRecordJson(record) << '\n';
            m_file.flush();
            if (!m_file)
            {
                // The simulated machine's log stays whole in memory; the file is a copy for people.
                m_bFileFailed = true;
                std::cerr << "simulated event log: " << m_filePath->string() << ": cannot write\n";
            }
        }
        // Copied under the lock and called after it is released, so the callback may call Records
        // or RecordCount without deadlocking.
        callback = m_callback;
    }
    if (callback)
    {
        callback(record);
    }
    return true;
}

bool CSimEventLog::DeregisterEventSource(EventSourceHandle source)
{
    std::lock_guard lock(m_mutex);
    // Deregistering the same handle twice fails the second time; records already stored from that
    // source stay.
    if (m_sources.erase(reinterpret_cast<uintptr_t>(source)) == 0)
    {
        SetSimLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

std::vector<EventRecord> CSimEventLog::Records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<EventRecord> CSimEventLog::RecordsSince(size_t index) const
{
    std::lock_guard lock(m_mutex);
    // An index at or past the end gives an empty list, so a caller can poll with the count it saw
    // last.
    if (index >= m_records.size())
    {
        return {};
    }
    return std::vector<EventRecord>(m_records.begin() + static_cast<ptrdiff_t>(index), m_records.end());
}

size_t CSimEventLog::RecordCount() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

void CSimEventLog::SetRecordCallback(RecordCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
}

size_t CSimEventLog::OpenSourceCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sources.size();
}

std::wstring CSimEventLog::SourceName(EventSourceHandle source) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_sources.find(reinterpret_cast<uintptr_t>(source));
    return it == m_sources.end() ? std::wstring() : it->second;
}

} // namespace kdx::sim
