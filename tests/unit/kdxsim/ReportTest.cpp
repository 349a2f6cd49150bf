// kdxsim's report: the data behind the timeline of real runs (each lane's intervals, the time two adapters
// shared a MAC address, failed steps), the duplicate-MAC arithmetic on hand-made snapshots, the
// duplicate_mac_ms expectation, and a page that needs nothing outside itself.
#include "platform/sim/Utf16.h"
#include "tests/unit/sim/ScopedTempDir.h"
#include "tools/kdxsim/Cli.h"
#include "tools/kdxsim/Timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace kdx;
using namespace kdx::kdxsim;
using kdx::sim::test::CScopedTempDir;
using kdx::sim::test::ReadBytes;
using kdx::sim::test::WriteBytes;
using testing::HasSubstr;
using testing::Not;

namespace
{

// Names of the two adapters the clone moves an address between; report lanes are named by these
// exact strings, so Intervals and Marks look lanes up with them.
constexpr char kWired[] = "Intel(R) Ethernet Connection (7) I219-LM";
constexpr char kDock[] = "Orvant USB 3.0 Dock Ethernet";
// The wired adapter's own MAC, which the dock carries while cloned, and the dock's own MAC, which
// it shows whenever it is not cloned.
constexpr char kWiredMac[] = "8C:16:45:11:22:33";
constexpr char kDockMac[] = "00:0E:C6:AA:BB:CC";

// Everything one run with a report leaves behind: exit code, both output streams, the page's bytes
// and the JSON parsed out of the page.
struct ReportRun
{
    int exit = -1;
    std::string out;
    std::string err;
    std::string html;
    // Stays null when the page has no timeline script or its embedded text holds a '<', so tests
    // that read it first assert it is not null.
    nlohmann::json data; // the timeline the page carries
};

// Builds the path from the source root that the build passes in as KDX_SOURCE_DIR, so the examples
// are found whatever the working directory is.
std::filesystem::path Example(const std::string& name)
{
    return std::filesystem::path(KDX_SOURCE_DIR) / "tools" / "kdxsim" / "examples" / name;
}

// Runs the virtual machine with a report written into dir, then extracts the timeline JSON from
// the page; args is taken by value so the fixed leading options can be prepended to a local copy.
ReportRun RunWithReport(const CScopedTempDir& dir, std::vector<std::string> args)
{
    std::filesystem::path report = dir.Path() / "report.html";
    // "run" stays the subcommand and the caller's own options, such as --story or --machine,
    // follow the report option.
    args.insert(args.begin(), {"run", "--virtual", "--report", report.string()});
    std::ostringstream out;
    std::ostringstream err;
    ReportRun run;
    run.exit = KdxSimMain(std::move(args), out, err);
    run.out = out.str();
    run.err = err.str();
    // The page is read even when the run exits non-zero, since the failing-expectation test still
    // inspects it.
    run.html = ReadBytes(report);
    // Found by search: std::regex matches recursively, a frame per character, and a long timeline overflows
    // the stack of the sanitizer build.
    const std::string open = R"(<script type="application/json" id="timeline">)";
    // If the opening tag is missing, end is set to npos as well, so nothing is parsed and data
    // stays null.
    const size_t begin = run.html.find(open);
    const size_t end = begin == std::string::npos ? begin : run.html.find("</script>", begin);
    if (end != std::string::npos)
    {
        // The JSON is the text between the end of the 46-character opening tag and the closing
        // tag: with begin 100 and end 500 this is substr(146, 354).
        const std::string data = run.html.substr(begin + open.size(), end - begin - open.size());
        // A '<' left in the embedded text leaves data null, so a page whose data could close its
        // own script fails the later checks instead of being parsed; malformed JSON makes parse
        // throw, which gtest reports as a failure of the test.
        if (data.find('<') == std::string::npos)
        {
            run.data = nlohmann::json::parse(data);
        }
    }
    return run;
}

// A lane's intervals as "from-to state label" lines, which show a wrong one in full.
std::vector<std::string> Intervals(const nlohmann::json& data, const std::string& name)
{
    std::vector<std::string> lines;
    // Lanes match by exact name and every lane with that name contributes; a name with no lane
    // yields an empty list, which the escaping test uses to show the lane exists.
    for (const nlohmann::json& lane : data.at("lanes"))
    {
        if (lane.at("name") == name)
        {
            for (const nlohmann::json& stretch : lane.at("intervals"))
            {
                // from and to are read as integer milliseconds, state and label as strings; at()
                // throws when a key is missing, failing the test with the lane unprinted.
                lines.push_back(std::to_string(stretch.at("from").get<int64_t>()) + "-" +
                                std::to_string(stretch.at("to").get<int64_t>()) + " " +
                                stretch.at("state").get<std::string>() + " " +
                                stretch.at("label").get<std::string>());
            }
        }
    }
    return lines;
}

// Like Intervals but for a lane's point events: each mark becomes "t text", for example "5000"
// followed by the quoted dock name and "restarted".
std::vector<std::string> Marks(const nlohmann::json& data, const std::string& name)
{
    std::vector<std::string> lines;
    for (const nlohmann::json& lane : data.at("lanes"))
    {
        if (lane.at("name") == name)
        {
            for (const nlohmann::json& mark : lane.at("marks"))
            {
                lines.push_back(std::to_string(mark.at("t").get<int64_t>()) + " " +
                                mark.at("text").get<std::string>());
            }
        }
    }
    return lines;
}

// Returns the last non-empty line: for "a\nb\n\n" trimmed is "a\nb" and the result is "b"; with no
// newline rfind gives npos, npos + 1 wraps to 0 and the whole text comes back; empty text gives an
// empty string.
std::string LastLine(const std::string& text)
{
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

// How Intervals prints the clone lane while cloned: state "cloned", then a label of "cloned"
// followed by the wired MAC.
const std::string kCloned = std::string("cloned cloned ") + kWiredMac;

// With no --story the built-in story runs; its report spans 0 to 59000 ms.
TEST(ReportTest, TheBuiltInStorysLanes)
{
    CScopedTempDir dir;
    ReportRun run = RunWithReport(dir, {});
    ASSERT_EQ(run.exit, 0) << run.out;
    ASSERT_FALSE(run.data.is_null()) << run.html;
    EXPECT_EQ(run.data.at("end_ms"), 59000);

    // The source's address moves to the dock and back, with the cable out in between.
    EXPECT_THAT(Intervals(run.data, kDock),
                testing::ElementsAre("0-5000 absent absent", std::string("5000-13000 running ") + kWiredMac,
                                     std::string("13000-18000 running ") + kWiredMac + " (no cable)",
                                     std::string("18000-26000 running ") + kDockMac + " (no cable)",
                                     std::string("26000-42000 running ") + kWiredMac,
                                     std::string("42000-50000 running ") + kDockMac,
                                     "50000-59000 absent absent"));
    // The wired adapter is disabled while the dock holds its address, is running again from 23000
    // to 26000 while the dock shows its own MAC, and again from 41000, one second before the dock
    // gives the address back at 42000.
    EXPECT_THAT(
        Intervals(run.data, kWired),
        testing::ElementsAre(std::string("0-5000 running ") + kWiredMac, "5000-23000 disabled disabled",
                             std::string("23000-26000 running ") + kWiredMac, "26000-41000 disabled disabled",
                             std::string("41000-59000 running ") + kWiredMac));
    EXPECT_THAT(Intervals(run.data, "Intel(R) Wi-Fi 6 AX200 160MHz"),
                testing::ElementsAre("0-59000 running 34:C9:3D:44:55:66"));
    EXPECT_THAT(Intervals(run.data, "service"),
                testing::ElementsAre("0-2000 stopped stopped", "2000-57000 running running",
                                     "57000-59000 stopped stopped"));
    // While the cable is out from 18000 to 26000 the clone lane waits, and the dock shows its own
    // MAC.
    EXPECT_THAT(Intervals(run.data, "clone"),
                testing::ElementsAre("0-5000 not cloned not cloned", "5000-18000 " + kCloned,
                                     "18000-26000 waiting waiting for the cable", "26000-42000 " + kCloned,
                                     "42000-59000 not cloned not cloned"));
    // Each mark is a dock restart, exactly where the clone lane turns cloned, waiting or not
    // cloned: 5000, 18000, 26000 and 42000.
    EXPECT_THAT(Marks(run.data, "clone"),
                testing::ElementsAre(std::string("5000 \"") + kDock + "\" restarted",
                                     std::string("18000 \"") + kDock + "\" restarted",
                                     std::string("26000 \"") + kDock + "\" restarted",
                                     std::string("42000 \"") + kDock + "\" restarted"));
    // Each label is an icon number and its tooltip text; the lane starts with no icon until 3000.
    EXPECT_THAT(Intervals(run.data, "tray icon"),
                testing::ElementsAre(
                    "0-3000 none no icon", "3000-10000 icon icon 206: Enabled, waiting for Orvant adapter.",
                    "10000-23000 icon icon 203: Enabled, cloning.",
                    "23000-31000 icon icon 206: Enabled, network cable unplugged.",
                    "31000-47000 icon icon 203: Enabled, cloning.", "47000-53000 icon icon 205: Disabled.",
                    "53000-55000 icon icon 206: Enabled, waiting for Orvant adapter.",
                    "55000-57000 icon icon 205: Disabled.",
                    "57000-59000 icon icon 208: Service is not running."));

    // The wired adapter enabled by hand while the dock carries its address: both on the network until the
    // service's next idle tick takes the address back from the dock.
    ASSERT_EQ(run.data.at("duplicates").size(), 1u);
    // The one stretch runs from 41000 to 42000, so duplicate_mac_ms is 42000 - 41000 = 1000, and
    // the same figure ends stdout and appears in the page's summary cell.
    const nlohmann::json& duplicate = run.data.at("duplicates")[0];
    EXPECT_EQ(duplicate.at("from"), 41000);
    EXPECT_EQ(duplicate.at("to"), 42000);
    EXPECT_EQ(duplicate.at("mac"), kWiredMac);
    EXPECT_EQ(duplicate.at("adapters"), nlohmann::json({kWired, kDock}));
    EXPECT_EQ(run.data.at("duplicate_mac_ms"), 1000);
    EXPECT_EQ(LastLine(run.out), "kdxsim: two adapters shared a MAC address for 1000 ms.");
    EXPECT_THAT(run.html, HasSubstr("two adapters shared a MAC address for 1000 ms</td>"));

    // Every step is a mark at the time it was carried out; the event log's records are ticks.
    ASSERT_EQ(run.data.at("steps").size(), 38u);
    EXPECT_EQ(run.data.at("steps")[4].at("t"), 5000);
    EXPECT_EQ(run.data.at("steps")[4].at("text"), std::string("dock \"") + kDock + "\"");
    for (const nlohmann::json& step : run.data.at("steps"))
    {
        EXPECT_FALSE(step.at("failed").get<bool>()) << step.dump();
    }
    EXPECT_FALSE(run.data.at("events").empty());
    EXPECT_EQ(run.data.at("events").back().at("text"), "CService::Run() - service terminated.");
}

TEST(ReportTest, ACrashStorysLanes)
{
    CScopedTempDir dir;
    // The example story is passed by absolute path, so it is found from the temp directory.
    ReportRun run = RunWithReport(dir, {"--story", Example("crash.story.json").string()});
    ASSERT_EQ(run.exit, 0) << run.out;
    // The crash is a state of its own, until the next start.
    EXPECT_THAT(Intervals(run.data, "service"),
                testing::ElementsAre("0-2000 stopped stopped", "2000-12000 running running",
                                     "12000-15000 crashed crashed", "15000-27000 running running",
                                     "27000-32000 stopping stopping", "32000-40000 stopped stopped"));
    // What the crash left stays in force until the next start, which takes the address back from the dock
    // before anything else and then clones again; the source stays disabled throughout.
    EXPECT_THAT(Intervals(run.data, kDock),
                testing::ElementsAre("0-1000 absent absent", std::string("1000-2000 running ") + kDockMac,
                                     std::string("2000-15000 running ") + kWiredMac,
                                     std::string("15000-20000 running ") + kDockMac,
                                     std::string("20000-27000 running ") + kWiredMac,
                                     std::string("27000-40000 running ") + kDockMac));
    // The wired adapter stays disabled from 2000 to 32000, across the crash, so it never runs
    // while the dock carries its MAC.
    EXPECT_THAT(Intervals(run.data, kWired),
                testing::ElementsAre(std::string("0-2000 running ") + kWiredMac,
                                     "2000-32000 disabled disabled",
                                     std::string("32000-40000 running ") + kWiredMac));
    EXPECT_THAT(Intervals(run.data, "clone"),
                testing::ElementsAre("0-2000 not cloned not cloned", "2000-15000 " + kCloned,
                                     "15000-20000 not cloned not cloned", "20000-27000 " + kCloned,
                                     "27000-40000 not cloned not cloned"));
    // The source never carries the address while the dock does.
    EXPECT_EQ(run.data.at("duplicates").size(), 0u);
    // With no stretches the summary line reads 0 ms and has no "(n time)" count, unlike a
    // zero-length stretch, which adds one.
    EXPECT_EQ(run.data.at("duplicate_mac_ms"), 0);
    EXPECT_EQ(LastLine(run.out), "kdxsim: two adapters shared a MAC address for 0 ms.");
}

TEST(ReportTest, TheTrayLaneShowsTheIconAndItsEnd)
{
    CScopedTempDir dir;
    // The last interval's end depends on the story's length, so only its start at 30000 and its
    // "none no icon" state are fixed.
    ReportRun run = RunWithReport(dir, {"--story", Example("tray.story.json").string()});
    ASSERT_EQ(run.exit, 0) << run.out;
    std::vector<std::string> tray = Intervals(run.data, "tray icon");
    ASSERT_EQ(tray.size(), 4u) << testing::PrintToString(tray);
    EXPECT_EQ(tray[0], "0-2000 none no icon");
    EXPECT_EQ(tray[1], "2000-20000 icon icon 206: Enabled, waiting for Orvant adapter.");
    EXPECT_EQ(tray[2], "20000-30000 icon icon 203: Enabled, cloning.");
    EXPECT_THAT(tray[3], testing::StartsWith("30000-"));
    EXPECT_THAT(tray[3], testing::EndsWith(" none no icon"));
}

// An expect step that does not hold makes the run exit 1, is flagged failed in the data and is
// styled and counted in the page.
TEST(ReportTest, AFailedExpectationIsWrittenAndStandsOut)
{
    CScopedTempDir dir;
    std::filesystem::path story = dir.Path() / "story.json";
    // The expected event text is one the run does not log by 1000 ms, so the second step fails.
    WriteBytes(story, R"({"steps": [
      {"at": 0, "do": "install"},
      {"at": 1000, "do": "expect", "event": "has been arrived"},
      {"at": 2000, "do": "start"}
    ]})");
    ReportRun run = RunWithReport(dir, {"--story", story.string()});
    EXPECT_EQ(run.exit, 1);
    ASSERT_EQ(run.data.at("steps").size(), 3u);
    const nlohmann::json& failed = run.data.at("steps")[1];
    EXPECT_TRUE(failed.at("failed").get<bool>());
    EXPECT_EQ(failed.at("t"), 1000);
    EXPECT_EQ(failed.at("text"), "an event containing \"has been arrived\": FAILED, no such event so far");
    // Steps after a failed one still run and are recorded as not failed.
    EXPECT_FALSE(run.data.at("steps")[2].at("failed").get<bool>());
    EXPECT_THAT(run.html, HasSubstr("class=\"mark failed\""));
    EXPECT_THAT(run.html, HasSubstr("1 step(s) failed"));
}

