/*
 * Drives the simulated tray application through a story's actions and expectations, and writes
 * what it shows as lines in the live view. The constructor hooks observers into the notification
 * area and the desktop. Icon changes can arrive on the tray's own thread, so OnIconChange only
 * queues them under the mutex as one pending line, stamped with the simulated time of its first
 * change. FlushIcon writes that line before every menu, dialog or message-box line and whenever a
 * tray thread waits, which keeps the view in the order things happened. Perform carries out an
 * action and then waits for the tray to go idle, which flushes the pending line and notes the end
 * of the process once. The destructor clears both observers, because every callback captures this.
 */
#include "tools/kdxsim/TrayStory.h"

#include "platform/Shell.h"
#include "platform/sim/Utf16.h"
#include "tray/TraySimProgram.h"

namespace kdx::kdxsim
{

namespace
{

std::string Quoted(const std::wstring& text)
{
    return "\"" + sim::WideToUtf8(text) + "\"";
}

std::string BalloonText(const sim::SimBalloon& balloon)
{
    // The icon value is the flags masked by kNiifIconMask. Values 0 to 4 get a name and any other
    // value is printed as a number: 2 gives "warning", 7 gives "icon 7".
    static const char* const kIcons[] = {"plain", "info", "warning", "error", "user"};
    uint32_t icon = balloon.flags & kNiifIconMask;
    std::string text = icon < 5 ? kIcons[icon] : "icon " + std::to_string(icon);
    if ((balloon.flags & kNiifRespectQuietTime) != 0)
    {
        text += ", quiet time respected";
    }
    // The result reads like: info "Title" "Text".
    return text + " " + Quoted(balloon.title) + " " + Quoted(balloon.text);
}

std::string MenuText(const sim::SimMenuView& menu)
{
    std::string text;
    for (const sim::SimMenuItemView& item : menu.items)
    {
        // Items are joined with " | ", a separator shows as "-" and a greyed item gets " (grey)",
        // for example: Enable (grey) | - | Exit.
        text +=
            (text.empty() ? "" : " | ") +
            (item.separator ? std::string("-") : sim::WideToUtf8(item.text) + (item.grayed ? " (grey)" : ""));
    }
    return text;
}

std::string DialogResultText(intptr_t result)
{
    // Callers pass 0 when there is no result, and any value other than OK or Cancel is printed as
    // a number.
    switch (result)
    {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        default:
            return std::to_string(result);
    }
}

} // namespace

CTrayStory::CTrayStory(sim::CSimNotebook& notebook, CLiveView& view) : m_notebook(notebook), m_view(view)
{
    // Changes are only queued here. They reach the view through FlushIcon.
    m_notebook.NotificationArea().SetObserver([this](const sim::SimIconChange& change)
                                              { OnIconChange(change); });
    sim::SimDesktopObserver observer;
    observer.menuOpened = [this](const sim::SimMenuView& menu)
    {
        // The pending icon line goes out first, so the view keeps the order in which things
        // appeared.
        FlushIcon();
        m_view.Line("menu", MenuText(menu));
    };
    observer.menuClosed = [this](const sim::SimMenuView& menu)
    {
        // menu.chosen holds an item id. When there is no id, or an id the menu does not have, the
        // menu reports that it closed without a choice.
        const sim::SimMenuItemView* chosen = menu.chosen ? menu.Find(*menu.chosen) : nullptr;
        m_view.Line("menu", chosen != nullptr ? "chose " + Quoted(chosen->text) : "closed without a choice");
    };
    observer.dialogOpened = [this](const sim::SimDialogView& dialog)
    {
        FlushIcon();
        m_view.Line("dialog", Quoted(dialog.dialogTemplate.caption) + " opened");
    };
    observer.dialogClosed = [this](const sim::SimDialogView& dialog)
    {
        m_view.Line("dialog", Quoted(dialog.dialogTemplate.caption) + " closed (" +
                                  DialogResultText(dialog.result.value_or(0)) + ")");
    };
    observer.messageBoxShown = [this](const sim::SimMessageBoxView& box)
    {
        FlushIcon();
        std::wstring text = box.text;
        // Trailing line breaks are stripped so the quoted text ends at its last visible character.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
        {
            text.pop_back();
        }
        m_view.Line("msgbox", Quoted(box.caption) + ": " + Quoted(text));
    };
    observer.messageBoxClosed = [this](const sim::SimMessageBoxView& box)
    {
        m_view.Line("msgbox",
                    Quoted(box.caption) + " closed (" + DialogResultText(box.answer.value_or(0)) + ")");
    };
    // A waiting thread is a moment when the icon's queued changes are complete, so they are
    // written out here.
    observer.threadWaiting = [this](uint32_t, uint32_t) { FlushIcon(); };
    m_notebook.Desktop().SetObserver(std::move(observer));
}

CTrayStory::~CTrayStory()
{
    // The observers capture this, so they must go before the object does.
    m_notebook.NotificationArea().SetObserver({});
    m_notebook.Desktop().SetObserver({});
}

bool CTrayStory::IsTrayAction(EAction action)
{
    switch (action)
    {
        case EAction::TrayStart:
        case EAction::TrayMenu:
        case EAction::TrayChoose:
        case EAction::TrayEscape:
        case EAction::BalloonClick:
        case EAction::BalloonTimeout:
        case EAction::SignOut:
            return true;
        default:
            return false;
    }
}

bool CTrayStory::IsTrayExpectation(EExpectKind kind)
{
    switch (kind)
    {
        case EExpectKind::TrayTip:
        case EExpectKind::TrayIcon:
        case EExpectKind::Balloon:
        case EExpectKind::MenuItem:
        case EExpectKind::TrayExit:
            return true;
        default:
            return false;
    }
}

std::string CTrayStory::Describe(const StoryStep& step) const
{
    switch (step.action)
    {
        case EAction::TrayStart:
            return "the user starts KDXAPP32.exe";
        case EAction::TrayMenu:
            return "the user right-clicks the tray icon";
        case EAction::TrayChoose:
            return "the user chooses " + Quoted(step.item) + " in the tray menu";
        case EAction::TrayEscape:
            return "the user presses Escape";
        case EAction::BalloonClick:
            return "the user clicks the balloon";
        case EAction::BalloonTimeout:
            return "the balloon times out";
        case EAction::SignOut:
            return "the user at the console signs out";
        default:
            return {};
    }
}

// m_trayPid stays set after its process ends, so the process is also checked to be still running.
std::optional<uint32_t> CTrayStory::RunningTray()
{
    if (m_trayPid != 0 && m_notebook.IsProcessRunning(m_trayPid))
    {
        return m_trayPid;
    }
    return std::nullopt;
}

std::optional<std::string> CTrayStory::WaitIdle()
{
    // On success, Flush writes the pending icon line and, once only, the end of the tray's
    // process. With kIdleTimeoutMs of 30000 the message says "30 s".
    if (!m_notebook.Desktop().WaitForInputIdle(m_trayPid, kIdleTimeoutMs))
    {
        return "the tray did not come to wait for input within " + std::to_string(kIdleTimeoutMs / 1000) +
               " s";
    }
    Flush();
    return std::nullopt;
}

std::optional<std::string> CTrayStory::Start()
{
    // The image path is quoted so that a path with spaces stays a single command-line argument.
    uint32_t pid = m_notebook.StartUserProcess(std::wstring(L"\"") + kTrayImagePath + L"\"");
    // The check looks at the tray started earlier, before the new pid is adopted. Only when no
    // tray runs does the new process become the tray and m_bEndShown reset.
    std::optional<uint32_t> running = RunningTray();
    if (!running)
    {
        m_trayPid = pid;
        m_bEndShown = false;
        return WaitIdle();
    }
    // Another instance runs: the new one ends at once, as it should.
    int exitCode = m_notebook.WaitProcess(pid);
    // m_trayPid keeps the first instance. The second one has already been waited for, and the step
    // still counts as carried out.
    m_view.Line("tray", "the second KDXAPP32.exe ended with exit code " + std::to_string(exitCode));
    return std::nullopt;
}

// The order matters: right-click, wait until the tray has handled the click, then check that a
// menu is now open on the desktop.
std::optional<std::string> CTrayStory::OpenMenu()
{
    std::string why;
    if (!RunningTray())
    {
        return std::string("the tray application is not running");
    }
    if (!m_notebook.NotificationArea().RightClick(m_trayPid, &why))
    {
        return why;
    }
    if (std::optional<std::string> failure = WaitIdle())
    {
        return failure;
    }
    if (!m_notebook.Desktop().OpenMenu())
    {
        return std::string("no menu opened");
    }
    return std::nullopt;
}

std::optional<std::string> CTrayStory::Perform(const StoryStep& step)
{
    sim::CSimDesktop& desktop = m_notebook.Desktop();
    sim::CSimNotificationArea& area = m_notebook.NotificationArea();
    std::string why;
    // Starting and signing out are handled before the running check, because neither needs a tray
    // that is already running.
    if (step.action == EAction::TrayStart)
    {
        return Start();
    }
    if (step.action == EAction::SignOut)
    {
        // Also without the tray: the sign-out ends whatever runs in the user's session.
        m_notebook.SignOut();
        return std::nullopt;
    }
    if (!RunningTray())
    {
        return std::string("the tray application is not running");
    }
    switch (step.action)
    {
        case EAction::TrayMenu:
            return OpenMenu();
        case EAction::TrayChoose:
        {
            // A menu that is already open is reused. Otherwise one is opened first.
            if (!desktop.OpenMenu())
            {
                if (std::optional<std::string> failure = OpenMenu())
                {
                    return failure;
                }
            }
            const sim::SimMenuItemView* item = nullptr;
            // The menu is read again here, after any opening above. The item pointer points into
            // this view, which lives until the end of the case.
            std::optional<sim::SimMenuView> menu = desktop.OpenMenu();
            if (menu)
            {
                item = menu->Find(step.item);
            }
            if (item == nullptr || !desktop.ChooseMenuItem(item->id, &why))
            {
                // The user gives up: the menu closes without a choice.
                desktop.DismissMenu();
                // The wait's own failure is ignored. The step reports the missing item or the
                // reason the choice was refused.
                WaitIdle();
                return item == nullptr ? "the menu has no item " + Quoted(step.item) : why;
            }
            break;
        }
        case EAction::TrayEscape:
            if (!desktop.PressEscape(&why))
            {
                return why;
            }
            break;
        case EAction::BalloonClick:
        case EAction::BalloonTimeout:
            if (!(step.action == EAction::BalloonClick ? area.ClickBalloon(m_trayPid, &why)
                                                       : area.TimeOutBalloon(m_trayPid, &why)))
            {
                return why;
            }
            break;
        default:
            // Actions that are not the tray's do nothing and skip the idle wait.
            return std::nullopt;
    }
    return WaitIdle();
}

std::string CTrayStory::DescribeExpectation(const Expectation& expect) const
{
    switch (expect.kind)
    {
        case EExpectKind::TrayTip:
            return "the tray tip is " + Quoted(expect.text);
        case EExpectKind::TrayIcon:
            return "the tray shows icon " + std::to_string(expect.number);
        case EExpectKind::Balloon:
            // An expectation without a title means that no balloon is expected.
            return expect.title ? "the last balloon is " +
                                      BalloonText(sim::SimBalloon{expect.number, *expect.title, expect.text})
                                : std::string("no balloon has been shown");
        case EExpectKind::MenuItem:
            return "the tray menu's " + Quoted(expect.text) + " is " +
                   (expect.enabled.value_or(true) ? "enabled" : "greyed");
        case EExpectKind::TrayExit:
            return "the tray application has ended with exit code " + std::to_string(expect.number);
        default:
            return {};
    }
}

std::optional<std::string> CTrayStory::CheckExpectation(const Expectation& expect)
{
    // A tray that was never started and one still running fail for different reasons. Only an
    // ended tray's exit code is compared.
    if (expect.kind == EExpectKind::TrayExit)
    {
        if (m_trayPid == 0 || m_notebook.IsProcessRunning(m_trayPid))
        {
            return std::string(m_trayPid == 0 ? "it was never started" : "it is still running");
        }
        int exitCode = m_notebook.WaitProcess(m_trayPid);
        // The compare is unsigned, so an exit code of -1 matches an expected 4294967295.
        return static_cast<uint32_t>(exitCode) == expect.number
                   ? std::nullopt
                   : std::optional<std::string>("it ended with " + std::to_string(exitCode));
    }
    if (expect.kind == EExpectKind::MenuItem)
    {
        std::vector<sim::SimMenuView> menus = m_notebook.Desktop().Menus();
        if (menus.empty())
        {
            return std::string("the menu has not opened yet");
        }
        // Only the last menu view the desktop lists is checked.
        const sim::SimMenuItemView* item = menus.back().Find(expect.text);
        if (item == nullptr)
        {
            return "the menu has no item " + Quoted(expect.text);
        }
        // The item matches when its grey state is the opposite of the expected enabled state. A
        // missing enabled value counts as expecting enabled.
        if (item->grayed == !expect.enabled.value_or(true))
        {
            return std::nullopt;
        }
        return std::string(item->grayed ? "it was greyed" : "it was enabled");
    }
    // Every remaining kind needs the tray's current icon.
    std::optional<sim::SimTrayIcon> icon =
        m_trayPid != 0 ? m_notebook.NotificationArea().IconOf(m_trayPid) : std::nullopt;
    if (!icon)
    {
        return std::string("the tray has no icon");
    }
    switch (expect.kind)
    {
        case EExpectKind::TrayTip:
            return icon->tip == expect.text ? std::nullopt
                                            : std::optional<std::string>("it is " + Quoted(icon->tip));
        case EExpectKind::TrayIcon:
            return icon->iconNumber == expect.number
                       ? std::nullopt
                       : std::optional<std::string>("it shows icon " + std::to_string(icon->iconNumber));
        case EExpectKind::Balloon:
        {
            std::optional<sim::SimBalloon> expected;
            if (expect.title)
            {
                expected = sim::SimBalloon{expect.number, *expect.title, expect.text};
            }
            // These are optionals: an empty expectation matches only when no balloon has been
            // shown, and otherwise every field must be equal.
            if (icon->lastBalloon == expected)
            {
                return std::nullopt;
            }
            return icon->lastBalloon ? "it was " + BalloonText(*icon->lastBalloon)
                                     : std::string("no balloon has been shown");
        }
        default:
            return std::nullopt;
    }
}

void CTrayStory::SetIconListener(std::function<void(const sim::SimIconChange&)> listener)
{
    // The lock is needed because the listener is called on the tray's thread, under the same
    // mutex.
    std::lock_guard lock(m_mutex);
    m_iconListener = std::move(listener);
}

void CTrayStory::OnIconChange(const sim::SimIconChange& change)
{
    {
        // The listener runs under the lock, so SetIconListener cannot replace it during a call.
        std::lock_guard lock(m_mutex);
        if (m_iconListener)
        {
            m_iconListener(change);
        }
    }
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "  ") + part; };
    // A removal is reported alone. The icon's other fields are not read then.
    if (change.removed)
    {
        add("icon removed");
    }
    else
    {
        if (change.added)
        {
            add("icon added");
        }
        // When the icon is added, its tip and picture are always shown. After that, only the parts
        // that changed are shown.
        if (change.added || change.tip)
        {
            add("tip " + Quoted(change.icon.tip));
        }
        if (change.added || change.picture)
        {
            add("icon " + std::to_string(change.icon.iconNumber));
        }
        if (change.balloonShown && change.icon.balloon)
        {
            add("balloon " + BalloonText(*change.icon.balloon));
        }
        if (!change.balloonGone.empty())
        {
            add("balloon " + change.balloonGone);
        }
    }
    std::lock_guard lock(m_mutex);
    // The time of the first queued change is kept, and the whole line is written at that time even
    // when it is flushed later.
    if (m_pendingIcon.empty())
    {
        m_pendingAtMs = m_notebook.Scheduler().NowMs();
    }
    m_pendingIcon += (m_pendingIcon.empty() ? "" : "  ") + text;
}

void CTrayStory::FlushIcon()
{
    std::string text;
    int64_t atMs = 0;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the pending line while the lock is held. The view is then written
        // outside the lock.
        std::swap(text, m_pendingIcon);
        atMs = m_pendingAtMs;
    }
    if (!text.empty())
    {
        m_view.LineAt(atMs, "tray", text);
    }
}

void CTrayStory::Flush()
{
    FlushIcon();
    // m_bEndShown lets the end line appear only once for each started tray. Start resets it when a
    // new tray is adopted.
    if (m_trayPid != 0 && !m_bEndShown && !m_notebook.IsProcessRunning(m_trayPid))
    {
        m_bEndShown = true;
        m_view.Line("tray",
                    "KDXAPP32.exe ended with exit code " + std::to_string(m_notebook.WaitProcess(m_trayPid)));
    }
}

} // namespace kdx::kdxsim
