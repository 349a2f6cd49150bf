#include "platform/sim/SimEventLog.h"

#include "ScopedTempDir.h"
#include "platform/Handles.h"
#include "platform/sim/SimLastError.h"
#include "platform/sim/faults/FaultyEventLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <sstream>
#include <thread>

namespace kdx::sim
{
namespace
{

using test::CScopedTempDir;
using test::ReadBytes;
using test::WriteBytes;

class SimEventLogTest : public ::testing::Test
{
  protected:
    // Goes through IEventLog so the same helper drives either the plain log or the faulty wrapper;
    // an empty list passes nullptr with a count of 0, and the category is always 0.
    bool Report(EventSourceHandle source, uint16_t type, uint32_t id, std::vector<const wchar_t*> strings,
                IEventLog& log)
    {
        return log.ReportEventW(source, type, 0, id, static_cast<uint16_t>(strings.size()),
                                strings.empty() ? nullptr : strings.data());
    }

    // Only the faulty wrapper in FaultsReachEveryCall reads these rules.
    CSimFaults m_faults;
    // Tests change this value between reports to set each record's timeMs; it is declared before
    // m_log so it is initialised first.
    int64_t m_nowMs = 1000;
    CSimEventLog m_log{[this] { return m_nowMs; }};
};

TEST_F(SimEventLogTest, RecordsWhatIsReported)
{
    // CEventSource holds the handle for the scope; ConcurrentReportersLoseNothing relies on its
    // destruction leaving no source open.
    CEventSource source(m_log, m_log.RegisterEventSourceW(L"KDXSVC64"));
    ASSERT_TRUE(source);
    const wchar_t* one[] = {L"Service started."};
    ASSERT_TRUE(m_log.ReportEventW(source.Get(), kEventLogInformationType, 3, 0x40000064, 1, one));
    m_nowMs = 2500;
    const wchar_t* several[] = {L"Adapter", L"cloned", L"00-11-22-33-44-55"};
    ASSERT_TRUE(m_log.ReportEventW(source.Get(), kEventLogWarningType, 0, 7, 3, several));
    ASSERT_TRUE(m_log.ReportEventW(source.Get(), kEventLogErrorType, 0, 8, 0, nullptr));

    std::vector<EventRecord> records = m_log.Records();
    ASSERT_EQ(records.size(), 3u);
    // With one string the text equals that string; several are joined with single spaces, and no
    // strings give empty text.
    EXPECT_EQ(records[0], (EventRecord{1000,
                                       L"KDXSVC64",
                                       kEventLogInformationType,
                                       3,
                                       0x40000064,
                                       {L"Service started."},
                                       L"Service started."}));
    EXPECT_EQ(records[1].timeMs, 2500);
    EXPECT_EQ(records[1].type, kEventLogWarningType);
    EXPECT_EQ(records[1].strings.size(), 3u);
    EXPECT_EQ(records[1].text, L"Adapter cloned 00-11-22-33-44-55");
    EXPECT_EQ(records[2].text, L"");
    EXPECT_EQ(records[2].eventId, 8u);

    EXPECT_EQ(m_log.RecordCount(), 3u);
    // RecordsSince(n) returns the records from index n on, so 1 of 3 yields the last two, and 3 or
    // 10 yields none.
    EXPECT_EQ(m_log.RecordsSince(1), (std::vector<EventRecord>{records[1], records[2]}));
    EXPECT_TRUE(m_log.RecordsSince(3).empty());
    EXPECT_TRUE(m_log.RecordsSince(10).empty());
}

TEST_F(SimEventLogTest, EachHandleReportsUnderItsOwnSource)
{
    CEventSource a(m_log, m_log.RegisterEventSourceW(L"First"));
    CEventSource b(m_log, m_log.RegisterEventSourceW(L"Any name at all"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(m_log.OpenSourceCount(), 2u);
    ASSERT_TRUE(Report(b.Get(), kEventLogInformationType, 1, {L"x"}, m_log));
    ASSERT_TRUE(Report(a.Get(), kEventLogInformationType, 1, {L"y"}, m_log));
    EXPECT_EQ(m_log.Records()[0].source, L"Any name at all");
    EXPECT_EQ(m_log.Records()[1].source, L"First");
}

TEST_F(SimEventLogTest, BadCallsFailWithTheLastError)
{
    // Clearing the error first proves the failing call itself set it.
    SetSimLastError(0);
    EXPECT_EQ(m_log.RegisterEventSourceW(nullptr), nullptr);
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter);

    EventSourceHandle source = m_log.RegisterEventSourceW(L"S");
    ASSERT_NE(source, nullptr);
    // A count of 2 with a null array is rejected, as is an array holding a null entry.
    EXPECT_FALSE(m_log.ReportEventW(source, kEventLogErrorType, 0, 1, 2, nullptr));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter);
    const wchar_t* withNull[] = {L"a", nullptr};
    EXPECT_FALSE(m_log.ReportEventW(source, kEventLogErrorType, 0, 1, 2, withNull));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter);