TEST(ReportTest, ThePageNeedsNothingOutsideItself)
{
    CScopedTempDir dir;
    ReportRun run = RunWithReport(dir, {});
    ASSERT_EQ(run.exit, 0);
    // Any listed substring anywhere in the page fails, including one inside script text, so the
    // page cannot pull in anything external.
    for (const char* reference : {"src=", "href=", "url(", "@import", "<link", "<iframe", "<object", "<img"})
    {
        EXPECT_THAT(run.html, Not(HasSubstr(reference))) << reference;
    }
    EXPECT_THAT(run.html, testing::StartsWith("<!DOCTYPE html>\n<html lang=\"en\">"));
    EXPECT_THAT(run.html, HasSubstr("<svg id=\"chart\""));
    EXPECT_THAT(run.html, testing::EndsWith("</html>\n"));
}

TEST(ReportTest, TextFromTheRunIsEscaped)
{
    // An adapter name with markup in it reaches the page as text, in the SVG, the labels and the data alike.
    CScopedTempDir dir;
    // The replacement is found by the exact "name": spacing used in the example machine file, so
    // that file's formatting must keep it.
    std::string machine = ReadBytes(Example("notebook.machine.json"));
    std::string from = std::string("\"name\": \"") + kDock + "\"";
    size_t at = machine.find(from);
    ASSERT_NE(at, std::string::npos);
    machine.replace(at, from.size(), R"("name": "Dock <script>&'x'</script>")");
    WriteBytes(dir.Path() / "markup.machine.json", machine);
    ReportRun run = RunWithReport(dir, {"--machine", (dir.Path() / "markup.machine.json").string()});
    ASSERT_EQ(run.exit, 0) << run.out;
    // The raw markup appears nowhere in the page, only its entity-escaped form.
    EXPECT_THAT(run.html, Not(HasSubstr("<script>&")));
    EXPECT_THAT(run.html, HasSubstr("Dock &lt;script&gt;&amp;&#39;x&#39;&lt;/script&gt;"));
    // The raw name only comes back through parse, so the embedded JSON must spell '<' in an
    // escaped form; a literal '<' would leave data null and at() would throw.
    EXPECT_FALSE(Intervals(run.data, "Dock <script>&'x'</script>").empty());
}

