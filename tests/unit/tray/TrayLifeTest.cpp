// The tray application's start and end on the simulated desktop: the icon it adds, its hidden window, the
// single instance, Exit, a failed icon add, TrayOff, and where its settings are read.
#include "tests/support/TraySim.h"

#include <gmock/gmock.h>

using namespace kdx;
using namespace kdx::test;
using ::testing::ElementsAre;

namespace
{

TEST(TrayLife, StartAddsTheIconWithItsStartingTipAndPictureAndVersion4)
{
    CTraySim tray;
    // Start launches the tray process and, as the later tests use it, returns its pid.
    tray.Start();

    // The service lookup that follows shows what it finds (here: no service); the icon starts as added.
    std::vector<sim::SimNotifyIconCall> calls = tray.Tray().Calls();
    // At least a delete, an add and a version call; any calls after them come from the service
    // lookup.
    ASSERT_GE(calls.size(), 3u);
    // A leftover icon of the same window and identifier goes first (there is none: the call fails).
    EXPECT_EQ(calls[0].message, kNimDelete);
    EXPECT_FALSE(calls[0].succeeded);
    EXPECT_EQ(calls[1].message, kNimAdd);
    // kNifShowTip is part of the add, so the standard tooltip is shown once version 4 is in force.
    EXPECT_EQ(calls[1].flags, kNifMessage | kNifIcon | kNifTip | kNifShowTip);
    EXPECT_EQ(calls[1].id, 201u);
    EXPECT_EQ(calls[1].tip, L"Initializing...");
    EXPECT_EQ(calls[1].iconNumber, 128u);
    EXPECT_TRUE(calls[1].succeeded);
    EXPECT_EQ(calls[2].message, kNimSetVersion);
    EXPECT_EQ(calls[2].version, 4u);
    EXPECT_TRUE(calls[2].succeeded);

    std::optional<sim::SimTrayIcon> icon = tray.Icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->version, 4u);
    // A name registered again on the same desktop yields the same message number, so this matches
    // the message the tray itself registered.
    EXPECT_EQ(icon->callbackMessage, tray.Sim().Desktop().RegisterWindowMessageW(L"wm_trayicon"));
    EXPECT_FALSE(icon->balloon.has_value());
    EXPECT_TRUE(tray.Running());
}

TEST(TrayLife, TheHiddenWindowHasItsClassTitleAndStylesAndIsNeverShown)
{
    CTraySim tray;
    uint32_t pid = tray.Start();

    // The title is the same text the resource test reads as the IDR_FRAME string.
    Hwnd window = tray.Desktop().FindWindowW(L"KDXAPP32", L"Orvant MAC Address Cloning Tray App");
    ASSERT_NE(window, nullptr);
    // ElementsAre pins the process to exactly this one window.
    EXPECT_THAT(tray.Desktop().Windows(pid), ElementsAre(window));
    EXPECT_EQ(tray.Icon()->hwnd, window);
    // Both style words are compared whole, so any added or dropped style bit fails.
    EXPECT_EQ(tray.Desktop().GetWindowLongPtrW(window, kGwlStyle), 0x06CF0000);
    EXPECT_EQ(tray.Desktop().GetWindowLongPtrW(window, kGwlExStyle), 0x00040100);
    EXPECT_FALSE(tray.Desktop().IsWindowVisible(window));
    EXPECT_EQ(tray.Frame()->m_hWnd, window);
}

TEST(TrayLife, TheMenuOpensWithEnableAndDisableGreyedAndTheOthersEnabled)
{
    CTraySim tray;
    tray.Start();
    sim::SimMenuView menu = tray.OpenMenu();

    std::vector<std::wstring> texts;
    for (const sim::SimMenuItemView& item : menu.items)
    {
        // Folding each item into one string, "-" for a separator and " (grey)" for a greyed item,
        // lets a single ElementsAre check both order and state.
        texts.push_back(item.separator ? L"-" : item.text + (item.grayed ? L" (grey)" : L""));
    }
    EXPECT_THAT(texts, ElementsAre(L"Enable (grey)", L"Disable (grey)", L"-", L"Check for updates...",
                                   L"About", L"-", L"Exit"));
    // Indices 3, 4 and 6 skip the separators at 2 and 5.
    EXPECT_EQ(menu.items[3].id, 32782u);
    EXPECT_EQ(menu.items[4].id, 57664u);
    EXPECT_EQ(menu.items[6].id, 57665u);
    EXPECT_FALSE(menu.items[3].checked);
    tray.PressEscape();
    EXPECT_FALSE(tray.Desktop().OpenMenu().has_value());
    EXPECT_TRUE(tray.Running());
}

