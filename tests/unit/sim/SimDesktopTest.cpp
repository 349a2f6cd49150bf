// The simulated desktop as the programs meet it: queues, timers on the simulated clock, sent messages
// between threads, modal loops and what they do with thread messages, message boxes, and the notification
// area's records and messages.
#include "platform/sim/SimNotebook.h"
#include "platform/sim/Utf16.h"
#include "platform/sim/faults/FaultyDesktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kdx;
using namespace kdx::sim;

namespace
{

// A window procedure that records what it gets in the vector its window's user data points to.
struct Seen
{
    // The message number as the procedure received it. Only WM_TIMER and messages from WM_USER up
    // are recorded.
    uint32_t message;
    // The wParam of the call. For WM_TIMER this is the timer identifier, so the timer test can
    // check that it is 7.
    uintptr_t wParam;
    // Simulated milliseconds read from g_pClock at the moment of dispatch, not at the moment the
    // message was posted.
    int64_t atMs;
};
// RecordingProc is a plain function pointer and cannot reach the fixture. The fixture sets this in
// its constructor and clears it in its destructor. It must be set whenever a recording window gets
// a WM_TIMER or a message from WM_USER up.
CSimScheduler* g_pClock = nullptr;

// The vector pointer comes in as CreateWindowExW's creation parameter and is kept in the window's
// user data. The answer 42 to WM_USER + 9 lets a sent message's result be told apart from the
// default procedure's.
intptr_t RecordingProc(IDesktop& desktop, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // WM_NCCREATE comes before any recorded message, so storing the pointer here lets every later
    // message of this window find its vector.
    if (message == kWmNcCreate)
    {
        desktop.SetWindowLongPtrW(
            hwnd, kGwlpUserData,
            reinterpret_cast<intptr_t>(reinterpret_cast<CreateStruct*>(lParam)->lpCreateParams));
    }
    auto* seen = reinterpret_cast<std::vector<Seen>*>(desktop.GetWindowLongPtrW(hwnd, kGwlpUserData));
    // The filter keeps creation and other system messages out, so the tests' indexes count only
    // what they posted, sent or timed.
    if (seen != nullptr && (message >= kWmUser || message == kWmTimer))
    {
        seen->push_back({message, wParam, g_pClock->NowMs()});
    }
    return message == kWmUser + 9 ? 42 : desktop.DefWindowProcW(hwnd, message, wParam, lParam);
}

class SimDesktop : public ::testing::Test
{
  protected:
    // Set before any window exists, since RecordingProc reads the clock for every message it
    // records.
    SimDesktop() { g_pClock = &m_sim.Scheduler(); }
    ~SimDesktop() override { g_pClock = nullptr; }

    // A window of the driver's thread.
    Hwnd MakeWindow(std::vector<Seen>* seen)
    {
        // Only the procedure and the class name are filled. A second MakeWindow registers the same
        // name again and does not check the result.
        WndClassEx windowClass;
        windowClass.lpfnWndProc = &RecordingProc;
        windowClass.lpszClassName = L"Recorder";
        m_desktop.RegisterClassExW(&windowClass);
        // seen becomes lpCreateParams, which RecordingProc reads back in WM_NCCREATE. The window
        // has no parent and belongs to the calling driver thread.
        return m_desktop.CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                         seen);
    }

    // The record of icon id of a window.
    static NotifyIconData IconRecord(Hwnd window, uint32_t id)
    {
        NotifyIconData data;
        // cbSize, together with the pair hWnd and uID, is what the notification area uses to find
        // the icon in later calls.
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = id;
        return data;
    }

    // Takes and dispatches messages until WM_QUIT; answers its code.
    int Pump()
    {
        Msg msg;
        // GetMessageW answers 0 on WM_QUIT and -1 on failure, and both end the loop. On WM_QUIT,
        // msg.wParam holds the code given to PostQuitMessage.
        while (m_desktop.GetMessageW(&msg, nullptr, 0, 0) > 0)
        {
            m_desktop.DispatchMessageW(&msg);
        }
        return static_cast<int>(msg.wParam);
    }

    // m_sim must be declared before m_desktop. Members are initialised in declaration order, and
    // m_desktop is a reference taken from m_sim.
    CSimNotebook m_sim;
    CSimDesktop& m_desktop = m_sim.Desktop();
};

