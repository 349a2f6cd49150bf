// The machine and story loaders: what the built-in files hold, and every kind of unusable input refused with
// the file, the line and the problem.
#include "platform/sim/Utf16.h"
#include "tests/unit/sim/ScopedTempDir.h"
#include "tools/kdxsim/Examples.h"
#include "tools/kdxsim/InputError.h"
#include "tools/kdxsim/Machine.h"
#include "tools/kdxsim/Story.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kdx;
using namespace kdx::kdxsim;
using kdx::sim::test::CScopedTempDir;
using kdx::sim::test::WriteBytes;
using testing::HasSubstr;

namespace
{

// Puts a newline after every line, so element N of the vector is line N of the text, which the
// line checks rely on.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
    {
        text += line + "\n";
    }
    return text;
}

// A wired adapter and an absent dock, one key a line: line 4 is the wired adapter's "id", 7 its "mac".
std::vector<std::string> MachineLines()
{
    return {
        R"({)",
        R"(  "adapters": [)",
        R"(    {)",
        R"(      "id": "PCI\\VEN_8086&DEV_15BB\\1",)",
        R"(      "hardware_ids": ["PCI\\VEN_8086&DEV_15BB"],)",
        R"(      "name": "Wired",)",
        R"(      "mac": "8C:16:45:11:22:33",)",
        R"(      "media_type": "wired",)",
        R"(      "class_index": 1)",
        R"(    },)",
        R"(    {)",
        R"(      "id": "USB\\VID_17E9&PID_4306\\1",)",
        R"(      "hardware_ids": ["USB\\VID_17E9&PID_4306"],)",
        R"(      "name": "Dock",)",
        R"(      "mac": "00:0e:c6:aa:bb:cc",)",
        R"(      "media_type": 14,)",
        R"(      "class_index": 10,)",
        R"(      "present": false)",
        R"(    })",
        R"(  ])",
        R"(})",
    };
}

// Parses with an empty base directory, which is enough because these lines name no registry file.
Machine TestMachine()
{
    return ParseMachine(Lines(MachineLines()), "machine.json", {});
}

// A story whose steps are the given lines, from line 3 on.
std::string StoryText(const std::vector<std::string>& steps)
{
    std::vector<std::string> lines = {"{", "  \"steps\": ["};
    for (size_t i = 0; i < steps.size(); ++i)
    {
        lines.push_back("    " + steps[i] + (i + 1 < steps.size() ? "," : ""));
    }
    lines.push_back("  ]");
    lines.push_back("}");
    return Lines(lines);
}