TEST(TrayLife, ExitEndsWithCodeOneAndRemovesTheIcon)
{
    CTraySim tray;
    tray.Start();
    // Counting first lets CallsSince return only the calls that Exit caused.
    size_t before = tray.Tray().Calls().size();
    tray.Choose(ID_TRAY_EXIT);

    EXPECT_EQ(tray.ExitCode(), 1);
    std::vector<sim::SimNotifyIconCall> calls = tray.CallsSince(before);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().message, kNimDelete);
    EXPECT_TRUE(calls.back().succeeded);
    EXPECT_TRUE(tray.Tray().Icons().empty());
}

TEST(TrayLife, ASecondInstanceEndsAtOnceWithZeroAndChangesNothing)
{
    CTraySim tray;
    uint32_t first = tray.Start();
    size_t calls = tray.Tray().Calls().size();

    // The second instance is started from the same quoted image path; WaitProcess returns its exit
    // code.
    uint32_t second = tray.Sim().StartUserProcess(std::wstring(L"\"") + kTrayImagePath + L"\"");
    EXPECT_EQ(tray.Sim().WaitProcess(second), 0);

    // An unchanged count shows the second instance made no Shell_NotifyIconW call at all.
    EXPECT_EQ(tray.Tray().Calls().size(), calls);
    EXPECT_TRUE(tray.Desktop().Windows(second).empty());
    EXPECT_TRUE(tray.Desktop().MessageBoxes().empty());
    EXPECT_TRUE(tray.Sim().IsProcessRunning(first));
    EXPECT_EQ(tray.Tray().Icons().size(), 1u);
}

TEST(TrayLife, AfterTheFirstInstanceEndedANewOneStarts)
{
    CTraySim tray;
    tray.Start();
    tray.Choose(ID_TRAY_EXIT);
    ASSERT_EQ(tray.ExitCode(), 1);

    // The same CTraySim starts again; with the first process gone, the single-instance check lets
    // the new one through.
    tray.Start();
    EXPECT_TRUE(tray.Running());
    EXPECT_EQ(tray.Tray().Icons().size(), 1u);
}

TEST(TrayLife, AMutexThatCannotBeMadeLetsTheStartGoOn)
{
    CTraySim tray;
    // With the mutex unavailable, the start goes on without any single-instance guard.
    tray.Sim().Faults().FailAlways(L"CreateMutexW", kErrorAccessDenied);
    tray.Start();
    EXPECT_TRUE(tray.Running());
    EXPECT_TRUE(tray.Icon().has_value());
}

TEST(TrayLife, AFailedIconAddShowsTheErrorBoxAndEndsWithZero)
{
    CTraySim tray;
    // A shell that does not respond makes the add time out; that is the 1460 error the box
    // reports.
    tray.Tray().SetResponding(false);
    uint32_t pid = tray.Start();

    std::optional<sim::SimMessageBoxView> box = tray.Desktop().OpenMessageBox();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, L"Error");
    // The text is the failing call, the numeric error, the system's message for it, and a trailing
    // CRLF.
    EXPECT_EQ(box->text,
              L"Shell_NotifyIcon() failed with error 1460: This operation returned because the timeout "
              L"period expired.\r\n");
    EXPECT_EQ(box->type, kMbIconError | kMbOk);
    EXPECT_EQ(box->owner, nullptr);
    EXPECT_TRUE(tray.Running()); // until the user closes the box

    tray.PressEscape(); // an OK-only box takes Escape as OK
    EXPECT_EQ(tray.ExitCode(), 0);
    EXPECT_EQ(tray.Desktop().MessageBoxes().back().answer, kIdOk);
    EXPECT_TRUE(tray.Desktop().Windows(pid).empty());
    EXPECT_TRUE(tray.Tray().Icons().empty());
}

TEST(TrayLife, AFailedVersionIsAFailedAdd)
{
    CTraySim tray;
    // Only the first Shell_NotifyIconW call whose message is NIM_SETVERSION fails, with error 87;
    // the add before it succeeds.
    tray.Sim().Faults().FailNth(L"Shell_NotifyIconW", 1, kErrorInvalidParameter, L"NIM_SETVERSION");
    tray.Start();
    std::optional<sim::SimMessageBoxView> box = tray.Desktop().OpenMessageBox();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, L"Shell_NotifyIcon() failed with error 87: The parameter is incorrect.\r\n");
    tray.PressEscape();
    EXPECT_EQ(tray.ExitCode(), 0);
    // The icon was added: the frame's destruction deleted it.
    EXPECT_TRUE(tray.Tray().Icons().empty());
}