TEST_F(SimDesktop, TimersTickOnTheSimulatedClockAfterPostedMessages)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    // SetTimer on a window answers the identifier it was given, here 7, and ticks every 1000
    // simulated ms.
    ASSERT_EQ(m_desktop.SetTimer(window, 7, 1000), 7u);
    m_desktop.PostMessageW(window, kWmUser + 1, 0, 0);
    // The stopper sleeps on the simulated clock. While the driver waits in GetMessageW the clock
    // moves on, so the ticks at 1000, 2000 and 3000 come before the stopper's post at 3500.
    m_sim.Scheduler().Spawn(0, "stopper",
                            [&]
                            {
                                m_sim.Kernel().Sleep(3500);
                                m_desktop.PostMessageW(window, kWmUser + 2, 0, 0);
                            });
    // The window's thread is the driver: stop after the message at 3.5 s.
    Msg msg;
    while (m_desktop.GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        m_desktop.DispatchMessageW(&msg);
        if (msg.message == kWmUser + 2)
        {
            // No WM_QUIT is ever posted, so without this the loop would wait for more ticks
            // forever.
            break;
        }
    }
    // Five records: the message posted at 0, ticks at 1000, 2000 and 3000, and WM_USER + 2 at
    // 3500.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].message, kWmUser + 1);
    EXPECT_EQ(seen[0].atMs, 0);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(seen[i].message, kWmTimer);
        EXPECT_EQ(seen[i].wParam, 7u);
        EXPECT_EQ(seen[i].atMs, 1000 * i);
    }
    EXPECT_EQ(seen[4].atMs, 3500);
    EXPECT_TRUE(m_desktop.KillTimer(window, 7));
    // The first kill removed timer 7, so the second finds nothing and answers false.
    EXPECT_FALSE(m_desktop.KillTimer(window, 7));
}

TEST_F(SimDesktop, QuitComesAfterWhatIsPosted)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    // The quit is posted first, yet it is handed out only once the queue is empty. So WM_USER + 1
    // is still dispatched and Pump answers 3.
    m_desktop.PostQuitMessage(3);
    m_desktop.PostMessageW(window, kWmUser + 1, 0, 0);
    EXPECT_EQ(Pump(), 3);
    ASSERT_EQ(seen.size(), 1u);
}

TEST_F(SimDesktop, ATimerBelongsToItsWindowsThread)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    // Starts non-zero so that 0 afterwards proves the other thread's SetTimer answered failure.
    uintptr_t result = 1;
    Win32Error error = 0;
    uint32_t thread = m_sim.Scheduler().Spawn(0, "other",
                                              [&]
                                              {
                                                  result = m_desktop.SetTimer(window, 1, 1000);
                                                  error = m_sim.Kernel().GetLastError();
                                              });
    // The driver takes the scheduler lock and waits, with no deadline, until the spawned thread
    // has ended before reading what it wrote.
    auto lock = m_sim.Scheduler().Lock();
    m_sim.Scheduler().BlockUntil(
        lock, [&] { return m_sim.Scheduler().IsThreadEnded(thread); }, std::nullopt, "it");
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(error, kErrorAccessDenied);
}

TEST_F(SimDesktop, ASentMessageWaitsForTheOwnerToTakeIt)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    intptr_t answer = 0;
    // SendMessageW blocks the sender until the owner's GetMessageW delivers the message to
    // RecordingProc, which answers 42.
    m_sim.Scheduler().Spawn(0, "sender",
                            [&]
                            {
                                answer = m_desktop.SendMessageW(window, kWmUser + 9, 0, 0);
                                m_desktop.PostMessageW(window, kWmUser + 3, 0, 0); // wakes the owner's loop
                            });
    Msg msg;
    // answer is tested before each GetMessageW. The sent message is handled inside the blocking
    // call, the sender's post then makes that call return, and the next test ends the loop.
    while (answer == 0 && m_desktop.GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        m_desktop.DispatchMessageW(&msg);
    }
    EXPECT_EQ(answer, 42);
    ASSERT_FALSE(seen.empty());
    // The sent message reaches the procedure before the post that follows it, so it is the first
    // record.
    EXPECT_EQ(seen[0].message, kWmUser + 9);
}

