// The icon's menu: where it opens, what its commands do while the service is not running, the About box,
// and the service's notifications arriving while the menu or the About box is open.
#include "tests/support/TraySim.h"

using namespace kdx;
using namespace kdx::test;

namespace
{

TEST(TrayMenu, OpensAtTheClicksAnchorWithTheRightButton)
{
    CTraySim tray;
    tray.Start();
    sim::SimMenuView menu = tray.OpenMenu();
    EXPECT_EQ(menu.x, tray.Icon()->anchor.x);
    EXPECT_EQ(menu.y, tray.Icon()->anchor.y);
    EXPECT_EQ(menu.flags, kTpmRightButton);
    EXPECT_EQ(menu.owner, tray.Frame()->m_hWnd);
    tray.PressEscape();
}

TEST(TrayMenu, OpensRightAlignedWhereMenusDropToTheLeft)
{
    CTraySim tray;
    tray.Desktop().SetSystemMetric(kSmMenuDropAlignment, 1);
    tray.Start();
    EXPECT_EQ(tray.OpenMenu().flags, kTpmRightButton | kTpmRightAlign);
    tray.PressEscape();
}

struct AnchorCase
{
    int16_t x;
    int16_t y;
    int32_t menuX;
};

class TrayMenuAnchor : public ::testing::TestWithParam<AnchorCase>
{
};

TEST_P(TrayMenuAnchor, OffEveryMonitorMovesIntoTheNearestWorkAreaAcross)
{
    const AnchorCase& c = GetParam();
    CTraySim tray;
    uint32_t pid = tray.Start();
    // Two monitors side by side; the second's work area is narrower than the monitor.
    tray.Desktop().SetMonitors(
        {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1980, 0, 3200, 1024}}});
    sim::SimTrayIcon icon = *tray.Icon();
    tray.Desktop().PostMessageW(icon.hwnd, icon.callbackMessage,
                                MakeWParam(static_cast<uint16_t>(c.x), static_cast<uint16_t>(c.y)),
                                MakeLParam(kWmContextMenu, 201));
    tray.WaitIdle(pid);
    std::optional<sim::SimMenuView> menu = tray.Desktop().OpenMenu();
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ(menu->x, c.menuX);
    EXPECT_EQ(menu->y, c.y); // y stays
    tray.PressEscape();
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayMenuAnchor,
                         ::testing::Values(AnchorCase{100, 1060, 100},     // on a monitor: as it came
                                           AnchorCase{2500, 1050, 2500},   // on the second monitor
                                           AnchorCase{-40, 500, 0},        // left of everything
                                           AnchorCase{3300, 500, 3199},    // right of everything
                                           AnchorCase{1950, 1050, 1980})); // below the second: its work area

TEST(TrayMenu, ACommandChosenWhileTheServiceDoesNotRunOnlyGreysItself)
{
    CTraySim tray;
    tray.Start();
    tray.InTray([](CMainFrame& frame) { frame.ShowStatus(0, 0, 0, L"", L""); }); // Enable can be chosen
    uint32_t status = tray.Frame()->m_rpcStatus;

    tray.Choose(ID_TRAY_ENABLE);
    sim::SimMenuView menu = tray.OpenMenu();
    EXPECT_TRUE(Greyed(menu, ID_TRAY_ENABLE));
    EXPECT_TRUE(Greyed(menu, ID_TRAY_DISABLE));
    EXPECT_FALSE(Greyed(menu, ID_TRAY_CHECK_UPDATES));
    tray.PressEscape();

    tray.Choose(ID_TRAY_CHECK_UPDATES);
    menu = tray.OpenMenu();
    EXPECT_TRUE(Greyed(menu, ID_TRAY_CHECK_UPDATES));
    tray.PressEscape();
    EXPECT_EQ(tray.Frame()->m_rpcStatus, status); // no call was made
    EXPECT_TRUE(tray.Running());

    // Greyed until a status refresh sets them again.
    tray.InTray([](CMainFrame& frame) { frame.ShowStatus(0, 0, 0, L"", L""); });
    EXPECT_FALSE(Greyed(tray.OpenMenu(), ID_TRAY_ENABLE));
    tray.PressEscape();
}