TEST(TrayLife, AMessageTheLoopCannotTakeIsSkipped)
{
    CTraySim tray;
    // The second GetMessageW fails; Fired() below confirms the fault triggered exactly once.
    tray.Sim().Faults().FailNth(L"GetMessageW", 2, kErrorInvalidWindowHandle);
    tray.Start();
    tray.Choose(ID_TRAY_ABOUT); // the menu's command goes through the loop after the failed take
    // The About dialog opening shows that the loop kept taking messages after the failed one.
    EXPECT_TRUE(tray.Desktop().OpenDialog().has_value());
    tray.PressEscape();
    EXPECT_EQ(tray.Sim().Faults().Fired(), 1u);
    EXPECT_TRUE(tray.Running());
}

TEST(TrayLife, TrayOffRunsWithoutAnyIcon)
{
    CTraySim tray;
    tray.SetParameter(L"TrayOff", 1);
    // Verbose is set as well, so not even a verbose tray adds an icon.
    tray.SetParameter(L"Verbose", 1);
    tray.Start();

    EXPECT_TRUE(tray.Running());
    EXPECT_TRUE(tray.Tray().Icons().empty());
    for (const sim::SimNotifyIconCall& call : tray.Tray().Calls())
    {
        EXPECT_NE(call.message, kNimAdd);
    }
    // A status shows nothing either: every call fails without effect.
    tray.InTray([](CMainFrame& frame) { frame.ShowStatus(1, 1, 0, L"Dock", L"Wired"); });
    EXPECT_TRUE(tray.Tray().Icons().empty());
    for (const sim::SimNotifyIconCall& call : tray.Tray().Calls())
    {
        // This loop covers ShowStatus's calls too, and none of them may succeed.
        EXPECT_FALSE(call.succeeded);
    }
}

struct SettingsCase
{
    uint16_t architecture;
    const wchar_t* key;
    uint32_t trayOff;
    uint32_t verbose;
};

class TraySettings : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(TraySettings, AreReadFromTheServiceOfTheMachinesProcessor)
{
    const SettingsCase& c = GetParam();
    CTraySim tray;
    // The processor architecture decides which build's parameters key the tray reads.
    tray.Sim().Kernel().SetProcessorArchitecture(c.architecture);
    // The other build's key holds the opposite, to show it is not read.
    bool is64 = std::wstring(c.key) == kParametersKey64;
    // 1 - value writes the opposite into the other key, so reading the wrong key would flip both
    // fields.
    tray.SetParameter(L"Verbose", 1 - c.verbose, is64 ? kParametersKey32 : kParametersKey64);
    tray.SetParameter(L"TrayOff", 1 - c.trayOff, is64 ? kParametersKey32 : kParametersKey64);
    tray.SetParameter(L"Verbose", c.verbose, c.key);
    tray.SetParameter(L"TrayOff", c.trayOff, c.key);
    tray.Start();

    EXPECT_EQ(tray.Frame()->m_bVerbose, c.verbose);
    EXPECT_EQ(tray.Frame()->m_bTrayOff, c.trayOff);
    // An icon exists exactly when TrayOff reads 0.
    EXPECT_EQ(tray.Icon().has_value(), c.trayOff == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraySettings,
                         ::testing::Values(SettingsCase{kProcessorArchitectureAmd64, kParametersKey64, 0, 1},
                                           SettingsCase{kProcessorArchitectureAmd64, kParametersKey64, 1, 0},
                                           SettingsCase{kProcessorArchitectureIntel, kParametersKey32, 0, 1},
                                           SettingsCase{kProcessorArchitectureIntel, kParametersKey32, 1,
                                                        0}));

TEST(TrayLife, MissingOrMistypedSettingsReadAsZero)
{
    CTraySim tray;
    // Verbose is written as a string rather than a number, and the tray reads it as 0.
    tray.Sim().Registry().WriteString(kParametersKey64, L"Verbose", L"1");
    tray.Start();
    EXPECT_EQ(tray.Frame()->m_bVerbose, 0u);
    EXPECT_EQ(tray.Frame()->m_bTrayOff, 0u);
    // No registry handle stays open, so every key the tray opened was closed again.
    EXPECT_EQ(tray.Sim().Registry().OpenHandleCount(), 0u);
}

} // namespace