TEST_F(SimDesktop, RegisteredMessagesAreSharedAndIgnoreCase)
{
    uint32_t first = m_desktop.RegisterWindowMessageW(L"WM_TRAYICON");
    // Registered messages lie from 0xC000 up. The same name in any case gives the same number.
    EXPECT_GE(first, 0xC000u);
    EXPECT_EQ(m_desktop.RegisterWindowMessageW(L"wm_trayicon"), first);
    EXPECT_NE(m_desktop.RegisterWindowMessageW(L"Other"), first);
}

TEST_F(SimDesktop, MessageBoxEscapeAnswersByItsButtons)
{
    struct Case
    {
        uint32_t type;
        int32_t escape; // 0: Escape does nothing
    };
    // The types are the button sets 0 OK, 1 OK/Cancel, 3 Yes/No/Cancel and 4 Yes/No. Escape
    // answers IDOK (1) for the first, IDCANCEL (2) for the next two, and nothing on Yes/No.
    for (Case c : {Case{0, 1}, Case{1, 2}, Case{3, 2}, Case{4, 0}})
    {
        int32_t answer = -1;
        uint32_t thread = m_sim.Scheduler().Spawn(
            0, "box", [&] { answer = m_desktop.MessageBoxW(nullptr, L"Text", L"Caption", c.type); });
        // MessageBoxW blocks the box thread, so the driver yields until that thread has opened the
        // box.
        while (!m_desktop.OpenMessageBox())
        {
            m_sim.Scheduler().Yield();
        }
        std::string why;
        EXPECT_EQ(m_desktop.PressEscape(&why), c.escape != 0) << c.type << " " << why;
        if (c.escape == 0)
        {
            EXPECT_FALSE(m_desktop.PressButton(1, &why)); // a Yes/No box has no OK
            // 7 is IDNO, the answer a Yes/No box gives once No is pressed.
            ASSERT_TRUE(m_desktop.PressButton(7, &why)) << why;
        }
        // Waits until the box thread has returned, so answer is final before it is checked.
        auto lock = m_sim.Scheduler().Lock();
        m_sim.Scheduler().BlockUntil(
            lock, [&] { return m_sim.Scheduler().IsThreadEnded(thread); }, std::nullopt, "box");
        lock.unlock();
        EXPECT_EQ(answer, c.escape != 0 ? c.escape : 7) << c.type;
    }
}

TEST_F(SimDesktop, NotificationAreaRefusesWhatTheShellRefuses)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    CSimNotificationArea& area = m_sim.NotificationArea();
    NotifyIconData data = IconRecord(window, 1);
    // Calls records every call, failed ones too, which is why seven are counted at the end.
    EXPECT_FALSE(area.Shell_NotifyIconW(kNimModify, &data)); // not there yet
    EXPECT_TRUE(area.Shell_NotifyIconW(kNimAdd, &data));
    EXPECT_FALSE(area.Shell_NotifyIconW(kNimAdd, &data)); // there already
    data.uVersion = 5;
    EXPECT_FALSE(area.Shell_NotifyIconW(kNimSetVersion, &data));
    NotifyIconData stranger = data;
    // A handle that names no window of this desktop, so the add fails with an invalid window
    // handle error.
    stranger.hWnd = reinterpret_cast<Hwnd>(uintptr_t{0x1234});
    EXPECT_FALSE(area.Shell_NotifyIconW(kNimAdd, &stranger));
    EXPECT_EQ(m_sim.Kernel().GetLastError(), kErrorInvalidWindowHandle);
    EXPECT_TRUE(area.Shell_NotifyIconW(kNimDelete, &data));
    EXPECT_FALSE(area.Shell_NotifyIconW(kNimDelete, &data));
    EXPECT_EQ(area.Calls().size(), 7u);
}

