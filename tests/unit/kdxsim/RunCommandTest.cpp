// kdxsim run in virtual time, through its command line: exit statuses, failures named with their step, what
// the service cannot be asked to do, the outputs, the state directory, and input refused before anything
// runs.
#include "platform/sim/RegFile.h"
#include "platform/sim/Utf16.h"
#include "tests/unit/sim/ScopedTempDir.h"
#include "tools/kdxsim/Cli.h"
#include "tools/kdxsim/Notebook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// What one run of the command line gave back: its exit status and everything it wrote to each
// stream.
struct Result
{
    // Starts at -1, a status none of these tests expect, so an unset field cannot pass for 0, 1 or
    // 2.
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs KdxSimMain in this process with string streams in place of the console, so a test sees
// exactly what a run prints and its exit status. The status is 0 when every step held, 1 when any
// step failed and 2 when input was refused.
Result KdxSim(std::vector<std::string> args)
{
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.exit = KdxSimMain(std::move(args), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// A story file for the built-in notebook, one step a line from line 3 on.
std::filesystem::path WriteStory(const CScopedTempDir& dir, const std::string& name,
                                 const std::vector<std::string>& steps)
{
    // The steps are joined by hand into JSON text, so step i (counting from 1) lands on file line
    // i + 2. Failure reports name that line; step 3, for example, is reported as ":5".
    std::string text = "{\n  \"steps\": [\n";
    for (size_t i = 0; i < steps.size(); ++i)
    {
        // Every step but the last gets a comma, since JSON allows none after the final element.
        text += "    " + steps[i] + (i + 1 < steps.size() ? ",\n" : "\n");
    }
    text += "  ]\n}\n";
    std::filesystem::path file = dir.Path() / name;
    WriteBytes(file, text);
    return file;
}

// The backslashes are doubled because the text is pasted into JSON strings, where each pair reads
// back as one backslash.
constexpr char kDock[] = R"(USB\\VID_17E9&PID_4306\\0123456789AB)";

TEST(RunCommandTest, TheBuiltInStoryHolds)
{
    // With no --story the built-in story runs. The MAC line shows the dock with the wired
    // adapter's address and its earlier one in brackets.
    Result result = KdxSim({"run", "--virtual"});
    EXPECT_EQ(result.exit, 0) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr("MAC 8C:16:45:11:22:33 (was MAC 00:0E:C6:AA:BB:CC)"));
    EXPECT_THAT(result.out, HasSubstr("every step held"));
    EXPECT_THAT(result.out, Not(HasSubstr("FAILED")));
}

TEST(RunCommandTest, AFailedExpectationFailsTheRunNamesItsStepAndTheStoryGoesOn)
{
    CScopedTempDir dir;
    // Steps 3 to 5 each fail in a different way. The dock is never docked, so it has no MAC. No
    // event with that text is logged. The install at 0 has already logged the text the no_event
    // forbids.
    std::filesystem::path story =
        WriteStory(dir, "story.json",
                   {R"({"at": 0, "do": "install"})", R"({"at": 1000, "do": "start"})",
                    std::string(R"({"at": 2000, "do": "expect", "adapter": ")") + kDock +
                        R"(", "mac": "00:0E:C6:AA:BB:CC"})",
                    R"({"at": 3000, "do": "expect", "event": "has been arrived"})",
                    R"({"at": 4000, "do": "expect", "no_event": "Service installed"})",
                    R"({"at": 5000, "do": "stop"})"});
    Result result = KdxSim({"run", "--virtual", "--story", story.string()});
    // A failed expectation fails the run but is not a refusal, so the status is 1 and not 2.
    EXPECT_EQ(result.exit, 1);
    // "at" is in milliseconds and is printed in seconds with three decimals, right-aligned: 2000
    // becomes "   2.000s".
    EXPECT_THAT(result.out, HasSubstr("   2.000s  expect   \"Orvant USB 3.0 Dock Ethernet\" has MAC "
                                      "00:0E:C6:AA:BB:CC: FAILED, it has no MAC and is enabled (absent)\n"));
    EXPECT_THAT(result.out, HasSubstr("   3.000s  expect   an event containing \"has been arrived\": FAILED, "
                                      "no such event so far\n"));
    EXPECT_THAT(result.out, HasSubstr("FAILED, seen at 0.000s: \"Service installed\""));
    // The stop after the failures still ran.
    EXPECT_THAT(result.out, HasSubstr("   5.000s  info     CService::Run() - service terminated.\n"));
    EXPECT_THAT(result.out, HasSubstr("kdxsim: 3 step(s) failed:\n"
                                      "  step 3 (" +
                                      story.string() + ":5) at 2.000s: expected"));
    EXPECT_THAT(result.out, HasSubstr("  step 4 (" + story.string() + ":6) at 3.000s: expected"));
    EXPECT_THAT(result.out, HasSubstr("  step 5 (" + story.string() + ":7) at 4.000s: expected"));
}