    // Once deregistered, the handle is invalid both for reporting and for a second deregistration.
    EXPECT_TRUE(m_log.DeregisterEventSource(source));
    SetSimLastError(0);
    EXPECT_FALSE(Report(source, kEventLogErrorType, 1, {L"late"}, m_log));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidHandle);
    SetSimLastError(0);
    EXPECT_FALSE(m_log.DeregisterEventSource(source));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidHandle);
    // None of the rejected reports were stored.
    EXPECT_EQ(m_log.RecordCount(), 0u);
    EXPECT_EQ(m_log.OpenSourceCount(), 0u);
}

TEST_F(SimEventLogTest, FaultsReachEveryCall)
{
    constexpr uint32_t kCode = 0x6D9;
    CFaultyEventLog faulty(m_log, m_faults);
    // The rule's last argument picks the source; "kdxsvc" matches KDXSVC64 but not Other, so the
    // match is not plain case-sensitive equality.
    m_faults.FailNth(L"RegisterEventSourceW", 1, kCode, L"kdxsvc");
    SetSimLastError(0);
    EXPECT_EQ(faulty.RegisterEventSourceW(L"KDXSVC64"), nullptr);
    EXPECT_EQ(GetSimLastError(), kCode);
    CEventSource other(m_log, faulty.RegisterEventSourceW(L"Other"));
    EXPECT_TRUE(other) << "the rule names another source";
    CEventSource source(m_log, faulty.RegisterEventSourceW(L"KDXSVC64"));
    // The rule fails only its first matching call, so the second registration of the same name
    // succeeds.
    ASSERT_TRUE(source) << "the rule fired once";

    m_faults.FailNth(L"ReportEventW", 1, kCode, L"KDXSVC64");
    SetSimLastError(0);
    EXPECT_FALSE(Report(source.Get(), kEventLogErrorType, 1, {L"lost"}, faulty));
    EXPECT_EQ(GetSimLastError(), kCode);
    // The wrapper fails the call without forwarding it, so the underlying log stores nothing.
    EXPECT_EQ(m_log.RecordCount(), 0u) << "a faulted report records nothing";
    EXPECT_TRUE(Report(source.Get(), kEventLogErrorType, 1, {L"kept"}, faulty));

    // No source filter is given here, so the rule applies to whichever handle is deregistered
    // next.
    m_faults.FailNth(L"DeregisterEventSource", 1, kCode);
    // Releasing keeps CEventSource from deregistering the handle again when it goes out of scope.
    EventSourceHandle raw = source.Release();
    EXPECT_FALSE(faulty.DeregisterEventSource(raw));
    EXPECT_EQ(GetSimLastError(), kCode);
    // Only the Other source remains open, even though the call reported failure.
    EXPECT_EQ(m_log.OpenSourceCount(), 1u) << "a faulted deregistration still releases the handle";
    EXPECT_FALSE(Report(raw, kEventLogErrorType, 1, {L"late"}, faulty));
    // The handle is already gone, so the underlying log rejects it with its own error rather than
    // the fault code.
    EXPECT_EQ(GetSimLastError(), kErrorInvalidHandle);
}

