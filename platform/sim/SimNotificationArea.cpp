/*
 * Simulates the taskbar's notification area on top of the simulated desktop, and gives the
 * common-controls calls a minimal form. Shell_NotifyIconW checks and applies each call under the
 * scheduler's lock, records it, and collects the messages to post and the visible change. Deliver
 * then hands these to the desktop and to the observer once the lock is released. The simulated
 * user's clicks and balloon endings, and OnProcessEnded, take the same route: they change state
 * under the lock and deliver afterwards. Messages are laid out by the icon's version through
 * Callback.
 */
#include "platform/sim/SimNotificationArea.h"

#include "platform/sim/SimLastError.h"

#include <algorithm>
#include <cwchar>

namespace kdx::sim
{

namespace
{

// Anchors run leftward from x 1800: the first icon added sits at 1800, the second at 1776, the
// third at 1752, all at y 1060.
constexpr int32_t kTaskbarY = 1060;
constexpr int32_t kFirstIconX = 1920 - 120;
constexpr int32_t kIconSpacing = 24;

// A text member of the record: up to its terminator or the end of its field.
template <size_t Size> std::wstring Field(const wchar_t (&field)[Size])
{
    // A field with no terminator gives all Size characters, so a full tip or balloon text is read
    // without running past the array.
    return std::wstring(field, std::find(field, field + Size, L'\0'));
}

HResult HResultFromWin32(Win32Error error)
{
    // A failure with no last error still reads as a failure (kEFail); otherwise the low 16 bits go
    // into the Win32 facility, so error 87 becomes 0x80070057.
    return error == 0 ? kEFail : static_cast<HResult>(0x80070000u | (error & 0xFFFF));
}

} // namespace

CSimNotificationArea::CSimNotificationArea(CSimDesktop& desktop, CSimScheduler& scheduler)
    : m_desktop(desktop), m_scheduler(scheduler)
{
}

CSimNotificationArea::~CSimNotificationArea() = default;

CSimNotificationArea::Post CSimNotificationArea::Callback(const SimTrayIcon& icon, uint32_t event)
{
    // Each anchor coordinate is cut to 16 bits, so an anchor of (1800, 1060) gives wParam 1800 in
    // the low word and 1060 in the high word.
    if (icon.version >= kNotifyIconVersion4)
    {
        return {icon.hwnd, icon.callbackMessage,
                MakeWParam(static_cast<uint16_t>(icon.anchor.x), static_cast<uint16_t>(icon.anchor.y)),
                MakeLParam(static_cast<uint16_t>(event), static_cast<uint16_t>(icon.id))};
    }
    return {icon.hwnd, icon.callbackMessage, icon.id, static_cast<intptr_t>(event)};
}

bool CSimNotificationArea::Shell_NotifyIconW(uint32_t message, NotifyIconData* data)
{
    SimNotifyIconCall call;
    call.message = message;
    // With null data the record keeps its defaults and is still logged below as a refused call.
    if (data != nullptr)
    {
        call.flags = data->uFlags;
        call.hwnd = data->hWnd;
        call.id = data->uID;
        call.tip = Field(data->szTip);
        call.balloon = SimBalloon{data->dwInfoFlags, Field(data->szInfoTitle), Field(data->szInfo)};
        call.version = data->uVersion;
    }
    // The desktop keeps its own state under the same lock: ask it first.
    uint32_t ownerProcess = 0;
    uint32_t ownerThread = 0;
    // The icon is charged to the process that owns the window, not to the calling process, and
    // OnProcessEnded later removes icons by that owner.
    bool windowExists = data != nullptr && m_desktop.WindowOwner(data->hWnd, &ownerProcess, &ownerThread);
    if (data != nullptr && (data->uFlags & kNifIcon) != 0)
    {
        call.iconNumber = m_desktop.IconNumber(data->hIcon);
    }

    std::vector<Post> posts;
    std::optional<SimIconChange> change;
    {
        auto lock = m_scheduler.Lock();
        call.atMs = m_scheduler.NowMs();
        call.processId = m_scheduler.CurrentProcessId();
        call.threadId = m_scheduler.CurrentThreadId();
        // The icon is matched on both window and identifier; with null data nothing matches.
        auto icon = std::find_if(m_icons.begin(), m_icons.end(),
                                 [&](const SimTrayIcon& candidate) {
                                     return data != nullptr && candidate.hwnd == data->hWnd &&
                                            candidate.id == data->uID;
                                 });
        Win32Error error = 0;
        // The order of the checks decides which error is reported: while the taskbar is not
        // responding, even a null record gets the timeout.
        if (!m_bResponding)
        {
            error = kErrorTimeout;
        }
        else if (data == nullptr || data->cbSize == 0 || message > kNimSetVersion)
        {
            error = kErrorInvalidParameter;
        }
        else if (message == kNimAdd && !windowExists)
        {
            error = kErrorInvalidWindowHandle;
        }
        else if ((message == kNimAdd) != (icon == m_icons.end()))
        {
            error = kErrorInvalidParameter; // a second add, or a change of an icon that is not there
        }
        else if (message == kNimSetVersion && data->uVersion > kNotifyIconVersion4)
        {
            error = kErrorInvalidParameter;
        }

        if (error == 0)
        {
            SimIconChange seen;
            if (message == kNimAdd)
            {
                SimTrayIcon added;
                added.processId = ownerProcess;
                added.hwnd = data->hWnd;
                added.id = data->uID;
                // m_placed only grows, so a removed icon's slot is never handed out again.
                added.anchor = {kFirstIconX - kIconSpacing * static_cast<int32_t>(m_placed++), kTaskbarY};
                icon = m_icons.insert(m_icons.end(), added);
                seen.added = true;
            }
            // After an add, control falls through to the add-or-modify branch, so the flags of the
            // adding call are applied as well.
            if (message == kNimDelete)
            {
                seen.icon = *icon;
                seen.removed = true;
                m_icons.erase(icon);
            }
            else if (message == kNimSetVersion)
            {
                icon->version = data->uVersion;
            }
            else if (message == kNimAdd || message == kNimModify)
            {
                uint32_t flags = data->uFlags;
                if ((flags & kNifMessage) != 0)
                {
                    icon->callbackMessage = data->uCallbackMessage;
                }
                // A tip or picture counts as changed only when it differs, so repeating the same
                // tip raises no change.
                if ((flags & kNifTip) != 0 && icon->tip != call.tip)
                {
                    icon->tip = call.tip;
                    seen.tip = true;
                }
                if ((flags & kNifIcon) != 0 && icon->iconNumber != call.iconNumber)
                {
                    icon->iconNumber = call.iconNumber;
                    seen.picture = true;
                }
                // NIF_SHOWTIP only ever sets showTip; nothing here clears it.
                if ((flags & kNifShowTip) != 0)
                {
                    icon->showTip = true;
                }
                // The balloon callback is built after NIF_MESSAGE has been applied in this same
                // call, so it uses the new callback message.
                if ((flags & kNifInfo) != 0 && !call.balloon.text.empty())
                {
                    icon->balloon = call.balloon;
                    icon->lastBalloon = call.balloon;
                    seen.balloonShown = true;
                    posts.push_back(Callback(*icon, kNinBalloonShow));
                }
                else if ((flags & kNifInfo) != 0 && icon->balloon)
                {
                    icon->balloon.reset();
                    seen.balloonGone = "taken away";
                    posts.push_back(Callback(*icon, kNinBalloonHide));
                }
                seen.icon = *icon;
            }
            // A call that only sets the callback message or the version produces no change for the
            // observer.
            if (seen.added || seen.removed || seen.tip || seen.picture || seen.balloonShown ||
                !seen.balloonGone.empty())
            {
                change = seen;
            }
        }
        call.succeeded = error == 0;
        call.error = error;
        // Every call is recorded, refused ones included, with the time and the calling thread.
        m_calls.push_back(call);
        if (error != 0)
        {
            // On success the caller's last error is left as it was.
            SetSimLastError(error);
        }
    }
    // Posting and notifying happen after the lock is released, so neither the desktop nor the
    // observer is called while it is held.
    Deliver(posts, change);
    return call.succeeded;
}

void CSimNotificationArea::Deliver(const std::vector<Post>& posts, const std::optional<SimIconChange>& change)
{
    Win32Error error = GetSimLastError(); // the caller's last error stays as the call left it
    for (const Post& post : posts)
    {
        // Messages go out before the observer is told, in the order they were collected.
        m_desktop.PostMessageW(post.hwnd, post.message, post.wParam, post.lParam);
    }
    std::function<void(const SimIconChange&)> observer;
    {
        auto lock = m_scheduler.Lock();
        // The observer is copied under the lock and called outside it, so a concurrent SetObserver
        // cannot swap it during the call.
        observer = m_observer;
    }
    if (change && observer)
    {
        observer(*change);
    }
    SetSimLastError(error);
}

bool CSimNotificationArea::InitCommonControlsEx(const InitCommonControlsExRecord* record)
{
    // dwSize must match the record's exact size; the requested classes are not checked.
    if (record == nullptr || record->dwSize != sizeof(InitCommonControlsExRecord))
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    return true;
}

HResult CSimNotificationArea::LoadIconMetric(HInstance instance, const wchar_t* name, int32_t metric,
                                             HIcon* icon)
{
    if (icon == nullptr || (metric != kLimSmall && metric != kLimLarge))
    {
        return kEInvalidArg;
    }
    // The metric's width is used for both sides of the square icon.
    int32_t size = m_desktop.GetSystemMetrics(metric == kLimSmall ? kSmCxSmIcon : kSmCxIcon);
    *icon = m_desktop.LoadImageW(instance, name, kImageIcon, size, size, kLrDefaultColor);
    // When loading fails with no last error, HResultFromWin32 turns that into kEFail.
    return *icon != nullptr ? kSOk : HResultFromWin32(GetSimLastError());
}

void CSimNotificationArea::SetResponding(bool responding)
{
    auto lock = m_scheduler.Lock();
    m_bResponding = responding;
}

void CSimNotificationArea::OnProcessEnded(uint32_t processId)
{
    std::vector<SimIconChange> changes;
    {
        auto lock = m_scheduler.Lock();
        // Every icon of the process goes, not only the first, and each removal is delivered as its
        // own change.
        for (auto it = m_icons.begin(); it != m_icons.end();)
        {
            if (it->processId == processId)
            {
                SimIconChange change;
                change.icon = *it;
                change.removed = true;
                changes.push_back(change);
                it = m_icons.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (const SimIconChange& change : changes)
    {
        // No callback is posted, because the icon's owning process has ended.
        Deliver({}, change);
    }
}

void CSimNotificationArea::SetObserver(std::function<void(const SimIconChange&)> observer)
{
    auto lock = m_scheduler.Lock();
    m_observer = std::move(observer);
}

std::vector<SimNotifyIconCall> CSimNotificationArea::Calls()
{
    auto lock = m_scheduler.Lock();
    return m_calls;
}

std::vector<SimTrayIcon> CSimNotificationArea::Icons()
{
    auto lock = m_scheduler.Lock();
    return m_icons;
}

std::optional<SimTrayIcon> CSimNotificationArea::IconOf(uint32_t processId)
{
    auto lock = m_scheduler.Lock();
    for (const SimTrayIcon& icon : m_icons)
    {
        if (icon.processId == processId)
        {
            return icon;
        }
    }
    return std::nullopt;
}

bool CSimNotificationArea::Click(uint32_t processId, bool right, std::string* why)
{
    // IconOf returns a copy, so a click reads a snapshot and changes no icon state.
    std::optional<SimTrayIcon> icon = IconOf(processId);
    if (!icon)
    {
        if (why != nullptr)
        {
            *why = "the program has no icon in the notification area";
        }
        return false;
    }
    std::vector<Post> posts = {Callback(*icon, right ? kWmRButtonDown : kWmLButtonDown),
                               Callback(*icon, right ? kWmRButtonUp : kWmLButtonUp)};
    // Versions before kNotifyIconVersion receive only the button down and button up messages.
    if (icon->version >= kNotifyIconVersion)
    {
        posts.push_back(Callback(*icon, right ? kWmContextMenu : kNinSelect));
    }
    Deliver(posts, std::nullopt);
    return true;
}

bool CSimNotificationArea::RightClick(uint32_t processId, std::string* why)
{
    return Click(processId, true, why);
}

bool CSimNotificationArea::LeftClick(uint32_t processId, std::string* why)
{
    return Click(processId, false, why);
}

bool CSimNotificationArea::EndBalloon(uint32_t processId, uint32_t event, const char* how, std::string* why)
{
    SimIconChange change;
    {
        auto lock = m_scheduler.Lock();
        // Only the process's first icon is considered, even when a later icon shows a balloon.
        auto icon =
            std::find_if(m_icons.begin(), m_icons.end(),
                         [&](const SimTrayIcon& candidate) { return candidate.processId == processId; });
        if (icon == m_icons.end() || !icon->balloon)
        {
            if (why != nullptr)
            {
                *why = icon == m_icons.end() ? "the program has no icon in the notification area"
                                             : "no balloon is showing";
            }
            return false;
        }
        // lastBalloon is kept, so tests can still see what was shown after the balloon is gone.
        icon->balloon.reset();
        change.icon = *icon;
        change.balloonGone = how;
    }
    // The ending event is posted in the icon's layout, from the copy taken under the lock.
    Deliver({Callback(change.icon, event)}, change);
    return true;
}

bool CSimNotificationArea::ClickBalloon(uint32_t processId, std::string* why)
{
    return EndBalloon(processId, kNinBalloonUserClick, "clicked", why);
}

bool CSimNotificationArea::TimeOutBalloon(uint32_t processId, std::string* why)
{
    return EndBalloon(processId, kNinBalloonTimeout, "timed out", why);
}

} // namespace kdx::sim