TEST(RunCommandTest, StepsTheServiceCannotTakeAreFailuresOfTheirStep)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> steps;
        const char* failure;
    };
    // Each action the simulated service refuses fails only its own step. Where the service gave an
    // error number, that number is printed with it.
    const Case cases[] = {
        {"stop while not running",
         {R"({"at": 0, "do": "install"})", R"({"at": 1000, "do": "stop"})"},
         "stop: the service is not running (error 1062)"},
        {"crash while not running",
         {R"({"at": 0, "do": "install"})", R"({"at": 1000, "do": "crash"})"},
         "crash: the service is not running"},
        {"start before install",
         {R"({"at": 0, "do": "start"})"},
         "start: the service is not installed (error 1060)"},
        {"start twice",
         {R"({"at": 0, "do": "install"})", R"({"at": 1000, "do": "start"})",
          R"({"at": 2000, "do": "start"})"},
         "start: the service is already running (error 1056)"},
        {"stop after a crash",
         {R"({"at": 0, "do": "install"})", R"({"at": 1000, "do": "start"})", R"({"at": 2000, "do": "crash"})",
          R"({"at": 3000, "do": "stop"})"},
         "stop: the service is not running (error 1062)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so no story file or state carries over.
        CScopedTempDir dir;
        Result result =
            KdxSim({"run", "--virtual", "--story", WriteStory(dir, "story.json", c.steps).string()});
        EXPECT_EQ(result.exit, 1);
        // The failure is printed on its own line after the time column and the FAILED tag.
        EXPECT_THAT(result.out, HasSubstr("  FAILED   " + std::string(c.failure) + "\n"));
        EXPECT_THAT(result.out, HasSubstr("kdxsim: 1 step(s) failed:"));
    }
}

TEST(RunCommandTest, ACrashLeavesWhatTheServiceWroteAndARestartRecovers)
{
    CScopedTempDir dir;
    const std::string wired = R"(PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10\\3&11583659&0&FE)";
    // The dock is docked before the service starts, and the service crashes at 10 s. The restart
    // at 31 s still leaves the source disabled. Only the stop at 45 s gives the dock its own MAC
    // back and enables the source again.
    std::filesystem::path story = WriteStory(
        dir, "story.json",
        {R"({"at": 0, "do": "install"})",
         std::string(R"({"at": 0, "do": "dock", "adapter": ")") + kDock + "\"}",
         R"({"at": 1000, "do": "start"})", R"({"at": 10000, "do": "crash"})",
         // No shutdown ran: the dock keeps the clone, the source stays disabled.
         std::string(R"({"at": 30000, "do": "expect", "adapter": ")") + kDock +
             R"(", "mac": "8C:16:45:11:22:33"})",
         R"({"at": 30000, "do": "expect", "adapter": ")" + wired + R"(", "enabled": false})",
         R"({"at": 30000, "do": "expect", "no_event": "Unclone"})", R"({"at": 31000, "do": "start"})",
         R"({"at": 31000, "do": "expect", "adapter": ")" + wired + R"(", "enabled": false})",
         R"({"at": 45000, "do": "stop"})",
         std::string(R"({"at": 60000, "do": "expect", "adapter": ")") + kDock +
             R"(", "mac": "00:0E:C6:AA:BB:CC"})",
         R"({"at": 60000, "do": "expect", "adapter": ")" + wired + R"(", "enabled": true})"});
    // Exit 0 is the whole check here: every expect step in the story held.
    Result result = KdxSim({"run", "--virtual", "--story", story.string()});
    EXPECT_EQ(result.exit, 0) << result.out;
}