// Lists in lists, that many deep: "[[]]" is 2.
std::string Nested(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// One refusal case: the input text, the line the error must report, and a substring its problem
// must contain.
struct ErrorCase
{
    const char* name;
    std::string text;
    uint32_t line;
    const char* problem;
};

// Replaces one line counted from 1. at() throws on a number past the end rather than writing
// outside the vector.
std::vector<std::string> Replaced(std::vector<std::string> lines, size_t lineNumber, const std::string& text)
{
    lines.at(lineNumber - 1) = text;
    return lines;
}

// The built-in machine lists wired, wireless, Bluetooth and then the dock. The dock is absent but
// enabled with its cable in, and the machine has no Thunderbolt namespace and no registry file.
TEST(LoaderTest, BuiltInMachineIsTheNotebookWithAnAbsentDock)
{
    Machine machine = ParseMachine(DefaultMachineText(), "notebook.machine.json", {});
    ASSERT_EQ(machine.adapters.size(), 4u);
    EXPECT_EQ(machine.adapters[0].mediaType, sim::kMediaTypeWired);
    EXPECT_EQ(machine.adapters[1].mediaType, sim::kMediaTypeWireless);
    EXPECT_EQ(machine.adapters[2].mediaType, sim::kMediaTypeBluetooth);
    const sim::SimAdapterConfig& dock = machine.adapters[3];
    EXPECT_EQ(dock.instanceId, L"USB\\VID_17E9&PID_4306\\0123456789AB");
    EXPECT_EQ(dock.hardwareIds.front(), L"USB\\VID_17E9&PID_4306&REV_0001");
    EXPECT_EQ(dock.permanentMac, L"00:0E:C6:AA:BB:CC");
    EXPECT_EQ(dock.classIndex, 10u);
    EXPECT_FALSE(dock.present);
    EXPECT_TRUE(dock.enabled);
    EXPECT_TRUE(dock.cable);
    EXPECT_FALSE(machine.thunderbolt);
    EXPECT_FALSE(machine.registry);
}

TEST(LoaderTest, BuiltInStoryParsesOnTheBuiltInMachine)
{
    Machine machine = ParseMachine(DefaultMachineText(), "notebook.machine.json", {});
    Story story = ParseStory(DefaultStoryText(), "docking.story.json", machine);
    ASSERT_FALSE(story.steps.empty());
    EXPECT_EQ(story.steps.front().action, EAction::Install);
    EXPECT_EQ(story.steps.front().line, 3u);
    EXPECT_EQ(story.steps.back().action, EAction::Expect);
    for (size_t i = 0; i < story.steps.size(); ++i)
    {
        EXPECT_EQ(story.steps[i].number, i + 1);
    }
}

// Fields left out default to enabled and cable in. FindAdapter matches the ID regardless of case
// and returns the address of the stored element itself.
TEST(LoaderTest, MachineFieldsAndDefaults)
{
    Machine machine = TestMachine();
    ASSERT_EQ(machine.adapters.size(), 2u);
    const sim::SimAdapterConfig& dock = machine.adapters[1];
    EXPECT_EQ(dock.permanentMac, L"00:0E:C6:AA:BB:CC"); // upper-cased
    EXPECT_EQ(dock.mediaType, 14u);
    EXPECT_FALSE(dock.present);
    EXPECT_TRUE(dock.enabled);
    EXPECT_TRUE(dock.cable);
    EXPECT_EQ(machine.FindAdapter(L"usb\\vid_17e9&pid_4306\\1"), &dock);
}

// A step's adapter is looked up in the machine and stored as the machine spells it. "mac": null
// sets checkMac with no expected MAC, while a missing "enabled" stays nullopt. Expected MACs are
// upper-cased, and value data may be a number, null or text.
TEST(LoaderTest, StoryStepsCarryTheirArguments)
{
    Story story = ParseStory(
        StoryText({
            R"({"at": 0, "do": "start", "args": ["-wireless", "-verbose"]})",
            R"({"at": 10, "do": "dock", "adapter": "usb\\VID_17E9&PID_4306\\1"})",
            R"({"at": 10, "do": "expect", "adapter": "PCI\\VEN_8086&DEV_15BB\\1", "mac": null, "enabled": false})",
            R"({"at": 20, "do": "expect", "adapter": "PCI\\VEN_8086&DEV_15BB\\1", "mac": "8c:16:45:11:22:33"})",
            R"({"at": 30, "do": "expect", "value": "SourceType", "data": 9})",
            R"({"at": 30, "do": "expect", "value": "DisabledAdapter", "data": null})",
            R"({"at": 30, "do": "expect", "network_address": "USB\\VID_17E9&PID_4306\\1", "data": "8C1645112233"})",
            R"({"at": 40, "do": "expect", "no_event": "Error"})",
        }),
        "story.json", TestMachine());
    ASSERT_EQ(story.steps.size(), 8u);
    EXPECT_EQ(story.steps[0].args, (std::vector<std::wstring>{L"-wireless", L"-verbose"}));
    EXPECT_EQ(story.steps[1].adapter, L"USB\\VID_17E9&PID_4306\\1"); // as the machine spells it
    EXPECT_EQ(story.steps[1].line, 4u);
    EXPECT_EQ(story.steps[1].atMs, 10);

    const Expectation& noMac = story.steps[2].expect;
    EXPECT_EQ(noMac.kind, EExpectKind::Adapter);
    EXPECT_TRUE(noMac.checkMac);
    EXPECT_EQ(noMac.mac, std::nullopt);
    EXPECT_EQ(noMac.enabled, false);
    const Expectation& mac = story.steps[3].expect;
    EXPECT_EQ(mac.mac, std::wstring(L"8C:16:45:11:22:33"));
    EXPECT_EQ(mac.enabled, std::nullopt);

    EXPECT_EQ(story.steps[4].expect.data, ExpectedData(uint32_t{9}));
    EXPECT_EQ(story.steps[5].expect.data, ExpectedData(std::monostate()));
    EXPECT_EQ(story.steps[6].expect.kind, EExpectKind::NetworkAddress);
    EXPECT_EQ(story.steps[6].expect.data, ExpectedData(std::wstring(L"8C1645112233")));
    EXPECT_EQ(story.steps[7].expect.kind, EExpectKind::NoEvent);
    EXPECT_EQ(story.steps[7].expect.text, L"Error");
}

// A step without "account" runs as "User" expecting call status 0, and account names are matched
// regardless of case. The status step with a call_status but no "expect" is accepted with its
// values left nullopt.
TEST(LoaderTest, ChannelCallsCarryTheirAccountStatusAndValues)
{
    Story story = ParseStory(
        StoryText({
            R"({"at": 0, "do": "status", "expect": {"Enabled": 1, "Cloning": 0, "CableUnplugged": 0, )"
            R"("DockAdapterName": "", "SourceAdapterName": ""}})",
            R"({"at": 1, "do": "disable-cloning", "account": "network service", "call_status": 5})",
            R"({"at": 2, "do": "status", "account": "SYSTEM", "call_status": 1753})",
            R"({"at": 3, "do": "check-updates"})",
        }),
        "story.json", TestMachine());
    ASSERT_EQ(story.steps.size(), 4u);
    EXPECT_EQ(story.steps[0].action, EAction::Status);
    EXPECT_EQ(story.steps[0].account, L"User");
    EXPECT_EQ(story.steps[0].callStatus, 0u);
    EXPECT_EQ(story.steps[0].status.enabled, 1);
    EXPECT_EQ(story.steps[0].status.cloning, 0);
    EXPECT_EQ(story.steps[0].status.dockAdapterName, std::wstring());
    EXPECT_EQ(story.steps[1].action, EAction::DisableCloning);
    EXPECT_EQ(story.steps[1].account, L"NETWORK SERVICE"); // as the notebook spells it
    EXPECT_EQ(story.steps[1].callStatus, 5u);
    EXPECT_EQ(story.steps[2].status.enabled, std::nullopt);
    EXPECT_EQ(story.steps[3].action, EAction::CheckUpdates);
}

TEST(LoaderTest, UnusableMachinesAreRefusedWithTheirLine)
{
    const std::vector<std::string> base = MachineLines();
    std::vector<std::string> secondId = Replaced(base, 12, R"(      "id": "pci\\ven_8086&dev_15bb\\1",)");
    std::vector<std::string> secondIndex = Replaced(base, 17, R"(      "class_index": 1,)");
    const ErrorCase cases[] = {
        {"not JSON", Lines(Replaced(base, 6, R"(      "name": "Wired")")), 7, "not valid JSON"},
        {"empty file", "", 1, "not valid JSON"},
        {"not an object", "[]\n", 1, "must be an object"},
        {"unknown top-level key", Lines(Replaced(base, 20, R"(  ], "wifi": true)")), 20,
         "unknown key \"wifi\""},
        {"unknown adapter key", Lines(Replaced(base, 6, R"(      "speed": 100,)")), 6,
         "unknown key \"speed\""},
        {"adapter without id", Lines(Replaced(base, 4, R"(      "ID": "x",)")), 4, "unknown key \"ID\""},
        {"missing name", Lines(Replaced(base, 14, "")), 11, "lacks \"name\""},
        {"malformed mac", Lines(Replaced(base, 7, R"(      "mac": "8C-16-45-11-22-33",)")), 7, "hexadecimal"},
        {"duplicate id", Lines(secondId), 12, "a second adapter with the ID"},
        {"duplicate class index", Lines(secondIndex), 17, "a second adapter with the class index 1"},
        {"class index too big", Lines(Replaced(base, 9, R"(      "class_index": 10000)")), 9,
         "from 0 to 9999"},
        {"present not a bool", Lines(Replaced(base, 18, R"(      "present": "no")")), 18, "true or false"},
        {"unknown media type", Lines(Replaced(base, 8, R"(      "media_type": "ethernet",)")), 8,
         "\"wired\""},
        {"key twice", Lines(Replaced(base, 6, R"(      "name": "Wired", "name": "Again",)")), 6,
         "appears twice"},
        {"adapters not a list", "{\n  \"adapters\": {}\n}\n", 2, "must be a list"},
        {"hardware ID not text", Lines(Replaced(base, 5, R"(      "hardware_ids": [7],)")), 5,
         "must be text"},
        {"missing registry file", Lines(Replaced(base, 20, R"(  ], "registry": "none.reg")")), 20,
         "no registry file"},
        {"number beyond any double", Lines(Replaced(base, 9, R"(      "class_index": 1e400)")), 9,
         "number overflow parsing '1e400'"},
        {"nested deeper than any machine",
         Lines(Replaced(base, 5, R"(      "hardware_ids": )" + Nested(10000) + ",")), 5,
         "nested more than 64 deep"},
    };
    // A base directory that does not exist makes the "registry" case fail for lack of the file.
    // Every error must carry the file name as given and the line, and what() must contain
    // "machine.json:", the line and ": ".
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            ParseMachine(c.text, "machine.json",
                         std::filesystem::temp_directory_path() / "kdxsim-no-such-dir");
            ADD_FAILURE() << "accepted";
        }
        catch (const CInputError& error)
        {
            EXPECT_EQ(error.File(), "machine.json");
            EXPECT_EQ(error.Line(), c.line) << error.what();
            EXPECT_THAT(error.Problem(), HasSubstr(c.problem));
            EXPECT_THAT(error.what(), HasSubstr("machine.json:" + std::to_string(c.line) + ": "));
        }
    }
}