TEST(TrayMenu, UpdateNotificationsGreyAndEnableCheckForUpdates)
{
    CTraySim tray;
    tray.Start();
    for (uintptr_t result : {uintptr_t{0}, uintptr_t{5}})
    {
        tray.InTray([&](CMainFrame& frame) { frame.PostNotification(WM_UPDATE_STARTED, result); });
        EXPECT_TRUE(Greyed(tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
        tray.PressEscape();
        tray.InTray([&](CMainFrame& frame) { frame.PostNotification(WM_UPDATE_FINISHED, 1467); });
        EXPECT_FALSE(Greyed(tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
        tray.PressEscape();
    }
}

TEST(TrayMenu, AThreadMessageReachesTheFrameThroughItsFilter)
{
    CTraySim tray;
    tray.Start();
    tray.Choose(ID_TRAY_CHECK_UPDATES);
    // Posted to the thread, without a window, while the thread waits in its own loop.
    ASSERT_TRUE(
        tray.Desktop().PostThreadMessageW(tray.Frame()->m_module.MainThreadId(), WM_UPDATE_FINISHED, 0, 0));
    tray.WaitIdle();
    EXPECT_FALSE(Greyed(tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    tray.PressEscape();
}

// The notifications that a modal loop takes from the queue: the open menu's and the About box's. Posted the
// way the tray posts them, they reach the frame; posted to the thread without a window, as the system's modal
// loops lose them, they would not.
struct ModalCase
{
    const char* name;
    uint32_t openWith; // the command that opens the modal element, 0 for the menu itself
};

class NotificationInModalLoop : public ::testing::TestWithParam<ModalCase>
{
};

TEST_P(NotificationInModalLoop, IsNotLost)
{
    const ModalCase& c = GetParam();
    CTraySim tray;
    tray.Start();
    tray.Choose(ID_TRAY_CHECK_UPDATES); // greyed now
    if (c.openWith != 0)
    {
        tray.Choose(c.openWith);
    }
    else
    {
        tray.OpenMenu();
    }
    ASSERT_TRUE(tray.Desktop().FrontModal().has_value());

    tray.InTray([](CMainFrame& frame) { frame.PostNotification(WM_UPDATE_FINISHED, 0); });
    EXPECT_TRUE(tray.Desktop().LostThreadMessages().empty());
    tray.PressEscape();
    EXPECT_FALSE(Greyed(tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    tray.PressEscape();
}

TEST_P(NotificationInModalLoop, PostedToTheThreadWouldBeLost)
{
    const ModalCase& c = GetParam();
    CTraySim tray;
    tray.Start();
    tray.Choose(ID_TRAY_CHECK_UPDATES);
    if (c.openWith != 0)
    {
        tray.Choose(c.openWith);
    }
    else
    {
        tray.OpenMenu();
    }
    ASSERT_TRUE(
        tray.Desktop().PostThreadMessageW(tray.Frame()->m_module.MainThreadId(), WM_UPDATE_FINISHED, 0, 0));
    tray.WaitIdle();
    ASSERT_EQ(tray.Desktop().LostThreadMessages().size(), 1u);
    EXPECT_EQ(tray.Desktop().LostThreadMessages()[0].message, WM_UPDATE_FINISHED);
    tray.PressEscape();
    EXPECT_TRUE(Greyed(tray.OpenMenu(), ID_TRAY_CHECK_UPDATES));
    tray.PressEscape();
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationInModalLoop,
                         ::testing::Values(ModalCase{"menu", 0}, ModalCase{"about", ID_TRAY_ABOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayAbout, OpensCentredAndClosesOnEscape)
{
    CTraySim tray;
    tray.Start();
    tray.Choose(ID_TRAY_ABOUT);

    std::optional<sim::SimDialogView> about = tray.Desktop().OpenDialog();
    ASSERT_TRUE(about.has_value());
    const sim::SimDialogTemplate& box = about->dialogTemplate;
    EXPECT_EQ(box.caption, L"About Orvant Clone MAC Address");
    EXPECT_EQ(box.cx, 187);
    EXPECT_EQ(box.cy, 74);
    // The owner is the frame, which is never shown: the box is centred on the work area.
    EXPECT_EQ(about->owner, tray.Frame()->m_hWnd);
    int32_t width = about->rect.right - about->rect.left;
    int32_t height = about->rect.bottom - about->rect.top;
    EXPECT_EQ(about->rect.left, 960 - width / 2);
    EXPECT_EQ(about->rect.top, 520 - height / 2);
    EXPECT_TRUE(tray.Desktop().IsWindowVisible(about->hwnd));

    tray.PressEscape();
    EXPECT_FALSE(tray.Desktop().OpenDialog().has_value());
    EXPECT_EQ(tray.Desktop().Dialogs().back().result, kIdCancel);
    EXPECT_TRUE(tray.Running());
}

TEST(TrayAbout, ClosesWithTheCloseButtonToo)
{
    CTraySim tray;
    tray.Start();
    tray.Choose(ID_TRAY_ABOUT);
    std::string why;
    ASSERT_TRUE(tray.Desktop().CloseDialog(&why)) << why;
    tray.WaitIdle();
    EXPECT_FALSE(tray.Desktop().OpenDialog().has_value());
    EXPECT_EQ(tray.Desktop().Dialogs().back().result, kIdCancel);
}

TEST(TrayAbout, StaysInsideTheWorkAreaOfASmallMonitor)
{
    CTraySim tray;
    tray.Desktop().SetMonitors({{{0, 0, 200, 100}, {0, 0, 200, 80}}});
    tray.Start();
    tray.Choose(ID_TRAY_ABOUT);
    std::optional<sim::SimDialogView> about = tray.Desktop().OpenDialog();
    ASSERT_TRUE(about.has_value());
    EXPECT_EQ(about->rect.left, 0);
    EXPECT_EQ(about->rect.top, 0);
    tray.PressEscape();
}

} // namespace