TEST(ReportTest, DuplicateMacExpectation)
{
    struct Case
    {
        const char* name;
        const char* expect; // a step added to the built-in story, which shares a MAC from 41000 to 42000
        bool holds;
        const char* shown;
    };
    // A case holds when the total shared time up to its step is within the cap: at 40000 nothing
    // has been shared yet; at 41500 the stretch that started at 41000 counts 500 ms, which exceeds
    // 499.
    const Case cases[] = {
        {"none, before it happens", R"({"at": 40000, "do": "expect", "duplicate_mac_ms": 0})", true,
         "  40.000s  expect   two adapters shared a MAC address for at most 0 ms: ok\n"},
        {"none, after it", R"({"at": 46000, "do": "expect", "duplicate_mac_ms": 0})", false,
         "  46.000s  expect   two adapters shared a MAC address for at most 0 ms: FAILED, they did for 1000 "
         "ms "
         "(1 time), first at 41.000s: \"Intel(R) Ethernet Connection (7) I219-LM\" and \"Orvant USB 3.0 Dock "
         "Ethernet\" with MAC 8C:16:45:11:22:33\n"},
        {"exactly as long", R"({"at": 46000, "do": "expect", "duplicate_mac_ms": 1000})", true,
         "for at most 1000 ms: ok\n"},
        {"a millisecond less", R"({"at": 46000, "do": "expect", "duplicate_mac_ms": 999})", false,
         "for at most 999 ms: FAILED, they did for 1000 ms"},
        {"while it lasts", R"({"at": 41500, "do": "expect", "duplicate_mac_ms": 499})", false,
         "for at most 499 ms: FAILED, they did for 500 ms"},
    };
    // The docking example story is assumed to share the wired MAC from 41000 to 42000, the same
    // stretch the built-in story reports.
    nlohmann::json story = nlohmann::json::parse(ReadBytes(Example("docking.story.json")));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTempDir dir;
        nlohmann::json step = nlohmann::json::parse(c.expect);
        nlohmann::json steps = story.at("steps");
        // The step goes before the first step with a strictly later time, after any steps at the
        // same time, or at the end when none is later.
        auto later = std::find_if(steps.begin(), steps.end(),
                                  [&](const nlohmann::json& s) { return s.at("at") > step.at("at"); });
        steps.insert(later, step);
        // Only the steps key is written back, pretty-printed, into a fresh directory for each
        // case.
        std::string text = nlohmann::json({{"steps", steps}}).dump(2);
        WriteBytes(dir.Path() / "story.json", text);
        ReportRun run = RunWithReport(dir, {"--story", (dir.Path() / "story.json").string()});
        EXPECT_EQ(run.exit, c.holds ? 0 : 1);
        EXPECT_THAT(run.out, HasSubstr(c.shown));
    }
}