TEST_F(SimDesktop, IconCallbacksFollowTheIconsVersion)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    CSimNotificationArea& area = m_sim.NotificationArea();
    NotifyIconData data = IconRecord(window, 9);
    // With NIF_MESSAGE, the icon's mouse events arrive at window as kWmApp + 1 posts.
    data.uFlags = kNifMessage;
    data.uCallbackMessage = kWmApp + 1;
    ASSERT_TRUE(area.Shell_NotifyIconW(kNimAdd, &data));
    std::vector<Msg> taken;
    // Removes every queued message without dispatching it, so the test reads the callbacks exactly
    // as they were posted.
    auto drain = [&]
    {
        taken.clear();
        Msg msg;
        while (m_desktop.PeekMessageW(&msg, nullptr, 0, 0, kPmRemove))
        {
            taken.push_back(msg);
        }
    };

    // Version 0: no WM_CONTEXTMENU; the identifier in wParam, the event in lParam.
    ASSERT_TRUE(area.RightClick(0));
    drain();
    // Under version 0 a right click queues two callbacks. Only the second, for the button's
    // release, is checked.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].wParam, 9u);
    EXPECT_EQ(taken[1].lParam, kWmRButtonUp);

    data.uVersion = 4;
    ASSERT_TRUE(area.Shell_NotifyIconW(kNimSetVersion, &data));
    ASSERT_TRUE(area.RightClick(0));
    drain();
    // Under version 4 the same click queues three. The third carries WM_CONTEXTMENU in lParam's
    // low word, the identifier 9 in its high word, and the icon's anchor point packed into wParam.
    ASSERT_EQ(taken.size(), 3u);
    SimTrayIcon icon = *area.IconOf(0);
    EXPECT_EQ(LoWord(static_cast<uintptr_t>(taken[2].lParam)), kWmContextMenu);
    EXPECT_EQ(HiWord(static_cast<uintptr_t>(taken[2].lParam)), 9u);
    // Each coordinate is a signed 16-bit word, so the cast keeps a negative x or y as it was.
    EXPECT_EQ(static_cast<int16_t>(LoWord(taken[2].wParam)), icon.anchor.x);
    EXPECT_EQ(static_cast<int16_t>(HiWord(taken[2].wParam)), icon.anchor.y);

    // A balloon: shown (NIN_BALLOONSHOW), taken away by an empty text (NIN_BALLOONHIDE).
    data.uFlags = kNifInfo;
    std::wcscpy(data.szInfo, L"Text");
    ASSERT_TRUE(area.Shell_NotifyIconW(kNimModify, &data));
    EXPECT_TRUE(area.IconOf(0)->balloon.has_value());
    // Under NIF_INFO an empty info text takes the balloon away, so ClickBalloon then finds nothing
    // to click.
    data.szInfo[0] = L'\0';
    ASSERT_TRUE(area.Shell_NotifyIconW(kNimModify, &data));
    EXPECT_FALSE(area.IconOf(0)->balloon.has_value());
    EXPECT_FALSE(area.ClickBalloon(0));
    drain();
    // Only the balloon's show and hide callbacks were queued, with the event in lParam's low word
    // as version 4 puts it.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(LoWord(static_cast<uintptr_t>(taken[0].lParam)), kNinBalloonShow);
    EXPECT_EQ(LoWord(static_cast<uintptr_t>(taken[1].lParam)), kNinBalloonHide);
}

