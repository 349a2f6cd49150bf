// The notification area of the simulated desktop (Shell_NotifyIconW), and the common-controls calls the
// programs make (InitCommonControlsEx, the icon loader at a metric's size). Every Shell_NotifyIconW call is
// recorded as it came; the icons' present state (tip, picture number, balloon, version) is kept, and an
// observer hears of each visible change.
//
// As the shell does:
// - An icon is named by its window and identifier. NIM_ADD needs an existing window and a name not in use;
//   NIM_MODIFY, NIM_SETVERSION (versions 0 to 4) and NIM_DELETE need the icon. A refused call answers false
//   with error 87 (1400 for a window that does not exist); while the taskbar does not answer
//   (SetResponding(false)) every call answers false with error 1460 (ERROR_TIMEOUT) and changes nothing.
// - Only the members the flags name travel. NIF_INFO with a text shows that balloon in place of any other
//   (the icon's window gets NIN_BALLOONSHOW); with an empty text it takes the balloon away (NIN_BALLOONHIDE).
//   A balloon stays until the user clicks it or lets it time out (ClickBalloon, TimeOutBalloon), which send
//   NIN_BALLOONUSERCLICK and NIN_BALLOONTIMEOUT.
// - The icon's callback message reaches its window posted, in the layout of the icon's version: version 4
//   puts the event in the low word of lParam, the icon's identifier in the high word and the anchor point
//   (x low, y high) in wParam; earlier versions put the identifier in wParam and the event in lParam. A right
//   click sends WM_RBUTTONDOWN, WM_RBUTTONUP and, from version 3 on, WM_CONTEXTMENU; a left click
//   WM_LBUTTONDOWN, WM_LBUTTONUP and, from version 3 on, NIN_SELECT.
// - Icons sit from the right end of the taskbar, 24 pixels apart, in the order they were added; the anchor
//   point is the middle of the icon.
// - When a process ends, its icons go.
#pragma once

#include "platform/Shell.h"
#include "platform/sim/SimDesktop.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kdx::sim
{

struct SimBalloon
{
    uint32_t flags = 0;
    std::wstring title;
    std::wstring text;

    bool operator==(const SimBalloon&) const = default;
};

// One Shell_NotifyIconW call as it came, and what it answered.
struct SimNotifyIconCall
{
    int64_t atMs = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0; // the calling thread
    uint32_t message = 0;  // kNimAdd...
    uint32_t flags = 0;
    Hwnd hwnd = nullptr;
    uint32_t id = 0;
    bool succeeded = false;
    Win32Error error = 0;
    // The members the flags name (the others as the record held them).
    std::wstring tip;
    uint32_t iconNumber = 0; // the picture's resource number, 0 when it is no loaded icon
    SimBalloon balloon;
    uint32_t version = 0;
};

struct SimTrayIcon
{
    uint32_t processId = 0;
    Hwnd hwnd = nullptr;
    uint32_t id = 0;
    uint32_t callbackMessage = 0;
    std::wstring tip;
    uint32_t iconNumber = 0;
    bool showTip = false; // NIF_SHOWTIP was given
    uint32_t version = 0;
    std::optional<SimBalloon> balloon;     // on the screen now
    std::optional<SimBalloon> lastBalloon; // the last one shown, whether or not still there
    Point anchor;
};

// A visible change of an icon: what it shows afterwards and what changed.
struct SimIconChange
{
    SimTrayIcon icon;
    bool added = false;
    bool removed = false;
    bool tip = false;
    bool picture = false;
    bool balloonShown = false;
    std::string balloonGone; // "clicked", "timed out", "taken away", or empty
};

class CSimNotificationArea final : public IShell
{
  public:
    explicit CSimNotificationArea(CSimDesktop& desktop, CSimScheduler& scheduler);
    ~CSimNotificationArea() override;
    CSimNotificationArea(const CSimNotificationArea&) = delete;
    CSimNotificationArea& operator=(const CSimNotificationArea&) = delete;

    bool Shell_NotifyIconW(uint32_t message, NotifyIconData* data) override;
    bool InitCommonControlsEx(const InitCommonControlsExRecord* record) override;
    HResult LoadIconMetric(HInstance instance, const wchar_t* name, int32_t metric, HIcon* icon) override;

    void SetResponding(bool responding);
    void OnProcessEnded(uint32_t processId);
    void SetObserver(std::function<void(const SimIconChange&)> observer);

    std::vector<SimNotifyIconCall> Calls();
    std::vector<SimTrayIcon> Icons();
    // The first icon of a process, if it has one.
    std::optional<SimTrayIcon> IconOf(uint32_t processId);

    // The simulated user, on the first icon of a process. False, with the reason in why, when the process
    // has no icon (or, for the balloon, no balloon shows).
    bool RightClick(uint32_t processId, std::string* why = nullptr);
    bool LeftClick(uint32_t processId, std::string* why = nullptr);
    bool ClickBalloon(uint32_t processId, std::string* why = nullptr);
    bool TimeOutBalloon(uint32_t processId, std::string* why = nullptr);

  private:
    struct Post
    {
        Hwnd hwnd;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    // The callback message of an event, in the icon's layout.
    static Post Callback(const SimTrayIcon& icon, uint32_t event);
    bool Click(uint32_t processId, bool right, std::string* why);
    bool EndBalloon(uint32_t processId, uint32_t event, const char* how, std::string* why);
    void Deliver(const std::vector<Post>& posts, const std::optional<SimIconChange>& change);

    CSimDesktop& m_desktop;
    CSimScheduler& m_scheduler;
    bool m_bResponding = true;
    std::vector<SimNotifyIconCall> m_calls;
    std::vector<SimTrayIcon> m_icons;
    uint32_t m_placed = 0; // icons ever added: the next one's place
    std::function<void(const SimIconChange&)> m_observer;
};

} // namespace kdx::sim