TEST(ReportTest, AnAddressSharedForLessThanAMillisecondFailsAnExpectationOfNone)
{
    // The user enables the wired adapter while the dock carries its address and pulls the dock out in the
    // same millisecond: both were on the network at once.
    CScopedTempDir dir;
    std::filesystem::path story = dir.Path() / "story.json";
    // Enable and undock share 20000, so the stretch is 20000 to 20000: 0 ms but one occurrence; a
    // cap of 1 holds, while a cap of 0 fails because any sharing counts, even a zero-length one.
    WriteBytes(story, R"({"steps": [
      {"at": 0, "do": "install"},
      {"at": 1000, "do": "start"},
      {"at": 2000, "do": "dock", "adapter": "USB\\VID_17E9&PID_4306\\0123456789AB"},
      {"at": 20000, "do": "enable", "adapter": "PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10\\3&11583659&0&FE"},
      {"at": 20000, "do": "undock", "adapter": "USB\\VID_17E9&PID_4306\\0123456789AB"},
      {"at": 21000, "do": "expect", "duplicate_mac_ms": 1},
      {"at": 21000, "do": "expect", "duplicate_mac_ms": 0}
    ]})");
    ReportRun run = RunWithReport(dir, {"--story", story.string()});
    EXPECT_EQ(run.exit, 1);
    EXPECT_THAT(run.out, HasSubstr("for at most 1 ms: ok\n"));
    EXPECT_THAT(run.out, HasSubstr("for at most 0 ms: FAILED, they did for 0 ms (1 time), first at 20.000s"));
    EXPECT_EQ(LastLine(run.out), "kdxsim: two adapters shared a MAC address for 0 ms (1 time).");
    EXPECT_THAT(run.out, HasSubstr("  step 7 (" + story.string() +
                                   ":8) at 21.000s: expected two adapters shared a MAC address for at most 0 "
                                   "ms; they did for 0 ms (1 time), first at 20.000s: \"" +
                                   kWired + "\" and \"" + kDock + "\" with MAC " + kWiredMac + "\n"));
}

