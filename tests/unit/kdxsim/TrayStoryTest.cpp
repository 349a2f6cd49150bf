// The tray application in kdxsim's stories: its actions and expectations, the live view's lines for what it
// shows, and what it cannot be asked to do.
#include "tests/unit/sim/ScopedTempDir.h"
#include "tools/kdxsim/Cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kdx::kdxsim;
using kdx::sim::test::CScopedTempDir;
using kdx::sim::test::WriteBytes;
using testing::HasSubstr;
using testing::Not;

namespace
{

struct Result
{
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs a story against a one-adapter machine in virtual time. When registry text is given, it is
// written to settings.reg and named from the machine file. The temporary directory lives until the
// run has returned.
Result RunStory(const std::vector<std::string>& steps, const std::string& registry = {})
{
    CScopedTempDir dir;
    std::string machine =
        R"({"adapters": [{"id": "PCI\\VEN_1", "hardware_ids": ["PCI\\VEN_1"], "name": "Wired",
                               "mac": "8C:16:45:11:22:33", "media_type": "wired", "class_index": 1}]})";
    if (!registry.empty())
    {
        WriteBytes(dir.Path() / "settings.reg", registry);
        // Inserts before the final brace, so "registry" becomes a member of the top-level object
        // next to "adapters". For example, "...}]}" becomes "...}], "registry": "settings.reg"}".
        machine.insert(machine.size() - 1, R"(, "registry": "settings.reg")");
    }
    WriteBytes(dir.Path() / "machine.json", machine);
    // Steps go in without indentation; line numbers are not checked in these tests.
    std::string story = "{\"steps\": [\n";
    for (size_t i = 0; i < steps.size(); ++i)
    {
        story += steps[i] + (i + 1 < steps.size() ? ",\n" : "\n");
    }
    WriteBytes(dir.Path() / "story.json", story + "]}\n");
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.exit = KdxSimMain({"run", "--virtual", "--machine", (dir.Path() / "machine.json").string(),
                              "--story", (dir.Path() / "story.json").string()},
                             out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

TEST(TrayStory, ShowsTheIconTheMenuTheAboutBoxAndTheEnd)
{
    // The about box is opened from the menu at 2 s and closed with Escape at 3 s. Exit at 4 s ends
    // the program with status 1.
    Result result = RunStory(
        {R"({"at": 0, "do": "tray-start"})",
         R"({"at": 0, "do": "expect", "tray_tip": "Service is not installed."})",
         R"({"at": 0, "do": "expect", "tray_icon": 207})", R"({"at": 1000, "do": "tray-menu"})",
         R"({"at": 1000, "do": "expect", "menu_item": "Disable", "enabled": false})",
         R"({"at": 2000, "do": "tray-choose", "item": "About"})", R"({"at": 3000, "do": "tray-escape"})",
         R"({"at": 4000, "do": "tray-choose", "item": "Exit"})",
         R"({"at": 4000, "do": "expect", "tray_exit": 1})"});
    EXPECT_EQ(result.exit, 0) << result.out << result.err;
    // All the tray's changes at one time go on one line. The icon comes with a first tip and icon,
    // then both change once the service is found not installed.
    EXPECT_THAT(result.out, HasSubstr("0.000s  tray     icon added  tip \"Initializing...\"  icon 128  tip "
                                      "\"Service is not installed.\"  icon 207\n"));
    // Items that cannot be chosen are marked grey, and separators are dashes.
    EXPECT_THAT(result.out,
                HasSubstr("1.000s  menu     Enable (grey) | Disable (grey) | - | Check for updates... | "
                          "About | - | Exit\n"));
    EXPECT_THAT(result.out, HasSubstr("2.000s  menu     chose \"About\"\n"));
    EXPECT_THAT(result.out, HasSubstr("2.000s  dialog   \"About Orvant Clone MAC Address\" opened\n"));
    EXPECT_THAT(result.out,
                HasSubstr("3.000s  dialog   \"About Orvant Clone MAC Address\" closed (Cancel)\n"));
    EXPECT_THAT(result.out, HasSubstr("4.000s  tray     icon removed\n"));
    EXPECT_THAT(result.out, HasSubstr("4.000s  tray     KDXAPP32.exe ended with exit code 1\n"));
}

TEST(TrayStory, ASecondStartEndsAtOnce)
{
    // The second instance ends with status 0 while the first keeps its icon, as the expect at 20
    // ms shows.
    Result result = RunStory({R"({"at": 0, "do": "tray-start"})", R"({"at": 10, "do": "tray-start"})",
                              R"({"at": 20, "do": "expect", "tray_icon": 207})"});
    EXPECT_EQ(result.exit, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("the second KDXAPP32.exe ended with exit code 0"));
}

TEST(TrayStory, WhatTheTrayCannotDoFailsItsStep)
{
    // Only the tray-start step succeeds. Each of the other seven fails with its own reason, and
    // the story goes on past every failure, so the run ends with status 1.
    Result result = RunStory(
        {R"({"at": 0, "do": "tray-menu"})", R"({"at": 0, "do": "tray-start"})",
         R"({"at": 10, "do": "tray-choose", "item": "Enable"})",
         R"({"at": 20, "do": "tray-choose", "item": "Reboot"})", R"({"at": 30, "do": "balloon-click"})",
         R"({"at": 40, "do": "tray-escape"})",
         R"({"at": 50, "do": "expect", "balloon": {"flags": 1, "title": "Information:", "text": "x"}})",
         R"({"at": 60, "do": "expect", "tray_exit": 1})"});
    EXPECT_EQ(result.exit, 1) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("tray-menu: the tray application is not running"));
    EXPECT_THAT(result.out, HasSubstr("tray-choose: the item is greyed"));
    EXPECT_THAT(result.out, HasSubstr("tray-choose: the menu has no item \"Reboot\""));
    EXPECT_THAT(result.out, HasSubstr("balloon-click: no balloon is showing"));
    EXPECT_THAT(result.out, HasSubstr("tray-escape: nothing is open to take the key"));
    EXPECT_THAT(result.out, HasSubstr("no balloon has been shown"));
    EXPECT_THAT(result.out, HasSubstr("it is still running"));
    EXPECT_THAT(result.out, HasSubstr("7 step(s) failed"));
}

// The registry text sets TrayOff to 1 under the service's Parameters key, in .reg form with CRLF
// line ends.
TEST(TrayStory, TrayOffShowsNoIcon)
{
    // TrayOff makes no icon; the story shows that nothing shows.
    Result result =
        RunStory({R"({"at": 0, "do": "tray-start"})", R"({"at": 10, "do": "tray-menu"})"},
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\KDXSVC64\\Parameters]\r\n"
                 "\"TrayOff\"=dword:00000001\r\n");
    // The tray-menu step fails because there is no icon to open a menu on, which makes the status
    // 1.
    EXPECT_EQ(result.exit, 1) << result.out << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr("icon added")));
    EXPECT_THAT(result.out, HasSubstr("tray-menu: the program has no icon in the notification area"));
}

} // namespace