TEST(RunCommandTest, TheMachinesThunderboltDevicesDecideWhetherAThunderboltDockIsOne)
{
    struct Case
    {
        const char* name;
        const char* thunderbolt; // the machine's "thunderbolt" member, or nothing
        const char* expect;
    };
    // Only the listed model yields the "has been replaced" event. Another model, an empty list or
    // no thunderbolt member at all must not yield it.
    const Case cases[] = {
        {"the dock model listed", R"(, "thunderbolt": [{"vendor": "Orvant", "model": "VXR7340"}])", "event"},
        {"another model", R"(, "thunderbolt": [{"vendor": "Orvant", "model": "VXR7000"}])", "no_event"},
        {"no devices", R"(, "thunderbolt": [])", "no_event"},
        {"no Thunderbolt software", "", "no_event"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTempDir dir;
        std::filesystem::path machine = dir.Path() / "machine.json";
        // Two wired adapters. The case's thunderbolt text, which starts with its own comma, is
        // spliced in before the object's closing brace.
        WriteBytes(
            machine,
            std::string(
                R"({"adapters": [)"
                R"({"id": "PCI\\VEN_8086&DEV_15BB\\1", "hardware_ids": ["PCI\\VEN_8086&DEV_15BB"],)"
                R"( "name": "Wired", "mac": "8C:16:45:11:22:33", "media_type": "wired", "class_index": 1},)"
                R"({"id": "PCI\\VEN_8086&DEV_1533&SUBSYS_900E1D40&REV_03\\2",)"
                R"( "hardware_ids": ["PCI\\VEN_8086&DEV_1533&SUBSYS_900E1D40&REV_03"],)"
                R"( "name": "Dock", "mac": "00:0E:C6:DD:EE:FF", "media_type": "wired", "class_index": 2}])") +
                c.thunderbolt + "}\n");
        // The case decides whether the step is an expect or a no_event on the same text, so each
        // case passes only when the event's presence matches it.
        std::filesystem::path story = WriteStory(
            dir, "story.json",
            {R"({"at": 0, "do": "install"})", R"({"at": 0, "do": "start"})",
             std::string(R"({"at": 10000, "do": "expect", ")") + c.expect + R"(": "has been replaced"})"});
        Result result =
            KdxSim({"run", "--virtual", "--machine", machine.string(), "--story", story.string()});
        // Both streams go into the message, so a refused machine file shows why.
        EXPECT_EQ(result.exit, 0) << result.out << result.err;
    }
}

TEST(RunCommandTest, EventsOutHoldsEveryRecordTheViewShowedAsJsonLines)
{
    CScopedTempDir dir;
    std::filesystem::path events = dir.Path() / "events.jsonl";
    Result result = KdxSim({"run", "--virtual", "--events-out", events.string()});
    ASSERT_EQ(result.exit, 0);

    // The live view prints a time column 11 characters wide, then a 9-character tag. For "
    // 5.000s  info     CService::Run() ..." the text starts at column 20. Only info, warning and
    // error lines are collected, in order.
    std::vector<std::string> shown;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
    {
        for (const char* tag : {"info     ", "warning  ", "error    "})
        {
            if (line.size() > 11 && line.compare(11, std::strlen(tag), tag) == 0)
            {
                shown.push_back(line.substr(11 + std::strlen(tag)));
            }
        }
    }
    std::vector<std::string> written;
    std::istringstream file(ReadBytes(events));
    for (std::string line; std::getline(file, line);)
    {
        // ordered_json keeps members in file order, so the key check below also checks that each
        // record lists t, type, source and text in that order.
        nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto& [key, value] : record.items())
        {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"t", "type", "source", "text"}));
        EXPECT_EQ(record["source"], "KDXSVC64");
        written.push_back(record["text"]);
    }
    // Equal lists mean the file has one record for each such line of the view, in the same order,
    // and no others.
    EXPECT_EQ(written, shown);
    std::string firstLine = ReadBytes(events);
    firstLine.erase(firstLine.find('\n'));
    // The first record must match byte for byte, so the compact form with no spaces is part of the
    // format.
    EXPECT_EQ(firstLine, R"({"t":0,"type":4,"source":"KDXSVC64","text":"Service installed"})");
}

TEST(RunCommandTest, RegistryOutIsTheRegistryAtTheEnd)
{
    CScopedTempDir dir;
    std::filesystem::path registry = dir.Path() / "final.reg";
    ASSERT_EQ(KdxSim({"run", "--virtual", "--registry-out", registry.string()}).exit, 0);

    // The written .reg file is read back into a key tree so keys can be looked up by path.
    sim::RegTreeKey root = sim::ReadRegFile(registry);
    // Walks the tree one backslash-separated name at a time and yields null as soon as a name is
    // missing. For "A\B" it looks up A, then B.
    auto find = [&root](const std::wstring& path) -> const sim::RegTreeKey*
    {
        const sim::RegTreeKey* key = &root;
        // The <= lets the last name, which has no backslash after it, be looked up. After it,
        // start is one past the size and the loop ends.
        for (size_t start = 0; key != nullptr && start <= path.size();)
        {
            size_t end = std::min(path.find(L'\\', start), path.size());
            key = key->FindSubkey(path.substr(start, end - start));
            start = end + 1;
        }
        return key;
    };
    const sim::RegTreeKey* service = find(L"SYSTEM\\CurrentControlSet\\Services\\KDXSVC64");
    ASSERT_NE(service, nullptr);
    EXPECT_NE(service->FindValue(L"ImagePath"), nullptr);
    // The story undocked before it stopped: the dock's address was given back.
    const sim::RegTreeKey* dock = find(sim::CSimDevices::ClassSubkey(10));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->FindValue(L"NetworkAddress"), nullptr);
}

