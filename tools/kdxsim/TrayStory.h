// The tray application in a story: its actions (start it, open its menu, choose an item, press Escape, click
// a balloon or let it time out), its expectations (tip, picture, last balloon, a menu item's state, its exit
// code), and the live view's lines for what the tray shows: each visible change of its icon, the menu with
// its items' states, the About box and message boxes, and the end of its process.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "tools/kdxsim/LiveView.h"
#include "tools/kdxsim/Story.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kdx::kdxsim
{

class CTrayStory
{
  public:
    // How long the tray may take to come to wait for input after an action (simulated).
    static constexpr int64_t kIdleTimeoutMs = 30000;

    // Hooks the view to the desktop and the notification area until the object goes.
    CTrayStory(sim::CSimNotebook& notebook, CLiveView& view);
    ~CTrayStory();
    CTrayStory(const CTrayStory&) = delete;
    CTrayStory& operator=(const CTrayStory&) = delete;

    static bool IsTrayAction(EAction action);
    static bool IsTrayExpectation(EExpectKind kind);

    std::string Describe(const StoryStep& step) const;
    // Nothing when the action was carried out; otherwise why it could not be.
    std::optional<std::string> Perform(const StoryStep& step);
    std::string DescribeExpectation(const Expectation& expect) const;
    std::optional<std::string> CheckExpectation(const Expectation& expect);
    // Shows what is still pending: the icon's last change, the end of the tray's process.
    void Flush();
    // Also tells the listener of every visible change of the icon, on the thread that made it.
    void SetIconListener(std::function<void(const sim::SimIconChange&)> listener);

  private:
    std::optional<std::string> Start();
    std::optional<std::string> WaitIdle();
    std::optional<uint32_t> RunningTray();
    std::optional<std::string> OpenMenu();

    void OnIconChange(const sim::SimIconChange& change);
    void FlushIcon();

    sim::CSimNotebook& m_notebook;
    CLiveView& m_view;
    uint32_t m_trayPid = 0;   // the tray process the story started last that ran
    bool m_bEndShown = false; // its end is on the screen
    std::mutex m_mutex;       // the pending icon line: icon changes arrive on the tray's thread
    std::string m_pendingIcon;
    std::function<void(const sim::SimIconChange&)> m_iconListener;
    int64_t m_pendingAtMs = 0;
};

} // namespace kdx::kdxsim