TEST_F(SimEventLogTest, CallbackSeesEachRecordInOrder)
{
    std::vector<EventRecord> seen;
    m_log.SetRecordCallback(
        [&](const EventRecord& record)
        {
            seen.push_back(record);
            // The count already includes the record when the callback runs.
            EXPECT_EQ(m_log.RecordCount(), seen.size()) << "the record is kept before the callback runs";
        });
    CEventSource source(m_log, m_log.RegisterEventSourceW(L"S"));
    ASSERT_TRUE(Report(source.Get(), kEventLogInformationType, 1, {L"one"}, m_log));
    ASSERT_TRUE(Report(source.Get(), kEventLogInformationType, 2, {L"two"}, m_log));
    EXPECT_EQ(seen, m_log.Records());

    // An empty function turns the callback off.
    m_log.SetRecordCallback({});
    ASSERT_TRUE(Report(source.Get(), kEventLogInformationType, 3, {L"three"}, m_log));
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SimEventLogTest, AppendsJsonLinesToTheFile)
{
    CScopedTempDir dir;
    const std::filesystem::path file = dir.Path() / "events.jsonl";
    // Existing content must survive, showing the log appends instead of truncating.
    WriteBytes(file, "{\"earlier\":true}\n");
    int64_t now = 42;
    {
        // The inner scope destroys the log before the file is read back.
        CSimEventLog log([&] { return now; }, file);
        CEventSource source(log, log.RegisterEventSourceW(L"Gr\u00FC\u00DFe"));
        ASSERT_TRUE(
            Report(source.Get(), kEventLogWarningType, 0xC0000001, {L"say \"hi\"", L"\u65E5\u672C\\"}, log));
        now = 43;
        ASSERT_TRUE(Report(source.Get(), kEventLogInformationType, 2, {}, log));
    }
    std::istringstream lines(ReadBytes(file));
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
    {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "{\"earlier\":true}") << "the file is appended to";

    nlohmann::json first = nlohmann::json::parse(all[1]);
    // Names and strings are written as UTF-8 with quotes and backslashes escaped, so the line
    // parses back; the id stays unsigned.
    EXPECT_EQ(first, (nlohmann::json{{"t", 42},
                                     {"type", 2},
                                     {"source", "Gr\xC3\xBC\xC3\x9F"
                                                "e"},
                                     {"id", 0xC0000001u},
                                     {"text", "say \"hi\" \xE6\x97\xA5\xE6\x9C\xAC\\"}}));
    // Beyond parsing, the raw line must begin with t, type and source in that order.
    EXPECT_EQ(all[1].rfind("{\"t\":42,\"type\":2,\"source\":", 0), 0u)
        << "fields in a fixed order: " << all[1];
    nlohmann::json second = nlohmann::json::parse(all[2]);
    EXPECT_EQ(second["t"], 43);
    EXPECT_EQ(second["text"], "");
}

TEST_F(SimEventLogTest, ARecordCutShortByAKilledRunStaysOnItsOwnLine)
{
    CScopedTempDir dir;
    const std::filesystem::path file = dir.Path() / "events.jsonl";
    // The file ends partway through a record, with no newline.
    WriteBytes(file, "{\"t\":1,\"type\":4,\"sou");
    {
        CSimEventLog log([] { return int64_t{7}; }, file);
        CEventSource source(log, log.RegisterEventSourceW(L"KDXSVC64"));
        ASSERT_TRUE(Report(source.Get(), kEventLogInformationType, 1, {L"next run"}, log));
    }
    std::string bytes = ReadBytes(file);
    // The log puts a newline first, so the cut-off fragment stays on its own line and the new
    // record starts fresh.
    ASSERT_EQ(bytes.rfind("{\"t\":1,\"type\":4,\"sou\n{", 0), 0u) << bytes;
    std::string last = bytes.substr(bytes.find('\n') + 1);
    ASSERT_FALSE(last.empty());
    // Each record line ends with its own newline.
    EXPECT_EQ(last.back(), '\n');
    EXPECT_EQ(nlohmann::json::parse(last)["text"], "next run") << "the new record reads whole";
}

TEST_F(SimEventLogTest, AFileThatCannotBeOpenedIsAnError)
{
    CScopedTempDir dir;
    // The parent directory does not exist, so opening fails and the constructor throws.
    EXPECT_THROW(CSimEventLog([] { return int64_t{0}; }, dir.Path() / "missing" / "events.jsonl"),
                 std::system_error);
}

TEST_F(SimEventLogTest, ConcurrentReportersLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::atomic<int> callbacks{0};
    m_log.SetRecordCallback([&](const EventRecord&) { ++callbacks; });
    std::vector<std::thread> threads;
    // Four threads each register a source named by their index and send 100 reports, giving 400 in
    // total.
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                CEventSource source(m_log, m_log.RegisterEventSourceW(std::to_wstring(t).c_str()));
                for (int i = 0; i < kEach; ++i)
                {
                    // Results are not checked per call; the totals below show no report was lost.
                    Report(source.Get(), kEventLogInformationType, static_cast<uint32_t>(i), {L"x"}, m_log);
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(m_log.RecordCount(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(callbacks.load(), kThreads * kEach);
    // Each thread's CEventSource is destroyed when its lambda returns, so no source remains open.
    EXPECT_EQ(m_log.OpenSourceCount(), 0u);
}

} // namespace
} // namespace kdx::sim