// The registry file name is resolved against the given directory and parsed into a key tree.
// SourceType must then be found under SYSTEM\CurrentControlSet\services\KDXSVC64\Parameters
// holding the DWORD bytes of 9.
TEST(LoaderTest, MachineRegistryFileIsReadRelativeToTheMachineAndRefusedWithItsOwnLine)
{
    CScopedTempDir dir;
    WriteBytes(dir.Path() / "good.reg", "Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\KDXSVC64\\"
                                        "Parameters]\n\"SourceType\"=dword:00000009\n");
    WriteBytes(dir.Path() / "bad.reg",
               "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM]\n"
               "\"Broken\"=dword:xyz\n");
    std::vector<std::string> lines = MachineLines();

    Machine machine = ParseMachine(Lines(Replaced(lines, 20, R"(  ], "registry": "good.reg")")),
                                   "machine.json", dir.Path());
    ASSERT_TRUE(machine.registry);
    const sim::RegTreeKey* key = machine.registry->FindSubkey(L"SYSTEM");
    // Descends one level per name and asserts the previous level was found first, so a missing key
    // stops the test instead of dereferencing null.
    for (const wchar_t* name : {L"CurrentControlSet", L"services", L"KDXSVC64", L"Parameters"})
    {
        ASSERT_NE(key, nullptr);
        key = key->FindSubkey(name);
    }
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->FindValue(L"SourceType"), nullptr);
    EXPECT_EQ(key->FindValue(L"SourceType")->data, sim::RegDwordBytes(9));

    try
    {
        ParseMachine(Lines(Replaced(lines, 20, R"(  ], "registry": "bad.reg")")), "machine.json", dir.Path());
        ADD_FAILURE() << "accepted";
    }
    catch (const CInputError& error)
    {
        EXPECT_EQ(error.File(), (dir.Path() / "bad.reg").string());
        EXPECT_EQ(error.Line(), 4u);
    }
}