// Hand-made snapshots: adapters by name, each with its current MAC (empty: its driver does not run).
std::vector<AdapterSnapshot> Snapshots(const std::vector<std::pair<int64_t, std::vector<const char*>>>& table)
{
    // Adapters are named "A", "B", "C" and so on by position, so a case's expected names
    // concatenate to strings such as "AB".
    std::vector<AdapterSnapshot> snapshots;
    for (const auto& [time, macs] : table)
    {
        AdapterSnapshot snapshot{time, {}};
        for (size_t i = 0; i < macs.size(); ++i)
        {
            sim::SimAdapterState adapter;
            adapter.name = std::wstring(1, static_cast<wchar_t>(L'A' + i));
            adapter.present = true;
            // An empty string leaves currentMac empty, standing for an adapter whose driver does
            // not run.
            if (*macs[i] != '\0')
            {
                adapter.currentMac = sim::Utf8ToWide(macs[i]);
            }
            snapshot.adapters.push_back(adapter);
        }
        snapshots.push_back(snapshot);
    }
    return snapshots;
}

// Each case feeds snapshots and an end time to FindDuplicateMacs and compares the stretches,
// printed as "from-to MAC names", and their total.
TEST(ReportTest, DuplicateMacArithmetic)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, std::vector<const char*>>> snapshots;
        int64_t endMs;
        std::vector<std::string> found; // "from-to MAC names"
        int64_t totalMs;
    };
    const char* m1 = "00:00:00:00:00:01";
    const char* m2 = "00:00:00:00:00:02";
    // Notable cases: two snapshots both at 2000 give a stretch of 0 ms; a change to another
    // adapter at 1000 does not split the stretch; overlapping stretches 0-3000 and 0-1000 total
    // 3000, not 4000; endMs 2500 clips a stretch that ends at 4000.
    const Case cases[] = {
        {"distinct addresses", {{0, {m1, m2}}}, 5000, {}, 0},
        {"a driver that does not run carries nothing", {{0, {m1, ""}}, {1000, {"", m1}}}, 5000, {}, 0},
        {"shared until the end",
         {{0, {m1, m2}}, {1000, {m1, m1}}},
         5000,
         {"1000-5000 00:00:00:00:00:01 AB"},
         4000},
        {"shared for less than a millisecond",
         {{0, {m1, ""}}, {2000, {m1, m1}}, {2000, {"", m1}}},
         5000,
         {"2000-2000 00:00:00:00:00:01 AB"},
         0},
        {"one stretch across a change elsewhere",
         {{0, {m1, m1, m2}}, {1000, {m1, m1, ""}}, {3000, {m1, m2, ""}}},
         5000,
         {"0-3000 00:00:00:00:00:01 AB"},
         3000},
        {"three with one address are one stretch",
         {{0, {m1, m1, m1}}, {2000, {m1, m2, ""}}},
         5000,
         {"0-2000 00:00:00:00:00:01 ABC"},
         2000},
        {"two addresses shared at once count once",
         {{0, {m1, m1, m2, m2}}, {1000, {m1, m1, m2, ""}}, {3000, {m1, "", m2, ""}}},
         5000,
         {"0-3000 00:00:00:00:00:01 AB", "0-1000 00:00:00:00:00:02 CD"},
         3000},
        {"only up to the end asked for",
         {{0, {m1, m1}}, {4000, {m1, ""}}},
         2500,
         {"0-2500 00:00:00:00:00:01 AB"},
         2500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<DuplicateMac> duplicates = FindDuplicateMacs(Snapshots(c.snapshots), c.endMs);
        std::vector<std::string> found;
        for (const DuplicateMac& duplicate : duplicates)
        {
            std::string names;
            for (const std::string& name : duplicate.adapters)
            {
                names += name;
            }
            // Adapter names are concatenated in the order FindDuplicateMacs returns them.
            found.push_back(std::to_string(duplicate.startMs) + "-" + std::to_string(duplicate.endMs) + " " +
                            duplicate.mac + " " + names);
        }
        EXPECT_EQ(found, c.found);
        // The total counts time covered by any stretch once, so overlapping stretches are not
        // summed twice.
        EXPECT_EQ(DuplicateMacTotalMs(duplicates), c.totalMs);
    }
}

} // namespace