TEST(RunCommandTest, StateDirKeepsTheRegistryAndTheEventLogForTheNextRun)
{
    CScopedTempDir dir;
    // The state directory does not exist yet; the first run has to create it.
    std::filesystem::path state = dir.Path() / "state";
    // The -wireless start argument leaves a SourceType setting that the second run expects to
    // find.
    std::filesystem::path first =
        WriteStory(dir, "first.json",
                   {R"({"at": 0, "do": "install"})", R"({"at": 0, "do": "start", "args": ["-wireless"]})",
                    R"({"at": 1000, "do": "stop"})"});
    // Without install: the service and its settings are there from the first run.
    std::filesystem::path second = WriteStory(
        dir, "second.json",
        {R"({"at": 0, "do": "start"})", R"({"at": 0, "do": "expect", "value": "SourceType", "data": 9})",
         R"({"at": 1000, "do": "stop"})"});

    ASSERT_EQ(KdxSim({"run", "--virtual", "--state-dir", state.string(), "--story", first.string()}).exit, 0);
    std::string log = ReadBytes(state / "eventlog.jsonl");
    EXPECT_THAT(log, HasSubstr("\"text\":\"Service installed\""));
    Result result = KdxSim({"run", "--virtual", "--state-dir", state.string(), "--story", second.string()});
    EXPECT_EQ(result.exit, 0) << result.out;
    std::string both = ReadBytes(state / "eventlog.jsonl");
    // The second run appends to the log rather than rewriting it: the first run's bytes are an
    // unchanged prefix, and more follow.
    EXPECT_EQ(both.substr(0, log.size()), log);
    EXPECT_GT(both.size(), log.size());
    EXPECT_TRUE(std::filesystem::exists(state / "registry.reg"));
}

TEST(RunCommandTest, UnusableInputIsRefusedBeforeAnythingRuns)
{
    CScopedTempDir dir;
    std::filesystem::path badStory =
        WriteStory(dir, "bad.json", {R"({"at": 0, "do": "install"})", R"({"at": 5, "do": "reboot"})"});
    std::filesystem::path badMachine = dir.Path() / "machine.json";
    WriteBytes(badMachine, "{\n  \"adapters\": [\n    {\"id\": 1}\n  ]\n}\n");
    // 1e400 is beyond the range of a double, so the JSON parser rejects it, and the message
    // carries the parser's own wording.
    std::filesystem::path hugeTime =
        WriteStory(dir, "huge.json", {R"({"at": 0, "do": "install"})", R"({"at": 1e400, "do": "start"})"});
    std::filesystem::path badState = dir.Path() / "state";
    std::filesystem::create_directories(badState);
    WriteBytes(badState / "registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\x]\n");
    std::filesystem::path missing = dir.Path() / "missing.json";

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // Every case must stop before any step runs: status 2, nothing on standard output and the
    // reason on the error stream.
    const Case cases[] = {
        {"missing machine file", {"--machine", missing.string()}, missing.string() + ": cannot be read"},
        {"missing story file", {"--story", missing.string()}, missing.string() + ": cannot be read"},
        {"story with an unknown action",
         {"--story", badStory.string()},
         badStory.string() + ":4: unknown action"},
        {"story with a number beyond any double",
         {"--story", hugeTime.string()},
         hugeTime.string() + ":4: not valid JSON: number overflow parsing '1e400'"},
        {"machine with a malformed adapter",
         {"--machine", badMachine.string()},
         badMachine.string() + ":3: \"id\" must be text"},
        {"state with a malformed registry",
         {"--state-dir", badState.string()},
         (badState / "registry.reg").string() + ":3:"},
        {"events output in a missing directory",
         {"--events-out", (missing / "events.jsonl").string()},
         "cannot be written"},
        {"report in a missing directory",
         {"--report", (missing / "report.html").string()},
         (missing / "report.html").string() + ": cannot be written"},
        {"report where a directory is",
         {"--report", dir.Path().string()},
         dir.Path().string() + ": cannot be written"},
        {"virtual and paced", {"--speed", "2"}, "excludes"},
        {"speed zero", {"--speed", "0"}, "--speed"},
        {"unknown option", {"--fast"}, "--fast"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"run", "--virtual"};
        // Here --virtual is dropped, so the zero speed itself is what gets refused. Otherwise the
        // clash between --virtual and --speed, which the case before tests, would refuse it first.
        if (std::string(c.name) == "speed zero")
        {
            args.pop_back();
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result result = KdxSim(args);
        EXPECT_EQ(result.exit, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    // No arguments at all, not even a command, are refused as well.
    EXPECT_EQ(KdxSim({}).exit, 2);
}

TEST(RunCommandTest, HelpIsNoError)
{
    Result result = KdxSim({"run", "--help"});
    // --help writes its usage to standard output and returns 0; --state-dir is one option it must
    // list.
    EXPECT_EQ(result.exit, 0);
    EXPECT_THAT(result.out, HasSubstr("--state-dir"));
}

} // namespace
