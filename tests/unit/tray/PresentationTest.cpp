// How a status reply of the service shows on the icon and in the menu, and the short cuts that keep repeated
// states from reaching the shell again.
#include "tests/support/TraySim.h"

using namespace kdx;
using namespace kdx::test;

namespace
{

constexpr wchar_t kDock[] = L"Orvant USB 3.0 Dock Ethernet";
constexpr wchar_t kWired[] = L"Intel(R) Ethernet Connection (7) I219-LM";
// The balloon text the frame builds from kDock and kWired, as the cloning rows expect it.
constexpr wchar_t kCloningText[] =
    L"MAC Address of adapter \"Orvant USB 3.0 Dock Ethernet\" has been replaced by "
    L"MAC Address of \"Intel(R) Ethernet Connection (7) I219-LM\".";

// One status reply and everything it should produce: tip, icon number, balloon, and which of
// Enable and Disable can be chosen.
struct StatusCase
{
    int32_t enabled;
    int32_t cloning;
    int32_t cableUnplugged;
    uint32_t verbose;
    const wchar_t* tip;
    uint32_t icon;
    // std::nullopt means no balloon was sent and none is showing.
    std::optional<sim::SimBalloon> balloon;
    // Enable and Disable are checked as opposites: when one is greyed, the other is not.
    bool enableCanBeChosen;
};

const sim::SimBalloon kDisabledBalloon{0x82, L"Warning!", L"Orvant Clone MAC Address is disabled."};
const sim::SimBalloon kCloningBalloon{1, L"Information:", kCloningText};
const sim::SimBalloon kCableBalloon{2, L"Warning:", L"Orvant GbE network cable unplugged."};
const sim::SimBalloon kWaitingBalloon{1, L"Information:",
                                      L"Orvant Clone MAC Address is waiting for adapter."};

// The rows follow one precedence. Enabled zero means Disabled and icon 205, whatever else is set.
// Otherwise cloning gives icon 203, and then an unplugged cable and waiting both give icon 206.
// Verbose 0 removes only the balloon; tip, icon and commands stay the same.
const StatusCase kStatusCases[] = {
    {0, 0, 0, 1, L"Disabled.", 205, kDisabledBalloon, true},
    {0, 1, 1, 1, L"Disabled.", 205, kDisabledBalloon,
     true}, // switched off: the other flags are not looked at
    {1, 1, 0, 1, L"Enabled, cloning.", 203, kCloningBalloon, false},
    {1, 1, 1, 1, L"Enabled, cloning.", 203, kCloningBalloon, false}, // cloning wins over the cable
    {2, 1, 0, 1, L"Enabled, cloning.", 203, kCloningBalloon, false}, // any non-zero Enabled is on
    {1, 0, 1, 1, L"Enabled, network cable unplugged.", 206, kCableBalloon, false},
    {1, 0, 0, 1, L"Enabled, waiting for Orvant adapter.", 206, kWaitingBalloon, false},
    {2, 0, 0, 1, L"Enabled, waiting for Orvant adapter.", 206, kWaitingBalloon, false},
    {1, 1, 0, 0, L"Enabled, cloning.", 203, std::nullopt, false}, // verbose off: no balloon
    {0, 0, 0, 0, L"Disabled.", 205, std::nullopt, true},
    {1, 0, 1, 0, L"Enabled, network cable unplugged.", 206, std::nullopt, false},
};

class StatusPresentation : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(StatusPresentation, ShowsTheStatesTipIconBalloonAndCommands)
{
    const StatusCase& c = GetParam();
    CTraySim tray;
    // Verbose is set before Start; the verbose-off rows show that it decides only whether a
    // balloon appears.
    tray.SetParameter(L"Verbose", c.verbose);
    tray.Start();

    tray.InTray([&](CMainFrame& frame)
                { frame.ShowStatus(c.enabled, c.cloning, c.cableUnplugged, kDock, kWired); });