TEST(LoaderTest, UnusableStoriesAreRefusedWithTheirLine)
{
    const char* install = R"({"at": 0, "do": "install"})";
    // -1e400 cannot be parsed as a number at all, while 1e300 parses but is refused as out of
    // range for a whole number. A step at 4999 after one at 5000 is refused because step times
    // must not go backwards.
    const ErrorCase cases[] = {
        {"not JSON", StoryText({install, R"({"at": 1 "do": "start"})"}), 4, "not valid JSON"},
        {"trailing comma", "{\n  \"steps\": [\n    {\"at\": 0, \"do\": \"install\"},\n  ]\n}\n", 4,
         "not valid JSON"},
        {"no steps", "{\n}\n", 1, "lacks \"steps\""},
        {"unknown top-level key", "{\n  \"steps\": [],\n  \"machine\": \"x.json\"\n}\n", 3,
         "unknown key \"machine\""},
        {"step not an object", StoryText({install, R"("start")"}), 4, "must be an object"},
        {"unknown action", StoryText({install, R"({"at": 5, "do": "explode"})"}), 4,
         "unknown action \"explode\""},
        {"missing do", StoryText({R"({"at": 5})"}), 3, "lacks \"do\""},
        {"missing at", StoryText({R"({"do": "stop"})"}), 3, "lacks \"at\""},
        {"unknown key for the action",
         StoryText({R"({"at": 0, "do": "dock", "adapter": "USB\\VID_17E9&PID_4306\\1", "cable": true})"}), 3,
         "unknown key \"cable\""},
        {"step before the previous one",
         StoryText({R"({"at": 5000, "do": "install"})", R"({"at": 4999, "do": "start"})"}), 4,
         "comes before the previous step's 5000"},
        {"negative time", StoryText({R"({"at": -1, "do": "start"})"}), 3, "whole number from 0"},
        {"time as text", StoryText({R"({"at": "soon", "do": "start"})"}), 3, "whole number from 0"},
        {"adapter the machine lacks",
         StoryText({install, R"({"at": 1, "do": "unplug", "adapter": "USB\\NONE"})"}), 4,
         "the machine has no adapter \"USB\\NONE\""},
        {"adapter missing", StoryText({R"({"at": 1, "do": "enable"})"}), 3, "lacks \"adapter\""},
        {"start arguments not text", StoryText({R"({"at": 1, "do": "start", "args": [1]})"}), 3,
         "must be text"},
        {"expect of nothing", StoryText({R"({"at": 1, "do": "expect"})"}), 3, "needs one of"},
        {"expect of two things",
         StoryText({R"({"at": 1, "do": "expect", "event": "x", "value": "Enabled", "data": 1})"}), 3,
         "checks one thing"},
        {"adapter expectation without mac or enabled",
         StoryText({R"({"at": 1, "do": "expect", "adapter": "PCI\\VEN_8086&DEV_15BB\\1"})"}), 3,
         "needs \"mac\" or \"enabled\""},
        {"malformed expected mac",
         StoryText(
             {R"({"at": 1, "do": "expect", "adapter": "PCI\\VEN_8086&DEV_15BB\\1", "mac": "8C16451122"})"}),
         3, "hexadecimal"},
        {"value without data", StoryText({R"({"at": 1, "do": "expect", "value": "Enabled"})"}), 3,
         "lacks \"data\""},
        {"value data of a wrong type",
         StoryText({R"({"at": 1, "do": "expect", "value": "Enabled", "data": true})"}), 3,
         "whole number, text or null"},
        {"network address as a number",
         StoryText(
             {R"({"at": 1, "do": "expect", "network_address": "USB\\VID_17E9&PID_4306\\1", "data": 5})"}),
         3, "text or null"},
        {"time beyond any double", StoryText({install, R"({"at": -1e400, "do": "start"})"}), 4,
         "number overflow parsing '-1e400'"},
        {"time beyond any whole number", StoryText({R"({"at": 1e300, "do": "start"})"}), 3,
         "whole number from 0"},
        {"negative duplicate time", StoryText({R"({"at": 1, "do": "expect", "duplicate_mac_ms": -1})"}), 3,
         "whole number from 0"},
        {"duplicate time as text", StoryText({R"({"at": 1, "do": "expect", "duplicate_mac_ms": "0"})"}), 3,
         "whole number"},
        {"event with an adapter key", StoryText({R"({"at": 1, "do": "expect", "event": "x", "mac": null})"}),
         3, "unknown key \"mac\""},
        {"account the notebook lacks",
         StoryText({R"({"at": 1, "do": "enable-cloning", "account": "Guest"})"}), 3, "no account \"Guest\""},
        {"status without its values", StoryText({R"({"at": 1, "do": "status"})"}), 3, "lacks \"expect\""},
        {"status with four values",
         StoryText(
             {R"({"at": 1, "do": "status", "expect": {"Enabled": 1, "Cloning": 0, "CableUnplugged": 0, )"
              R"("DockAdapterName": ""}})"}),
         3, "lacks \"SourceAdapterName\""},
        {"expect on a command",
         StoryText({R"({"at": 1, "do": "disable-cloning", "expect": {"Enabled": 0}})"}), 3,
         "unknown key \"expect\""},
    };
    // The machine is parsed once for all cases, and unknown adapters and accounts in the stories
    // are checked against it.
    Machine machine = TestMachine();
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            ParseStory(c.text, "story.json", machine);
            ADD_FAILURE() << "accepted";
        }
        catch (const CInputError& error)
        {
            EXPECT_EQ(error.File(), "story.json");
            EXPECT_EQ(error.Line(), c.line) << error.what();
            EXPECT_THAT(error.Problem(), HasSubstr(c.problem));
        }
    }
}

TEST(LoaderTest, NestingIsRefusedOnlyPastItsLimit)
{
    try
    {
        ParseMachine(Nested(64), "machine.json", {});
        ADD_FAILURE() << "accepted";
    }
    catch (const CInputError& error)
    {
        EXPECT_THAT(error.Problem(), HasSubstr("must be an object")) << "64 levels are read";
    }
    try
    {
        ParseMachine("\n" + Nested(65), "machine.json", {});
        ADD_FAILURE() << "accepted";
    }
    catch (const CInputError& error)
    {
        EXPECT_EQ(error.Line(), 2u);
        EXPECT_THAT(error.Problem(), HasSubstr("nested more than 64 deep"));
    }
}

TEST(LoaderTest, UnreadableFilesAreRefused)
{
    CScopedTempDir dir;
    for (const std::filesystem::path& path : {dir.Path() / "missing.json", dir.Path()})
    {
        try
        {
            LoadMachine(path);
            ADD_FAILURE() << "accepted " << path;
        }
        catch (const CInputError& error)
        {
            EXPECT_EQ(error.File(), path.string());
            EXPECT_EQ(error.Line(), 0u);
            EXPECT_EQ(error.Problem(), "cannot be read");
        }
    }
}

} // namespace