TEST_F(SimDesktop, FaultsReachTheCallsThatCanFailInTheirOwnShape)
{
    std::vector<Seen> seen;
    Hwnd window = MakeWindow(&seen);
    // Each wrapper passes a call through to the simulated desktop or notification area unless a
    // rule in m_sim.Faults() matches its operation and detail.
    CFaultyDesktop desktop(m_desktop, m_sim.Faults());
    CFaultyShell shell(m_sim.NotificationArea(), m_sim.Faults());
    // The code comes back either as the thread's last error or, for LoadIconMetric, as the
    // HRESULT.
    constexpr uint32_t kCode = 0x4321;
    WndClassEx windowClass;
    windowClass.lpfnWndProc = &RecordingProc;
    windowClass.lpszClassName = L"Other";
    NotifyIconData data = IconRecord(window, 0);
    Msg msg;
    HIcon icon = nullptr;
    struct Case
    {
        const wchar_t* operation;
        const wchar_t* detail;
        std::function<bool()> failed; // the call answered its failure
        bool lastError;               // the code came as the thread's last error (else as the result)
    };
    // Each detail is what the call reports for matching: the message name, class name, message
    // number (WM_USER + 1 is 1025), timer id, resource number, caption or notify operation.
    // GetMessageW reports none.
    const Case cases[] = {
        {L"RegisterWindowMessageW", L"WM_X", [&] { return desktop.RegisterWindowMessageW(L"WM_X") == 0; },
         true},
        {L"RegisterClassExW", L"Other", [&] { return desktop.RegisterClassExW(&windowClass) == 0; }, true},
        {L"CreateWindowExW", L"Recorder",
         [&]
         {
             return desktop.CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                            nullptr) == nullptr;
         },
         true},
        {L"GetMessageW", L"", [&] { return desktop.GetMessageW(&msg, nullptr, 0, 0) == -1; }, true},
        {L"PostMessageW", L"1025", [&] { return !desktop.PostMessageW(window, kWmUser + 1, 0, 0); }, true},
        {L"SetTimer", L"3", [&] { return desktop.SetTimer(window, 3, 100) == 0; }, true},
        {L"LoadImageW", L"128",
         [&] { return desktop.LoadImageW(nullptr, MakeIntResource(128), kImageIcon, 16, 16, 0) == nullptr; },
         true},
        {L"MessageBoxW", L"Caption",
         [&] { return desktop.MessageBoxW(nullptr, L"Text", L"Caption", kMbOk) == 0; }, true},
        {L"DialogBoxParamW", L"100",
         [&] { return desktop.DialogBoxParamW(nullptr, MakeIntResource(100), nullptr, nullptr, 0) == -1; },
         true},
        {L"Shell_NotifyIconW", L"NIM_SETVERSION",
         [&] { return !shell.Shell_NotifyIconW(kNimSetVersion, &data); }, true},
        {L"LoadIconMetric", L"203",
         [&]
         {
             return shell.LoadIconMetric(nullptr, MakeIntResource(203), kLimSmall, &icon) ==
                    static_cast<HResult>(kCode);
         },
         false},
    };
    for (const Case& c : cases)
    {
        // FailNth with 1 makes the very next matching call fail with kCode.
        m_sim.Faults().FailNth(c.operation, 1, kCode, c.detail);
        // Clears any code an earlier case left, so the check below sees only this case's fault.
        m_sim.Kernel().SetLastError(0);
        EXPECT_TRUE(c.failed()) << sim::WideToUtf8(c.operation);
        if (c.lastError)
        {
            EXPECT_EQ(m_sim.Kernel().GetLastError(), kCode) << sim::WideToUtf8(c.operation);
        }
    }
    // Every rule fired exactly once, one per case.
    EXPECT_EQ(m_sim.Faults().Fired(), std::size(cases));
    // A rule for another detail does not fire.
    m_sim.Faults().FailNth(L"Shell_NotifyIconW", 1, kCode, L"NIM_DELETE");
    // The NIM_DELETE rule does not match NIM_ADD, so icon 0 is really added.
    EXPECT_TRUE(shell.Shell_NotifyIconW(kNimAdd, &data));
    EXPECT_EQ(m_sim.Faults().Fired(), std::size(cases));
}

TEST_F(SimDesktop, NamedMutexesShareOneNameWhileAHandleIsOpen)
{
    IKernel& kernel = m_sim.Kernel();
    KernelHandle first = kernel.CreateMutexW(false, L"Global\\{X}");
    // A new name leaves success as the last error. A second create of the same name reports
    // ERROR_ALREADY_EXISTS and still gives a handle that must be closed.
    EXPECT_EQ(kernel.GetLastError(), kErrorSuccess);
    KernelHandle second = kernel.CreateMutexW(false, L"Global\\{X}");
    EXPECT_EQ(kernel.GetLastError(), kErrorAlreadyExists);
    KernelHandle other = kernel.CreateMutexW(false, L"global\\{X}"); // object names keep their case
    EXPECT_EQ(kernel.GetLastError(), kErrorSuccess);
    EXPECT_EQ(kernel.WaitForSingleObject(first, 0), kWaitFailed);
    EXPECT_TRUE(kernel.CloseHandle(first));
    EXPECT_TRUE(kernel.CloseHandle(second));
    // Once both handles are closed the name is free again, so creating it reports success.
    KernelHandle again = kernel.CreateMutexW(false, L"Global\\{X}");
    EXPECT_EQ(kernel.GetLastError(), kErrorSuccess);
    EXPECT_TRUE(kernel.CloseHandle(again));
    EXPECT_TRUE(kernel.CloseHandle(other));
}

} // namespace