    std::optional<sim::SimTrayIcon> icon = tray.Icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->tip, c.tip);
    EXPECT_EQ(icon->iconNumber, c.icon);
    // lastBalloon is the balloon last sent and balloon is the one showing; after a fresh
    // ShowStatus, both must match the row.
    EXPECT_EQ(icon->lastBalloon, c.balloon);
    EXPECT_EQ(icon->balloon, c.balloon); // shown now
    // The command states, as the menu shows them the next time it opens.
    sim::SimMenuView menu = tray.OpenMenu();
    EXPECT_EQ(Greyed(menu, ID_TRAY_ENABLE), !c.enableCanBeChosen);
    EXPECT_EQ(Greyed(menu, ID_TRAY_DISABLE), c.enableCanBeChosen);
    EXPECT_FALSE(Greyed(menu, ID_TRAY_CHECK_UPDATES));
    tray.PressEscape();
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusPresentation, ::testing::ValuesIn(kStatusCases));

TEST(StatusPresentation, EachChangeSendsOnlyWhatChanged)
{
    CTraySim tray;
    tray.SetParameter(L"Verbose", 1);
    tray.Start();
    // Runs ShowStatus for one state and returns, in order, the flags of every shell call it made;
    // each call must modify the existing icon.
    auto show = [&](int32_t enabled, int32_t cloning, int32_t cable)
    {
        size_t before = tray.Tray().Calls().size();
        tray.InTray([&](CMainFrame& frame) { frame.ShowStatus(enabled, cloning, cable, kDock, kWired); });
        std::vector<uint32_t> flags;
        for (const sim::SimNotifyIconCall& call : tray.CallsSince(before))
        {
            EXPECT_EQ(call.message, kNimModify);
            flags.push_back(call.flags);
        }
        return flags;
    };

    // The first state differs from what Start left, so tip, icon and balloon are all sent.
    EXPECT_EQ(show(1, 0, 0), (std::vector<uint32_t>{kNifTip, kNifIcon, kNifInfo}));
    EXPECT_TRUE(show(1, 0, 0).empty()); // the same state again: nothing at all
    // Cable and waiting share icon 206: only tip and balloon change.
    EXPECT_EQ(show(1, 0, 1), (std::vector<uint32_t>{kNifTip, kNifInfo}));
    EXPECT_TRUE(show(1, 0, 1).empty());
    // Cloning changes the icon to 203 along with the tip and balloon.
    EXPECT_EQ(show(1, 1, 0), (std::vector<uint32_t>{kNifTip, kNifIcon, kNifInfo}));
    // The cable balloon again, with another balloon shown in between: it shows again.
    EXPECT_EQ(show(1, 0, 1), (std::vector<uint32_t>{kNifTip, kNifIcon, kNifInfo}));
}

TEST(StatusPresentation, TheSameTipOrBalloonTwiceReachesTheShellOnce)
{
    CTraySim tray;
    tray.Start();
    size_t before = tray.Tray().Calls().size();
    tray.InTray(
        [](CMainFrame& frame)
        {
            // UpdateTip reports true for a tip already shown, without making a second shell call.
            EXPECT_TRUE(frame.UpdateTip(L"Service is running."));
            EXPECT_TRUE(frame.UpdateTip(L"Service is running."));
            EXPECT_TRUE(
                frame.ShowBalloon(0x82, L"Warning:", L"Orvant Clone MAC Address Service is not running."));
            EXPECT_TRUE(
                frame.ShowBalloon(0x82, L"Warning:", L"Orvant Clone MAC Address Service is not running."));
            EXPECT_TRUE(frame.UpdateIcon(208));
            EXPECT_TRUE(frame.UpdateIcon(208));
            // A null tip returns false and sends nothing.
            EXPECT_FALSE(frame.UpdateTip(nullptr));
        });
    std::vector<sim::SimNotifyIconCall> calls = tray.CallsSince(before);
    // One call for each distinct tip, balloon and icon, in the order they were made.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].flags, kNifTip);
    EXPECT_EQ(calls[1].flags, kNifInfo);
    EXPECT_EQ(calls[2].flags, kNifIcon);
    EXPECT_EQ(tray.Icon()->iconNumber, 208u);

    // Any one of title, text or flags differing is another balloon.
    before = tray.Tray().Calls().size();
    tray.InTray(
        [](CMainFrame& frame)
        {
            frame.ShowBalloon(0x02, L"Warning:", L"Orvant Clone MAC Address Service is not running.");
            frame.ShowBalloon(0x02, L"Warning!", L"Orvant Clone MAC Address Service is not running.");
            frame.ShowBalloon(0x02, L"Warning!", L"Orvant Clone MAC Address Service is not installed.");
        });
    EXPECT_EQ(tray.CallsSince(before).size(), 3u);
}

TEST(StatusPresentation, AnIconThatCannotBeLoadedIsNotTriedAgainBySameNumber)
{
    CTraySim tray;
    tray.Start();
    const uint32_t shown = tray.Icon()->iconNumber;
    size_t before = tray.Tray().Calls().size();
    tray.InTray(
        [](CMainFrame& frame)
        {
            // Loading icon 204 fails, but the number is recorded in m_currentIconId anyway. The
            // next request for 204 therefore returns true without trying or sending anything. The
            // old icon stays on screen until another number is asked for.
            EXPECT_FALSE(frame.UpdateIcon(204)); // there is no icon 204
            EXPECT_TRUE(frame.UpdateIcon(204));
            EXPECT_EQ(frame.m_currentIconId, 204);
        });
    EXPECT_TRUE(tray.CallsSince(before).empty());
    EXPECT_EQ(tray.Icon()->iconNumber, shown);
}

TEST(StatusPresentation, AClickedOrTimedOutBalloonBringsTheStandardTipBack)
{
    CTraySim tray;
    tray.SetParameter(L"Verbose", 1);
    uint32_t pid = tray.Start();
    for (bool click : {true, false})
    {
        // Alternating disabled and waiting makes each round a changed state; repeating one state
        // would send no balloon, as the same-state check earlier shows.
        tray.InTray([&](CMainFrame& frame) { frame.ShowStatus(click ? 0 : 1, 0, 0, L"", L""); });
        ASSERT_TRUE(tray.Icon()->balloon.has_value());
        size_t before = tray.Tray().Calls().size();
        // The shell reports the balloon clicked in the first round and timed out in the second.
        ASSERT_TRUE(click ? tray.Tray().ClickBalloon(pid) : tray.Tray().TimeOutBalloon(pid));
        tray.WaitIdle();
        std::vector<sim::SimNotifyIconCall> calls = tray.CallsSince(before);
        // Exactly one answer: a modify with only the show-tip flag, which restores the ordinary
        // tooltip.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, kNimModify);
        EXPECT_EQ(calls[0].flags, kNifShowTip);
        EXPECT_FALSE(tray.Icon()->balloon.has_value());
    }
}

TEST(StatusPresentation, ALeftClickOrAShownBalloonDoesNothing)
{
    CTraySim tray;
    tray.SetParameter(L"Verbose", 1);
    uint32_t pid = tray.Start();
    size_t before = tray.Tray().Calls().size();
    tray.InTray([](CMainFrame& frame)
                { frame.ShowBalloon(1, L"Information:", L"Text"); }); // posts NIN_BALLOONSHOW
    // Two left clicks after the balloon-shown notification; neither may cause a shell call, a menu
    // or a dialog.
    ASSERT_TRUE(tray.Tray().LeftClick(pid));
    tray.WaitIdle();
    ASSERT_TRUE(tray.Tray().LeftClick(pid));
    tray.WaitIdle();
    EXPECT_EQ(tray.CallsSince(before).size(), 1u); // the balloon itself
    EXPECT_TRUE(tray.Desktop().Menus().empty());
    EXPECT_TRUE(tray.Desktop().Dialogs().empty());
}

} // namespace
