/*
 * Simulates the desktop side of the Windows API for the simulated programs: window classes,
 * windows, per-thread message queues, timers, menus, dialog boxes, message boxes, resources and
 * monitors, all held in one State under the scheduler's lock. Each public call takes that lock,
 * and whenever program code or an observer callback runs, the lock is let go and taken again, so
 * state seen before such a call is checked again afterwards. Message retrieval and the modal loops
 * share Take, HandleSent and WaitForInput, which block through the scheduler until a Changed call
 * wakes them. From outside, the input calls queue actions for the front modal element, and the
 * observer callbacks and history vectors report what the programs showed.
 */
#include "platform/sim/SimDesktop.h"

#include "platform/Text.h"
#include "platform/sim/SimLastError.h"

#include <algorithm>
#include <climits>

namespace kdx::sim
{

namespace
{

// SetTimer raises any shorter interval to this, so an elapse of 0 or 5 fires every 10 ms.
constexpr uint32_t kUserTimerMinimum = 10;
// Registered message numbers are handed out upward from here, one for each distinct upper-cased
// name.
constexpr uint16_t kFirstRegisteredMessage = 0xC000;
constexpr Win32Error kErrorCannotFindWndClass = 1407;
constexpr Win32Error kErrorInvalidIndex = 1413;
constexpr Win32Error kErrorPopupAlreadyActive = 1446;
// A window that belongs to another thread is refused with the access-denied code.
constexpr Win32Error kErrorNotOwner = kErrorAccessDenied;
constexpr int32_t kDialogUnitX = 6;  // pixels per 4 horizontal dialog units
constexpr int32_t kDialogUnitY = 13; // pixels per 8 vertical dialog units
// Added to a dialog's size from its template to give the outer window rectangle.
constexpr int32_t kFrameWidth = 6;
constexpr int32_t kFrameHeight = 29;
// The handle LoadCursorW answers for the standard arrow; it is entered in no table.
constexpr uintptr_t kArrowCursor = 0x10003;
// A monitor's handle is this plus four times its index; GetMonitorInfoW reverses that.
constexpr uintptr_t kFirstMonitor = 0x10001;

// A handle is just the integer map key cast to the pointer type, so converting back and forth
// loses nothing.
template <class Handle> uintptr_t Key(Handle handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}
template <class Handle> Handle AsHandle(uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}

// Half-open: the right and bottom edges lie outside, so {0,0,1920,1080} contains (1919,1079) but
// not (1920,0).
bool Contains(const Rect& rect, Point point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// Gives the squared distance from a point to the nearest pixel inside the rectangle; it is only
// compared, so no square root is needed. For (1925, 500) against {0,0,1920,1080}: dx = 1925 - 1920
// + 1 = 6 and dy = 0, so the result is 36.
int64_t Distance(const Rect& rect, Point point)
{
    int64_t dx = point.x < rect.left     ? rect.left - point.x
                 : point.x >= rect.right ? point.x - rect.right + 1
                                         : 0;
    int64_t dy = point.y < rect.top       ? rect.top - point.y
                 : point.y >= rect.bottom ? point.y - rect.bottom + 1
                                          : 0;
    return dx * dx + dy * dy;
}

// Gives the area two rectangles share, or 0 when they only touch or lie apart; int64_t keeps the
// product from overflowing.
int64_t Overlap(const Rect& a, const Rect& b)
{
    int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
    int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

// The buttons a message box of a type has; its answer to Escape (0: none).
std::vector<int32_t> MessageBoxButtons(uint32_t type)
{
    // Only the low four bits of the type choose the button set; an unknown set falls back to a
    // single button 1.
    switch (type & 0xF)
    {
        case 0:
            return {1};
        case 1:
            return {1, 2};
        case 2:
            return {3, 4, 5};
        case 3:
            return {6, 7, 2};
        case 4:
            return {6, 7};
        case 5:
            return {4, 2};
        case 6:
            return {2, 10, 11};
        default:
            return {1};
    }
}

// Escape answers 2 when the box has that button, 1 when its only button is 1, and 0 otherwise.
// Type 4 gives {6, 7}, so Escape is refused there.
int32_t MessageBoxEscape(uint32_t type)
{
    std::vector<int32_t> buttons = MessageBoxButtons(type);
    if (std::find(buttons.begin(), buttons.end(), 2) != buttons.end())
    {
        return 2;
    }
    return buttons == std::vector<int32_t>{1} ? 1 : 0;
}

// Used in the block reasons and the why texts.
std::string ModalName(ESimModalKind kind)
{
    switch (kind)
    {
        case ESimModalKind::Menu:
            return "a popup menu";
        case ESimModalKind::Dialog:
            return "a dialog box";
        case ESimModalKind::MessageBox:
            return "a message box";
    }
    return "?";
}

} // namespace

// Separators and popup entries are skipped, so only commands can match, and the first match wins.
// The view holds one menu level only, so items of submenus are not searched.
const SimMenuItemView* SimMenuView::Find(uint32_t id) const
{
    for (const SimMenuItemView& item : items)
    {
        if (!item.separator && !item.popup && item.id == id)
        {
            return &item;
        }
    }
    return nullptr;
}

// Unlike the search by id, popup entries match here too; the comparison is exact and
// case-sensitive.
const SimMenuItemView* SimMenuView::Find(const std::wstring& text) const
{
    for (const SimMenuItemView& item : items)
    {
        if (!item.separator && item.text == text)
        {
            return &item;
        }
    }
    return nullptr;
}

// All desktop state, always touched under the scheduler's lock.
struct CSimDesktop::State
{
    State(CSimDesktop& desktop, CSimScheduler& scheduler) : m_desktop(desktop), m_scheduler(scheduler) {}

    struct Window
    {
        uintptr_t handle = 0;
        uint32_t pid = 0;
        uint32_t tid = 0;
        std::wstring className;
        WindowProc proc = nullptr;
        DialogProc dialogProc = nullptr; // a dialog box's procedure
        uint32_t style = 0;
        uint32_t exStyle = 0;
        std::wstring title;
        intptr_t userData = 0;
        // The parent handed to CreateWindowExW, or a dialog's owner; it is 0 for top-level
        // windows, which are the only ones FindWindowW returns.
        uintptr_t owner = 0;
        Rect rect;
        bool visible = false;
        // Set before the destroy messages go out, so a nested DestroyWindow from the procedure
        // returns at once.
        bool destroying = false;
        // Set by Forget. The window stays in m_windows, but FindWindow treats it as gone.
        bool destroyed = false;
        // EndDialog sets both fields, and DialogBoxParamW returns dialogResult once its loop ends.
        bool dialogEnded = false;
        intptr_t dialogResult = 0;
    };

    struct WindowClass
    {
        WindowProc proc = nullptr;
        uint32_t style = 0;
        HIcon icon = nullptr;
        HIcon iconSmall = nullptr;
        HCursor cursor = nullptr;
        HBrush background = nullptr;
    };

    // Shared by the sender and the receiving thread: the receiver fills result and sets done,
    // which ends the sender's wait.
    struct SentMessage
    {
        Msg msg;
        bool done = false;
        intptr_t result = 0;
    };

    struct Queue
    {
        uint32_t pid = 0;
        std::deque<Msg> posted;
        std::deque<std::shared_ptr<SentMessage>> sent;
        // Set by PostQuitMessage. Take hands out one WM_QUIT once no posted message matches.
        bool quit = false;
        int32_t quitCode = 0;
        // True only while the thread is blocked inside WaitForInput; WaitForInputIdle reads it.
        bool waitingForInput = false;
        // Becomes true the first time the thread really blocks and stays so. A process counts as
        // idle only once one of its threads has blocked.
        bool everWaited = false;
        // Set once the observer has heard that the thread is idle, and cleared whenever the thread
        // gets work, so the next idle spell is reported again.
        bool idleNotified = false;
        // Set when the thread's process ends: senders to it give up and PostThreadMessageW to it
        // fails.
        bool ended = false;
        // Set by SetForegroundWindow for the window's thread, and cleared when that window is
        // forgotten.
        uintptr_t active = 0;
    };

    struct Timer
    {
        uint32_t tid = 0;
        uintptr_t hwnd = 0;
        uintptr_t id = 0;
        uint32_t elapse = 0;
        // An absolute scheduler time in ms. Take moves it on by elapse each time it removes the
        // timer's message.
        int64_t due = 0;
    };

    struct MenuEntry
    {
        uint32_t id = 0;
        std::wstring text;
        uint32_t flags = 0;
        // The handle of the child menu for a popup entry, 0 otherwise.
        uintptr_t submenu = 0;
    };

    struct Menu
    {
        uint32_t pid = 0;
        std::vector<MenuEntry> entries;
        bool destroyed = false;
    };

    struct Icon
    {
        uint32_t pid = 0;
        uint32_t number = 0;
        int32_t cx = 0;
        int32_t cy = 0;
    };

    // An action queued for a modal element; value holds the chosen command or button.
    struct Input
    {
        enum class EKind
        {
            Choose,
            Dismiss,
            Escape,
            Close,
            Button,
        };
        EKind kind = EKind::Dismiss;
        int32_t value = 0;
    };

    // Lives on the stack of the thread running RunModal; m_modals holds only a pointer to it while
    // the loop runs.
    struct Modal
    {
        ESimModalKind kind = ESimModalKind::Menu;
        uint32_t pid = 0;
        uint32_t tid = 0;
        std::deque<Input> inputs;
        bool done = false;
        intptr_t result = 0;
        size_t record = 0;    // index into the history of its kind
        uintptr_t dialog = 0; // the dialog box's window
        uint32_t type = 0;    // the message box's type
    };

    CSimDesktop& m_desktop; // handed to the procedures
    CSimScheduler& m_scheduler;
    std::map<uintptr_t, Window> m_windows; // kept after destruction, so that a handle is never reused
    std::map<std::pair<uint32_t, std::wstring>, WindowClass> m_classes; // by process and upper-cased name
    std::map<std::wstring, uint32_t> m_registeredMessages;              // by upper-cased name
    std::map<uint32_t, Queue> m_queues;                                 // by thread
    std::vector<Timer> m_timers;                                        // in the order they were set
    std::map<uintptr_t, Menu> m_menus;
    std::map<uintptr_t, Icon> m_icons;
    std::map<uint32_t, std::shared_ptr<const SimResources>> m_resources; // by process
    std::vector<Modal*> m_modals; // open modal elements, front last; each lives on its thread's stack
    std::vector<SimMenuView> m_menuHistory;
    std::vector<SimDialogView> m_dialogHistory;
    std::vector<SimMessageBoxView> m_messageBoxHistory;
    std::vector<SimLostMessage> m_lost;
    // One 1920x1080 primary monitor whose work area leaves 40 pixels free at the bottom, until
    // SetMonitors replaces the list.
    std::vector<SimMonitor> m_monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
    std::map<int32_t, int32_t> m_metrics{{kSmCxScreen, 1920},      {kSmCyScreen, 1080}, {kSmCxIcon, 32},
                                         {kSmCyIcon, 32},          {kSmCxSmIcon, 16},   {kSmCySmIcon, 16},
                                         {kSmMenuDropAlignment, 0}};
    // Only the presence of a key matters: WaitForInputIdle treats an ended process as idle.
    std::map<uint32_t, bool> m_processEnded;
    SimDesktopObserver m_observer;
    // Windows, menus and icons share this one counter, which moves on by 4 each time, so no two
    // objects ever get the same handle.
    uintptr_t m_nextHandle = 0x20004;
    // RegisterClassExW returns this and counts on by one for each class it registers.
    uint16_t m_nextAtom = 0xC100;
    uint16_t m_nextMessage = kFirstRegisteredMessage;
    // Counts default-placed windows, so each one gets the next of eight cascade positions.
    int32_t m_nextWindowPosition = 0;

    using Lock = std::unique_lock<std::mutex>;

    uintptr_t NewHandle()
    {
        uintptr_t handle = m_nextHandle;
        m_nextHandle += 4;
        return handle;
    }

    uint32_t CurrentThread() const { return m_scheduler.CurrentThreadId(); }
    uint32_t CurrentProcess() const { return m_scheduler.CurrentProcessId(); }

    // The pid is set only when the queue is first made; a later call with another pid leaves it as
    // it was.
    Queue& EnsureQueue(uint32_t tid, uint32_t pid)
    {
        auto [it, added] = m_queues.try_emplace(tid);
        if (added)
        {
            it->second.pid = pid;
        }
        return it->second;
    }
    Queue& MyQueue() { return EnsureQueue(CurrentThread(), CurrentProcess()); }

    // Unknown and destroyed handles both give null, without touching the last error.
    Window* FindWindow(Hwnd hwnd)
    {
        auto it = m_windows.find(Key(hwnd));
        if (it == m_windows.end() || it->second.destroyed)
        {
            return nullptr;
        }
        return &it->second;
    }

    // Behaves as FindWindow, except that a miss also sets the invalid-handle error.
    Window* ValidWindow(Hwnd hwnd)
    {
        Window* window = FindWindow(hwnd);
        if (window == nullptr)
        {
            SetSimLastError(kErrorInvalidWindowHandle);
        }
        return window;
    }

    // A window of the calling thread; another thread's answers null with error 5.
    Window* OwnWindow(Hwnd hwnd)
    {
        Window* window = ValidWindow(hwnd);
        if (window != nullptr && window->tid != CurrentThread())
        {
            SetSimLastError(kErrorNotOwner);
            return nullptr;
        }
        return window;
    }

    // The instance only has to be non-null; the resources returned belong to the calling process,
    // whatever instance value was passed.
    const SimResources* Resources(HInstance instance)
    {
        if (instance == nullptr)
        {
            return nullptr;
        }
        auto it = m_resources.find(CurrentProcess());
        return it == m_resources.end() ? nullptr : it->second.get();
    }

    // --- Calling program code: the lock is let go while it runs.

    intptr_t CallWindow(Lock& lock, uintptr_t handle, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        // The reference stays valid across the unlock because windows are never erased from the
        // map, which is why window.destroyed can be read after the procedure returns.
        Window& window = m_windows.at(handle);
        Hwnd hwnd = AsHandle<Hwnd>(handle);
        // A dialog window runs its DialogProc, whose answer tells whether the message was handled
        // rather than giving a message result.
        if (window.dialogProc != nullptr)
        {
            DialogProc proc = window.dialogProc;
            lock.unlock();
            intptr_t handled = proc(m_desktop, hwnd, message, wParam, lParam);
            lock.lock();
            // A dialog procedure that returns 0 for WM_CLOSE gets a second call with WM_COMMAND
            // and the Cancel id in the low word; if the procedure already destroyed the window, it
            // is not called again.
            if (handled == 0 && message == kWmClose && !window.destroyed)
            {
                // The dialog manager turns an unhandled close into the Cancel command.
                return CallWindow(lock, handle, kWmCommand, MakeWParam(static_cast<uint16_t>(kIdCancel), 0),
                                  0);
            }
            return handled;
        }
        WindowProc proc = window.proc;
        lock.unlock();
        intptr_t result = proc(m_desktop, hwnd, message, wParam, lParam);
        lock.lock();
        return result;
    }

    // Tells the observer, without the lock.
    template <class Function, class... Args>
    void Notify(Lock& lock, const Function& function, const Args&... args)
    {
        if (function)
        {
            // The callback is copied before unlocking, so a SetObserver on another thread cannot
            // replace it while it runs.
            Function copy = function;
            lock.unlock();
            copy(args...);
            lock.lock();
        }
    }

    // --- Queues.

    bool TimerDue(uint32_t tid, uint32_t filterMin, uint32_t filterMax) const
    {
        // A filter of 0, 0 takes all messages; otherwise WM_TIMER must lie inside [filterMin,
        // filterMax].
        if ((filterMin != 0 || filterMax != 0) && (kWmTimer < filterMin || kWmTimer > filterMax))
        {
            return false;
        }
        int64_t now = m_scheduler.NowMs();
        // Any due timer of the thread counts, whatever window it belongs to.
        return std::any_of(m_timers.begin(), m_timers.end(),
                           [&](const Timer& timer) { return timer.tid == tid && timer.due <= now; });
    }

    bool HasInput(const Queue& queue, uint32_t tid) const
    {
        // Covers sent, posted, quit and due timers. A queued modal input is checked separately by
        // the modal loop.
        return !queue.sent.empty() || !queue.posted.empty() || queue.quit || TimerDue(tid, 0, 0);
    }

    // Gives the earliest due time among the thread's timers, or nothing, which lets a blocked
    // thread wait with no deadline.
    std::optional<int64_t> TimerDeadline(uint32_t tid) const
    {
        std::optional<int64_t> earliest;
        for (const Timer& timer : m_timers)
        {
            if (timer.tid == tid && (!earliest || timer.due < *earliest))
            {
                earliest = timer.due;
            }
        }
        return earliest;
    }

    Msg Stamp(Msg msg) const
    {
        // The message time is the scheduler clock cut down to 32 bits.
        msg.time = static_cast<uint32_t>(m_scheduler.NowMs());
        return msg;
    }

    // The next message for the thread, in the system's order; removed when remove is set.
    std::optional<Msg> Take(Queue& queue, uint32_t tid, Hwnd filter, uint32_t filterMin, uint32_t filterMax,
                            bool remove)
    {
        // Posted messages come first, in posting order, then a pending quit, then due timers, so a
        // WM_QUIT never overtakes a message posted before it.
        bool anyRange = filterMin == 0 && filterMax == 0;
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it)
        {
            // With a window filter, posted messages with a null window, which are thread messages,
            // are skipped.
            if ((filter == nullptr || it->hwnd == filter) &&
                (anyRange || (it->message >= filterMin && it->message <= filterMax)))
            {
                Msg msg = *it;
                if (remove)
                {
                    queue.posted.erase(it);
                }
                return msg;
            }
        }
        // The quit ignores both the window filter and the range filter.
        if (queue.quit)
        {
            if (remove)
            {
                queue.quit = false;
            }
            Msg msg;
            msg.message = kWmQuit;
            // Sign-extends the exit code, so -1 becomes all bits set in wParam.
            msg.wParam = static_cast<uintptr_t>(static_cast<intptr_t>(queue.quitCode));
            return Stamp(msg);
        }
        // TimerDue applies only the range filter and the loop below only the window filter, so a
        // due timer of another window can pass TimerDue and still yield nothing.
        if (!TimerDue(tid, filterMin, filterMax))
        {
            return std::nullopt;
        }
        int64_t now = m_scheduler.NowMs();
        for (Timer& timer : m_timers)
        {
            if (timer.tid == tid && timer.due <= now && (filter == nullptr || Key(filter) == timer.hwnd))
            {
                Msg msg;
                msg.hwnd = AsHandle<Hwnd>(timer.hwnd);
                msg.message = kWmTimer;
                msg.wParam = timer.id;
                if (remove)
                {
                    // The next due time counts from now, not from the old due time, so a timer
                    // served late does not fire in bursts. A timer due at 100 with elapse 50 that
                    // is taken at 180 is next due at 230.
                    timer.due = now + timer.elapse;
                }
                return Stamp(msg);
            }
        }
        return std::nullopt;
    }

    // Handles the messages other threads sent to this one.
    void HandleSent(Lock& lock, Queue& queue)
    {
        while (!queue.sent.empty())
        {
            std::shared_ptr<SentMessage> sent = queue.sent.front();
            queue.sent.pop_front();
            // A message to a window destroyed meanwhile is not delivered, but it is still
            // completed with result 0 so the sender stops waiting.
            if (FindWindow(sent->msg.hwnd) != nullptr)
            {
                sent->result = CallWindow(lock, Key(sent->msg.hwnd), sent->msg.message, sent->msg.wParam,
                                          sent->msg.lParam);
            }
            sent->done = true;
            // The thread did work, so its next idle spell is reported to the observer again.
            queue.idleNotified = false;
            // Wakes the sender blocked in Send.
            m_scheduler.Changed(lock);
        }
    }

    // The thread has nothing to do: the first time after it had work, the observer hears of it and the caller
    // looks again; then it blocks until ready() or its next timer.
    void WaitForInput(Lock& lock, Queue& queue, uint32_t tid, const std::function<bool()>& ready,
                      const std::string& what)
    {
        if (!queue.idleNotified)
        {
            queue.idleNotified = true;
            Notify(lock, m_observer.threadWaiting, queue.pid, tid);
            return;
        }
        queue.waitingForInput = true;
        queue.everWaited = true;
        m_scheduler.Changed(lock); // a WaitForInputIdle may be waiting for this
        // Blocks until ready() holds or the thread's earliest timer falls due; what names the
        // wait.
        m_scheduler.BlockUntil(lock, ready, TimerDeadline(tid), what);
        queue.waitingForInput = false;
    }

    bool Post(Lock& lock, uint32_t tid, Msg msg)
    {
        // m_queues.at requires the queue to exist already, so each caller makes sure of it first.
        Queue& queue = m_queues.at(tid);
        queue.posted.push_back(Stamp(msg));
        m_scheduler.Changed(lock);
        return true;
    }

    bool PostToWindow(Lock& lock, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        Window* window = ValidWindow(hwnd);
        if (window == nullptr)
        {
            return false;
        }
        // The window's thread may never have asked for messages, so its queue is created here with
        // the window's process.
        EnsureQueue(window->tid, window->pid);
        return Post(lock, window->tid, Msg{hwnd, message, wParam, lParam, 0, {}});
    }

    // A message with no window, or for another thread's window, is dropped with result 0 instead
    // of being delivered across threads.
    intptr_t Dispatch(Lock& lock, const Msg& msg)
    {
        if (msg.hwnd == nullptr)
        {
            return 0;
        }
        Window* window = ValidWindow(msg.hwnd);
        if (window == nullptr || window->tid != CurrentThread())
        {
            return 0;
        }
        return CallWindow(lock, window->handle, msg.message, msg.wParam, msg.lParam);
    }

    intptr_t Send(Lock& lock, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        Window* window = ValidWindow(hwnd);
        if (window == nullptr)
        {
            return 0;
        }
        uint32_t me = CurrentThread();
        // On the window's own thread the procedure is called directly, with no queueing.
        if (window->tid == me)
        {
            return CallWindow(lock, window->handle, message, wParam, lParam);
        }
        uint32_t target = window->tid;
        auto sent = std::make_shared<SentMessage>();
        sent->msg = Stamp(Msg{hwnd, message, wParam, lParam, 0, {}});
        EnsureQueue(target, window->pid).sent.push_back(sent);
        m_scheduler.Changed(lock);
        Queue& mine = MyQueue();
        for (;;)
        {
            // While it waits, this thread still answers messages sent to it, so two threads
            // sending to each other do not deadlock.
            HandleSent(lock, mine);
            if (sent->done)
            {
                return sent->result;
            }
            Queue& theirs = m_queues.at(target);
            // A target thread that has ended, or whose process has ended, will never answer, so
            // the send returns 0.
            if (theirs.ended || m_scheduler.IsThreadEnded(target))
            {
                return 0;
            }
            // No deadline: the wait ends on completion, on a message sent to this thread, or when
            // the target ends.
            m_scheduler.BlockUntil(
                lock,
                [&] {
                    return sent->done || !mine.sent.empty() || theirs.ended ||
                           m_scheduler.IsThreadEnded(target);
                },
                std::nullopt, "SendMessageW to a window of thread " + std::to_string(target));
        }
    }

    // --- Windows.

    void Destroy(Lock& lock, uintptr_t handle)
    {
        Window& window = m_windows.at(handle);
        // Guards against re-entry: a procedure that calls DestroyWindow during WM_DESTROY gets an
        // immediate return.
        if (window.destroying || window.destroyed)
        {
            return;
        }
        window.destroying = true;
        // WM_DESTROY and then WM_NCDESTROY go out while the window can still be found; only after
        // them is it marked destroyed.
        CallWindow(lock, handle, kWmDestroy, 0, 0);
        CallWindow(lock, handle, kWmNcDestroy, 0, 0);
        Forget(window);
    }

    // The window goes without messages.
    void Forget(Window& window)
    {
        // The window's timers and any thread's active mark go with it. Messages already posted to
        // it stay queued, and Dispatch drops them because the handle no longer validates.
        window.destroyed = true;
        window.visible = false;
        m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                      [&](const Timer& timer) { return timer.hwnd == window.handle; }),
                       m_timers.end());
        for (auto& [tid, queue] : m_queues)
        {
            if (queue.active == window.handle)
            {
                queue.active = 0;
            }
        }
    }

    Rect DefaultRect()
    {
        // Cascades in steps of 26 pixels over eight positions: the first window gets
        // {26,26,1466,836}, and the ninth starts over at 26.
        int32_t offset = 26 * (m_nextWindowPosition++ % 8);
        return {26 + offset, 26 + offset, 26 + offset + 1440, 26 + offset + 810};
    }

    // --- Modal loops.

    Modal* Front() { return m_modals.empty() ? nullptr : m_modals.back(); }

    // The front modal element of a kind.
    Modal* FrontOf(ESimModalKind kind)
    {
        // Searches from the back, so a menu opened inside a dialog is found before any menu under
        // it.
        auto it = std::find_if(m_modals.rbegin(), m_modals.rend(),
                               [kind](Modal* modal) { return modal->kind == kind; });
        return it == m_modals.rend() ? nullptr : *it;
    }

    // Runs a modal element on its thread until it is done (see the header).
    void RunModal(Lock& lock, Modal& modal, const std::function<void(const Input&)>& onInput)
    {
        Queue& queue = MyQueue();
        // The element is listed while its loop runs, so the observers, the input calls and
        // WaitForInputIdle can see it.
        m_modals.push_back(&modal);
        while (!modal.done)
        {
            // Each round serves sent messages first, then queued inputs, then the thread's own
            // queue, and only then waits.
            HandleSent(lock, queue);
            if (!modal.inputs.empty())
            {
                Input input = modal.inputs.front();
                modal.inputs.pop_front();
                queue.idleNotified = false;
                onInput(input);
                continue;
            }
            if (std::optional<Msg> msg = Take(queue, modal.tid, nullptr, 0, 0, true))
            {
                queue.idleNotified = false;
                // A quit ends the element with its current result and is put back, so the
                // program's own message loop still gets it.
                if (msg->message == kWmQuit)
                {
                    queue.quit = true; // left for the outer loop
                    queue.quitCode = static_cast<int32_t>(msg->wParam);
                    modal.done = true;
                    break;
                }
                // A thread message has no window to go to inside a modal loop; it is recorded in
                // m_lost instead of reaching the program.
                if (msg->hwnd == nullptr)
                {
                    m_lost.push_back(SimLostMessage{modal.pid, modal.tid, msg->message, msg->wParam,
                                                    msg->lParam, m_scheduler.NowMs()});
                    continue;
                }
                Dispatch(lock, *msg);
                continue;
            }
            // ready() also wakes on modal.done, which EndDialog can set.
            WaitForInput(
                lock, queue, modal.tid,
                [&] { return modal.done || !modal.inputs.empty() || HasInput(queue, modal.tid); },
                "the user, in " + ModalName(modal.kind));
        }
        m_modals.erase(std::find(m_modals.begin(), m_modals.end(), &modal));
    }

    // Input goes only to the front modal element, and only when it has the expected kind, so a
    // menu behind a message box cannot be chosen from.
    bool Give(ESimModalKind kind, Input input, std::string* why)
    {
        Modal* front = Front();
        if (front == nullptr || front->kind != kind)
        {
            // substr(2) drops the article, so a popup menu gives "no popup menu is open".
            if (why != nullptr)
            {
                *why = "no " + ModalName(kind).substr(2) + " is open" +
                       (front != nullptr ? " (the front one is " + ModalName(front->kind) + ")" : "");
            }
            return false;
        }
        front->inputs.push_back(input);
        return true;
    }

    // --- Menus.

    uintptr_t BuildMenu(uint32_t pid, const std::vector<SimMenuItem>& items)
    {
        // The parent takes its handle before its children do, and every submenu shares the process
        // id.
        uintptr_t handle = NewHandle();
        Menu menu;
        menu.pid = pid;
        for (const SimMenuItem& item : items)
        {
            MenuEntry entry{item.id, item.text, item.flags, 0};
            if ((item.flags & kMfPopup) != 0)
            {
                entry.submenu = BuildMenu(pid, item.items);
            }
            menu.entries.push_back(std::move(entry));
        }
        // Each submenu is also its own entry in m_menus, so GetSubMenu can hand out its handle.
        m_menus.emplace(handle, std::move(menu));
        return handle;
    }

    Menu* FindMenu(HMenu menu)
    {
        auto it = m_menus.find(Key(menu));
        if (it == m_menus.end() || it->second.destroyed)
        {
            SetSimLastError(kErrorInvalidMenuHandle);
            return nullptr;
        }
        return &it->second;
    }

    MenuEntry* FindEntry(Menu& menu, uint32_t item, uint32_t flags)
    {
        // By position, only the index within this menu counts. By command, the search goes depth
        // first through submenus as well, and popup entries themselves never match by id.
        if ((flags & kMfByPosition) != 0)
        {
            return item < menu.entries.size() ? &menu.entries[item] : nullptr;
        }
        for (MenuEntry& entry : menu.entries)
        {
            if (entry.submenu != 0)
            {
                auto it = m_menus.find(entry.submenu);
                if (it != m_menus.end())
                {
                    // The flags are passed down, so the search stays by command inside submenus.
                    if (MenuEntry* inner = FindEntry(it->second, item, flags))
                    {
                        return inner;
                    }
                }
            }
            else if ((entry.flags & kMfSeparator) == 0 && entry.id == item)
            {
                return &entry;
            }
        }
        return nullptr;
    }

    // Marks the menu and all its submenus destroyed; their entries stay in m_menus.
    void DestroyMenuTree(uintptr_t handle)
    {
        auto it = m_menus.find(handle);
        if (it == m_menus.end() || it->second.destroyed)
        {
            return;
        }
        it->second.destroyed = true;
        for (const MenuEntry& entry : it->second.entries)
        {
            if (entry.submenu != 0)
            {
                DestroyMenuTree(entry.submenu);
            }
        }
    }

    // Lists only this level's entries; grayed covers both the grayed and the disabled flag.
    SimMenuView View(const Menu& menu) const
    {
        SimMenuView view;
        for (const MenuEntry& entry : menu.entries)
        {
            SimMenuItemView item;
            item.id = entry.id;
            item.text = entry.text;
            item.separator = (entry.flags & kMfSeparator) != 0;
            item.popup = entry.submenu != 0;
            item.grayed = (entry.flags & (kMfGrayed | kMfDisabled)) != 0;
            item.checked = (entry.flags & kMfChecked) != 0;
            view.items.push_back(std::move(item));
        }
        return view;
    }

    // --- Monitors.

    HMonitor MonitorHandle(size_t index) const { return AsHandle<HMonitor>(kFirstMonitor + index * 4); }

    HMonitor Fallback(uint32_t flags, const std::function<int64_t(const SimMonitor&)>& distance) const
    {
        // Primary means index 0; any flag other than primary or nearest gives no monitor.
        if (flags == kMonitorDefaultToPrimary)
        {
            return MonitorHandle(0);
        }
        if (flags != kMonitorDefaultToNearest)
        {
            return nullptr;
        }
        // Ties keep the lower index, since only a strictly smaller distance replaces the choice.
        size_t nearest = 0;
        for (size_t i = 1; i < m_monitors.size(); ++i)
        {
            if (distance(m_monitors[i]) < distance(m_monitors[nearest]))
            {
                nearest = i;
            }
        }
        return MonitorHandle(nearest);
    }
};

CSimDesktop::CSimDesktop(CSimScheduler& scheduler) : m_pState(std::make_unique<State>(*this, scheduler)) {}

CSimDesktop::~CSimDesktop() = default;

uint32_t CSimDesktop::RegisterWindowMessageW(const wchar_t* name)
{
    if (name == nullptr || *name == L'\0')
    {
        SetSimLastError(kErrorInvalidParameter);
        return 0;
    }
    auto lock = m_pState->m_scheduler.Lock();
    // Names are compared after AsciiUpper, so two spellings that differ only in ASCII case get the
    // same number, and a repeated name gets its first number back.
    auto [it, added] = m_pState->m_registeredMessages.try_emplace(AsciiUpper(name), 0);
    if (added)
    {
        it->second = m_pState->m_nextMessage++;
    }
    return it->second;
}

uint16_t CSimDesktop::RegisterClassExW(const WndClassEx* windowClass)
{
    State& s = *m_pState;
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return 0;
    }
    auto lock = s.m_scheduler.Lock();
    // Classes are kept per process: two processes may register the same name, and CreateWindowExW
    // looks only at the calling process's classes.
    auto key = std::make_pair(s.CurrentProcess(), AsciiUpper(windowClass->lpszClassName));
    if (s.m_classes.count(key) != 0)
    {
        SetSimLastError(kErrorClassAlreadyExists);
        return 0;
    }
    s.m_classes[key] =
        State::WindowClass{windowClass->lpfnWndProc, windowClass->style,   windowClass->hIcon,
                           windowClass->hIconSm,     windowClass->hCursor, windowClass->hbrBackground};
    // The atom is returned but not stored with the class; CreateWindowExW finds classes by name.
    return s.m_nextAtom++;
}

Hwnd CSimDesktop::CreateWindowExW(uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                                  uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                                  Hwnd parent, HMenu, HInstance, void* param)
{
    State& s = *m_pState;
    if (className == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto lock = s.m_scheduler.Lock();
    auto found = s.m_classes.find(std::make_pair(s.CurrentProcess(), AsciiUpper(className)));
    if (found == s.m_classes.end())
    {
        SetSimLastError(kErrorCannotFindWndClass);
        return nullptr;
    }
    if (parent != nullptr && s.ValidWindow(parent) == nullptr)
    {
        return nullptr;
    }
    State::Window window;
    window.handle = s.NewHandle();
    window.pid = s.CurrentProcess();
    window.tid = s.CurrentThread();
    window.className = className;
    window.proc = found->second.proc;
    window.style = style;
    window.exStyle = exStyle;
    window.title = windowName != nullptr ? windowName : L"";
    window.owner = Key(parent);
    window.rect = s.DefaultRect();
    // An explicit x sets left and top; an explicit width then sets right and bottom from the left
    // and top in effect at that point.
    if (x != kCwUseDefault)
    {
        window.rect.left = x;
        window.rect.top = y;
    }
    if (width != kCwUseDefault)
    {
        window.rect.right = window.rect.left + width;
        window.rect.bottom = window.rect.top + height;
    }
    // Visibility comes only from WS_VISIBLE in the style.
    window.visible = (style & kWsVisible) != 0;
    uintptr_t handle = window.handle;
    s.m_windows.emplace(handle, std::move(window));
    // The creating thread gets a queue now, so posts and sends to this window have one to go to.
    s.EnsureQueue(s.CurrentThread(), s.CurrentProcess());

    // The CreateStruct lives in this stack frame; procedures see its address in lParam only during
    // the two creation messages.
    CreateStruct create{param};
    auto createParam = reinterpret_cast<intptr_t>(&create);
    // A zero answer to WM_NCCREATE stops creation: the window gets only WM_NCDESTROY and is
    // forgotten. A -1 answer to WM_CREATE takes the full destroy path with both destroy messages.
    if (s.CallWindow(lock, handle, kWmNcCreate, 0, createParam) == 0)
    {
        s.CallWindow(lock, handle, kWmNcDestroy, 0, 0);
        s.Forget(s.m_windows.at(handle));
        return nullptr;
    }
    if (s.CallWindow(lock, handle, kWmCreate, 0, createParam) == -1)
    {
        s.Destroy(lock, handle);
        return nullptr;
    }
    return AsHandle<Hwnd>(handle);
}

bool CSimDesktop::DestroyWindow(Hwnd hwnd)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    // Only the thread that owns a window may destroy it.
    State::Window* window = s.OwnWindow(hwnd);
    if (window == nullptr)
    {
        return false;
    }
    s.Destroy(lock, window->handle);
    return true;
}

intptr_t CSimDesktop::DefWindowProcW(Hwnd hwnd, uint32_t message, uintptr_t, intptr_t)
{
    // Only WM_NCCREATE, answered 1 so creation goes on, and WM_CLOSE, which destroys the window,
    // have default handling; everything else gives 0.
    switch (message)
    {
        case kWmNcCreate:
            return 1;
        case kWmClose:
            DestroyWindow(hwnd);
            return 0;
        default:
            return 0;
    }
}

intptr_t CSimDesktop::GetWindowLongPtrW(Hwnd hwnd, int32_t index)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    if (window == nullptr)
    {
        return 0;
    }
    switch (index)
    {
        case kGwlStyle:
            // Styles are 32 bits, and the cast through int32_t sign-extends them, so a style with
            // the top bit set comes back negative.
            return static_cast<intptr_t>(static_cast<int32_t>(window->style));
        case kGwlExStyle:
            return static_cast<intptr_t>(static_cast<int32_t>(window->exStyle));
        case kGwlpUserData:
            return window->userData;
        default:
            SetSimLastError(kErrorInvalidIndex);
            return 0;
    }
}

intptr_t CSimDesktop::SetWindowLongPtrW(Hwnd hwnd, int32_t index, intptr_t value)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    if (window == nullptr)
    {
        return 0;
    }
    intptr_t previous = 0;
    switch (index)
    {
        case kGwlStyle:
            previous = static_cast<int32_t>(window->style);
            window->style = static_cast<uint32_t>(value);
            return previous;
        case kGwlExStyle:
            previous = static_cast<int32_t>(window->exStyle);
            window->exStyle = static_cast<uint32_t>(value);
            return previous;
        case kGwlpUserData:
            previous = window->userData;
            window->userData = value;
            return previous;
        default:
            SetSimLastError(kErrorInvalidIndex);
            return 0;
    }
}

Hwnd CSimDesktop::GetWindow(Hwnd hwnd, uint32_t command)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    // Only the owner query is supported, and an owner that has since been destroyed gives null.
    if (window == nullptr || command != kGwOwner || s.FindWindow(AsHandle<Hwnd>(window->owner)) == nullptr)
    {
        return nullptr;
    }
    return AsHandle<Hwnd>(window->owner);
}

Hwnd CSimDesktop::FindWindowW(const wchar_t* className, const wchar_t* windowName)
{
    auto lock = m_pState->m_scheduler.Lock();
    for (const auto& [handle, window] : m_pState->m_windows)
    {
        // Class names match without regard to case, titles exactly. Handles only grow, so the
        // first match in map order is the earliest-created window.
        if (!window.destroyed && window.owner == 0 &&
            (className == nullptr || EqualsIgnoreCase(window.className.c_str(), className)) &&
            (windowName == nullptr || window.title == windowName))
        {
            return AsHandle<Hwnd>(handle);
        }
    }
    SetSimLastError(kErrorSuccess); // nothing found is no error
    return nullptr;
}

bool CSimDesktop::GetWindowRect(Hwnd hwnd, Rect* rect)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    if (window == nullptr || rect == nullptr)
    {
        return false;
    }
    *rect = window->rect;
    return true;
}

bool CSimDesktop::SetWindowPos(Hwnd hwnd, Hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags)
{
    // Any other flags, and the insert-after window, are ignored.
    constexpr uint32_t kSwpNoMove = 0x0002;
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    if (window == nullptr)
    {
        return false;
    }
    Rect& rect = window->rect;
    // With kSwpNoSize the current width and height are kept and applied again after the move, so
    // {10,10,110,60} moved to (50,50) becomes {50,50,150,100}.
    int32_t width = (flags & kSwpNoSize) != 0 ? rect.right - rect.left : cx;
    int32_t height = (flags & kSwpNoSize) != 0 ? rect.bottom - rect.top : cy;
    if ((flags & kSwpNoMove) == 0)
    {
        rect.left = x;
        rect.top = y;
    }
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    return true;
}

bool CSimDesktop::IsWindowVisible(Hwnd hwnd)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.FindWindow(hwnd);
    return window != nullptr && window->visible;
}

bool CSimDesktop::IsIconic(Hwnd)
{
    return false; // nothing is ever minimised on this desktop
}

bool CSimDesktop::SetForegroundWindow(Hwnd hwnd)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    if (window == nullptr)
    {
        return false;
    }
    // Being active is recorded per thread, in the queue of the window's own thread rather than the
    // caller's.
    s.EnsureQueue(window->tid, window->pid).active = window->handle;
    return true;
}

Hwnd CSimDesktop::GetActiveWindow()
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    // Answers the calling thread's active window, or null once that window has been destroyed.
    auto it = s.m_queues.find(s.CurrentThread());
    if (it == s.m_queues.end() || s.FindWindow(AsHandle<Hwnd>(it->second.active)) == nullptr)
    {
        return nullptr;
    }
    return AsHandle<Hwnd>(it->second.active);
}

int32_t CSimDesktop::GetMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax)
{
    State& s = *m_pState;
    if (msg == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return -1;
    }
    auto lock = s.m_scheduler.Lock();
    // A filter window must exist; a destroyed one makes the call fail with -1.
    if (hwnd != nullptr && s.ValidWindow(hwnd) == nullptr)
    {
        return -1;
    }
    uint32_t tid = s.CurrentThread();
    State::Queue& queue = s.MyQueue();
    for (;;)
    {
        // Messages sent to this thread are handled before each look at the queue.
        s.HandleSent(lock, queue);
        if (std::optional<Msg> taken = s.Take(queue, tid, hwnd, filterMin, filterMax, true))
        {
            queue.idleNotified = false;
            *msg = *taken;
            // WM_QUIT returns 0, which ends the program's loop; any other message returns 1.
            return taken->message == kWmQuit ? 0 : 1;
        }
        // The first empty round only tells the observer and loops again; later rounds block until
        // a message is sent here or Take would find something.
        s.WaitForInput(
            lock, queue, tid,
            [&] {
                return !queue.sent.empty() ||
                       s.Take(queue, tid, hwnd, filterMin, filterMax, false).has_value();
            },
            "GetMessageW");
    }
}

bool CSimDesktop::PeekMessageW(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax,
                               uint32_t removeFlags)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Queue& queue = s.MyQueue();
    // Like GetMessageW it handles sent messages first, but it never waits. Without kPmRemove the
    // message stays queued and a timer's due time is not moved on.
    s.HandleSent(lock, queue);
    std::optional<Msg> taken =
        s.Take(queue, s.CurrentThread(), hwnd, filterMin, filterMax, (removeFlags & kPmRemove) != 0);
    if (!taken)
    {
        return false;
    }
    // A null msg still takes the message away when kPmRemove is set.
    if (msg != nullptr)
    {
        *msg = *taken;
    }
    return true;
}

bool CSimDesktop::TranslateMessage(const Msg*)
{
    return false; // no keyboard reaches the programs' own loops here, so there is nothing to translate
}

intptr_t CSimDesktop::DispatchMessageW(const Msg* msg)
{
    State& s = *m_pState;
    if (msg == nullptr)
    {
        return 0;
    }
    auto lock = s.m_scheduler.Lock();
    return s.Dispatch(lock, *msg);
}

bool CSimDesktop::PostMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    // A null window posts a thread message to the caller's own queue, which is created if needed.
    if (hwnd == nullptr)
    {
        s.MyQueue();
        return s.Post(lock, s.CurrentThread(), Msg{nullptr, message, wParam, lParam, 0, {}});
    }
    return s.PostToWindow(lock, hwnd, message, wParam, lParam);
}

bool CSimDesktop::PostThreadMessageW(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    auto it = s.m_queues.find(threadId);
    // Only a thread that already has a queue can receive. A thread that never used the desktop
    // gets kErrorInvalidThreadId, as does one whose thread or process has ended.
    if (it == s.m_queues.end() || it->second.ended || s.m_scheduler.IsThreadEnded(threadId))
    {
        SetSimLastError(kErrorInvalidThreadId);
        return false;
    }
    return s.Post(lock, threadId, Msg{nullptr, message, wParam, lParam, 0, {}});
}

void CSimDesktop::PostQuitMessage(int32_t exitCode)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Queue& queue = s.MyQueue();
    // This is only a flag: a second call before the quit is taken replaces the code, and only one
    // WM_QUIT comes out.
    queue.quit = true;
    queue.quitCode = exitCode;
    s.m_scheduler.Changed(lock);
}

intptr_t CSimDesktop::SendMessageW(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    return s.Send(lock, hwnd, message, wParam, lParam);
}

uintptr_t CSimDesktop::SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapse)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    if (hwnd == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter); // thread timers are not simulated
        return 0;
    }
    State::Window* window = s.OwnWindow(hwnd);
    if (window == nullptr)
    {
        return 0;
    }
    elapse = std::max(elapse, kUserTimerMinimum);
    int64_t due = s.m_scheduler.NowMs() + elapse;
    // Setting an id that the window already has restarts that timer with the new interval instead
    // of adding a second one.
    for (State::Timer& timer : s.m_timers)
    {
        if (timer.hwnd == window->handle && timer.id == id)
        {
            timer.elapse = elapse;
            timer.due = due;
            s.m_scheduler.Changed(lock);
            return id;
        }
    }
    // The timer belongs to the window's thread, which the OwnWindow check has made the calling
    // thread.
    s.m_timers.push_back(State::Timer{window->tid, window->handle, id, elapse, due});
    s.m_scheduler.Changed(lock);
    return id;
}

bool CSimDesktop::KillTimer(Hwnd hwnd, uintptr_t id)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    // Matched by window handle and id alone. Forget has already removed the timers of a destroyed
    // window, so killing one of them fails.
    auto it =
        std::find_if(s.m_timers.begin(), s.m_timers.end(),
                     [&](const State::Timer& timer) { return timer.hwnd == Key(hwnd) && timer.id == id; });
    if (it == s.m_timers.end())
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    s.m_timers.erase(it);
    return true;
}

int32_t CSimDesktop::LoadStringW(HInstance instance, uint32_t id, wchar_t* buffer, int32_t bufferMax)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    const SimResources* resources = s.Resources(instance);
    // The buffer is checked before the lookup. A bad buffer is left untouched; a missing string
    // leaves it empty.
    if (buffer == nullptr || bufferMax <= 0)
    {
        SetSimLastError(kErrorInvalidParameter);
        return 0;
    }
    buffer[0] = L'\0';
    if (resources == nullptr || resources->strings.count(id) == 0)
    {
        SetSimLastError(kErrorResourceNameNotFound);
        return 0;
    }
    return static_cast<int32_t>(
        CopyBounded(buffer, static_cast<size_t>(bufferMax), resources->strings.at(id).c_str()));
}

HIcon CSimDesktop::LoadImageW(HInstance instance, const wchar_t* name, uint32_t type, int32_t cx, int32_t cy,
                              uint32_t flags)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    const SimResources* resources = s.Resources(instance);
    // Only icons named by number, that is by IsIntResource names, are supported.
    if (type != kImageIcon || !IsIntResource(name))
    {
        SetSimLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    if (resources == nullptr || resources->icons.count(number) == 0)
    {
        // Missing resources, or a process with no icons at all, report the resource type missing;
        // icons that lack this number report the name missing.
        SetSimLastError(resources == nullptr || resources->icons.empty() ? kErrorResourceTypeNotFound
                                                                         : kErrorResourceNameNotFound);
        return nullptr;
    }
    // A 0x0 request takes the system icon metrics with kLrDefaultSize and 32x32 otherwise; the
    // size is stored with the icon.
    if (cx == 0 && cy == 0)
    {
        bool system = (flags & kLrDefaultSize) != 0;
        cx = system ? s.m_metrics[kSmCxIcon] : 32;
        cy = system ? s.m_metrics[kSmCyIcon] : 32;
    }
    uintptr_t handle = s.NewHandle();
    // Each load makes a new handle, so loading the same icon twice gives two handles with the same
    // number.
    s.m_icons[handle] = State::Icon{s.CurrentProcess(), number, cx, cy};
    return AsHandle<HIcon>(handle);
}

HCursor CSimDesktop::LoadCursorW(HInstance instance, const wchar_t* name)
{
    // Only the system arrow with a null instance exists; every other cursor is not found.
    if (instance == nullptr && name == MakeIntResource(kIdcArrow))
    {
        return AsHandle<HCursor>(kArrowCursor);
    }
    SetSimLastError(kErrorResourceNameNotFound);
    return nullptr;
}

HAccel CSimDesktop::LoadAcceleratorsW(HInstance, const wchar_t*)
{
    SetSimLastError(kErrorResourceTypeNotFound); // the programs' scripts have no accelerator tables
    return nullptr;
}

int32_t CSimDesktop::TranslateAcceleratorW(Hwnd, HAccel, Msg*)
{
    // Always reports that nothing was translated.
    SetSimLastError(kErrorInvalidParameter);
    return 0;
}

HMenu CSimDesktop::LoadMenuW(HInstance instance, const wchar_t* name)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    const SimResources* resources = s.Resources(instance);
    auto number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    if (resources == nullptr || !IsIntResource(name) || resources->menus.count(number) == 0)
    {
        SetSimLastError(kErrorResourceNameNotFound);
        return nullptr;
    }
    // Builds a fresh menu tree from the resource on each call, owned by the calling process.
    return AsHandle<HMenu>(s.BuildMenu(s.CurrentProcess(), resources->menus.at(number)));
}

HMenu CSimDesktop::GetSubMenu(HMenu menu, int32_t position)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Menu* found = s.FindMenu(menu);
    if (found == nullptr || position < 0 || static_cast<size_t>(position) >= found->entries.size())
    {
        return nullptr;
    }
    // A non-popup entry's submenu is 0, so asking for its position gives null.
    return AsHandle<HMenu>(found->entries[static_cast<size_t>(position)].submenu);
}

bool CSimDesktop::DestroyMenu(HMenu menu)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    if (s.FindMenu(menu) == nullptr)
    {
        return false;
    }
    s.DestroyMenuTree(Key(menu));
    return true;
}

int32_t CSimDesktop::EnableMenuItem(HMenu menu, uint32_t item, uint32_t flags)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Menu* found = s.FindMenu(menu);
    // The same flags word chooses between position and command and also carries the new state.
    State::MenuEntry* entry = found == nullptr ? nullptr : s.FindEntry(*found, item, flags);
    if (entry == nullptr)
    {
        return -1;
    }
    constexpr uint32_t kMask = kMfGrayed | kMfDisabled;
    // Returns the old grayed and disabled bits, or -1 when no item matches; an item that was
    // grayed before answers kMfGrayed.
    auto previous = static_cast<int32_t>(entry->flags & kMask);
    entry->flags = (entry->flags & ~kMask) | (flags & kMask);
    return previous;
}

uint32_t CSimDesktop::CheckMenuItem(HMenu menu, uint32_t item, uint32_t flags)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Menu* found = s.FindMenu(menu);
    State::MenuEntry* entry = found == nullptr ? nullptr : s.FindEntry(*found, item, flags);
    if (entry == nullptr)
    {
        // The answer when no item matches, -1 when read as a signed value.
        return 0xFFFFFFFF;
    }
    uint32_t previous = entry->flags & kMfChecked;
    entry->flags = (entry->flags & ~kMfChecked) | (flags & kMfChecked);
    return previous;
}

int32_t CSimDesktop::TrackPopupMenuEx(HMenu menu, uint32_t flags, int32_t x, int32_t y, Hwnd owner)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Menu* found = s.FindMenu(menu);
    if (found == nullptr || found->entries.empty())
    {
        SetSimLastError(kErrorInvalidMenuHandle);
        return 0;
    }
    // The owner must be one of the calling thread's windows.
    State::Window* window = s.OwnWindow(owner);
    if (window == nullptr)
    {
        return 0;
    }
    // Only one popup menu may be open at a time, even when it would sit under a dialog.
    if (s.FrontOf(ESimModalKind::Menu) != nullptr)
    {
        SetSimLastError(kErrorPopupAlreadyActive);
        return 0;
    }
    uintptr_t ownerHandle = window->handle;
    // The owner may change the menu during WM_INITMENUPOPUP before the view is taken. It may also
    // destroy the menu or itself, so both are looked up again.
    s.CallWindow(lock, ownerHandle, kWmInitMenuPopup, Key(menu), MakeLParam(0, 0));
    found = s.FindMenu(menu);
    if (found == nullptr || s.FindWindow(owner) == nullptr)
    {
        return 0;
    }

    SimMenuView view = s.View(*found);
    view.processId = s.CurrentProcess();
    view.threadId = s.CurrentThread();
    view.owner = owner;
    view.x = x;
    view.y = y;
    view.flags = flags;
    view.openedAtMs = s.m_scheduler.NowMs();
    State::Modal modal;
    modal.kind = ESimModalKind::Menu;
    modal.pid = view.processId;
    modal.tid = view.threadId;
    // The history entry is written before the observer hears of it, so OpenMenu and ChooseMenuItem
    // can already see the menu.
    modal.record = s.m_menuHistory.size();
    s.m_menuHistory.push_back(view);
    s.Notify(lock, s.m_observer.menuOpened, view);

    s.RunModal(lock, modal,
               [&](const State::Input& input)
               {
                   // Any input other than Choose closes the menu with 0.
                   modal.result = input.kind == State::Input::EKind::Choose ? input.value : 0;
                   modal.done = true;
               });

    auto chosen = static_cast<uint32_t>(modal.result);
    if (chosen != 0)
    {
        s.m_menuHistory[modal.record].chosen = chosen;
    }
    // A copy goes to the observer, because the callback runs unlocked while the history vector may
    // grow.
    SimMenuView closed = s.m_menuHistory[modal.record];
    s.Notify(lock, s.m_observer.menuClosed, closed);
    // With kTpmReturnCmd the chosen id is returned and nothing is posted. Otherwise a choice is
    // posted to the owner as WM_COMMAND, and the call answers 1 even when the menu was dismissed.
    if ((flags & kTpmReturnCmd) != 0)
    {
        return static_cast<int32_t>(chosen);
    }
    if (chosen != 0 && s.FindWindow(owner) != nullptr)
    {
        s.PostToWindow(lock, owner, kWmCommand, MakeWParam(static_cast<uint16_t>(chosen), 0), 0);
    }
    return 1;
}

intptr_t CSimDesktop::DialogBoxParamW(HInstance instance, const wchar_t* templateName, Hwnd owner,
                                      DialogProc dialogProc, intptr_t initParam)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    const SimResources* resources = s.Resources(instance);
    auto number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(templateName));
    if (resources == nullptr || !IsIntResource(templateName) || resources->dialogs.count(number) == 0)
    {
        SetSimLastError(kErrorResourceNameNotFound);
        return -1;
    }
    if (dialogProc == nullptr || (owner != nullptr && s.ValidWindow(owner) == nullptr))
    {
        SetSimLastError(dialogProc == nullptr ? kErrorInvalidParameter : kErrorInvalidWindowHandle);
        return -1;
    }
    // A copy, since the resources pointer is not held across the unlocked calls below.
    const SimDialogTemplate dialogTemplate = resources->dialogs.at(number);
    State::Window window;
    window.handle = s.NewHandle();
    window.pid = s.CurrentProcess();
    window.tid = s.CurrentThread();
    window.className = L"#32770";
    window.dialogProc = dialogProc;
    window.style = dialogTemplate.style;
    window.exStyle = dialogTemplate.exStyle;
    window.title = dialogTemplate.caption;
    window.owner = Key(owner);
    // Placed relative to the owner's top-left corner, or to the origin without an owner. Template
    // x = 40 gives 40 * 6 / 4 = 60 pixels, and a 200x100 template gives a window 300 + 6 wide and
    // 162 + 29 high.
    Rect origin = owner != nullptr ? s.m_windows.at(Key(owner)).rect : Rect{};
    window.rect.left = origin.left + dialogTemplate.x * kDialogUnitX / 4;
    window.rect.top = origin.top + dialogTemplate.y * kDialogUnitY / 8;
    window.rect.right = window.rect.left + dialogTemplate.cx * kDialogUnitX / 4 + kFrameWidth;
    window.rect.bottom = window.rect.top + dialogTemplate.cy * kDialogUnitY / 8 + kFrameHeight;
    uintptr_t handle = window.handle;
    s.m_windows.emplace(handle, std::move(window));
    s.MyQueue();

    State::Modal modal;
    modal.kind = ESimModalKind::Dialog;
    modal.pid = s.CurrentProcess();
    modal.tid = s.CurrentThread();
    modal.dialog = handle;
    modal.record = s.m_dialogHistory.size();
    SimDialogView view;
    view.processId = modal.pid;
    view.hwnd = AsHandle<Hwnd>(handle);
    view.owner = owner;
    view.dialogTemplate = dialogTemplate;
    view.openedAtMs = s.m_scheduler.NowMs();
    s.m_dialogHistory.push_back(view);

    // WM_INITDIALOG runs before the dialog is shown. If the procedure ends or destroys the dialog
    // there, no loop runs and the observer never hears that it opened.
    s.CallWindow(lock, handle, kWmInitDialog, 0, initParam);
    State::Window& shown = s.m_windows.at(handle);
    if (!shown.dialogEnded && !shown.destroyed)
    {
        shown.visible = true;
        s.m_dialogHistory[modal.record].rect = shown.rect;
        SimDialogView opened = s.m_dialogHistory[modal.record];
        s.Notify(lock, s.m_observer.dialogOpened, opened);
        s.RunModal(lock, modal,
                   [&](const State::Input& input)
                   {
                       // Close sends WM_CLOSE, which CallWindow turns into Cancel when the
                       // procedure leaves it unhandled; every other input, Escape included, sends
                       // WM_COMMAND with the Cancel id directly.
                       uint32_t message = input.kind == State::Input::EKind::Close ? kWmClose : kWmCommand;
                       uintptr_t wParam =
                           message == kWmCommand ? MakeWParam(static_cast<uint16_t>(kIdCancel), 0) : 0;
                       if (!s.m_windows.at(handle).destroyed)
                       {
                           s.CallWindow(lock, handle, message, wParam, 0);
                       }
                   });
    }
    // The result is read before Destroy, so it is the value EndDialog stored, or 0 when the loop
    // ended without EndDialog.
    intptr_t result = s.m_windows.at(handle).dialogResult;
    s.Destroy(lock, handle);
    s.m_dialogHistory[modal.record].result = result;
    SimDialogView closed = s.m_dialogHistory[modal.record];
    s.Notify(lock, s.m_observer.dialogClosed, closed);
    return result;
}

bool CSimDesktop::EndDialog(Hwnd dialog, intptr_t result)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.OwnWindow(dialog);
    if (window == nullptr || window->dialogProc == nullptr)
    {
        // A window of another thread already has its error from OwnWindow; a window that is not a
        // dialog is refused with the invalid-handle error.
        if (window != nullptr)
        {
            SetSimLastError(kErrorInvalidWindowHandle);
        }
        return false;
    }
    window->dialogEnded = true;
    window->dialogResult = result;
    // Ends each modal loop running this dialog; DialogBoxParamW destroys the window later.
    for (State::Modal* modal : s.m_modals)
    {
        if (modal->dialog == window->handle)
        {
            modal->done = true;
        }
    }
    s.m_scheduler.Changed(lock);
    return true;
}

int32_t CSimDesktop::MessageBoxW(Hwnd owner, const wchar_t* text, const wchar_t* caption, uint32_t type)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    if (owner != nullptr && s.ValidWindow(owner) == nullptr)
    {
        // An invalid owner gives 0, with the error ValidWindow set.
        return 0;
    }
    s.MyQueue();
    State::Modal modal;
    modal.kind = ESimModalKind::MessageBox;
    modal.pid = s.CurrentProcess();
    modal.tid = s.CurrentThread();
    modal.type = type;
    modal.record = s.m_messageBoxHistory.size();
    SimMessageBoxView view;
    view.processId = modal.pid;
    view.owner = owner;
    // A null caption shows as "Error".
    view.caption = caption != nullptr ? caption : L"Error";
    view.text = text != nullptr ? text : L"";
    view.type = type;
    view.shownAtMs = s.m_scheduler.NowMs();
    s.m_messageBoxHistory.push_back(view);
    s.Notify(lock, s.m_observer.messageBoxShown, view);

    s.RunModal(lock, modal,
               [&](const State::Input& input)
               {
                   // The answer is the input's value: the button from PressButton or the Escape
                   // answer from PressEscape. A WM_QUIT that ends the loop leaves 0.
                   modal.result = input.value;
                   modal.done = true;
               });

    auto answer = static_cast<int32_t>(modal.result);
    s.m_messageBoxHistory[modal.record].answer = answer;
    SimMessageBoxView closed = s.m_messageBoxHistory[modal.record];
    s.Notify(lock, s.m_observer.messageBoxClosed, closed);
    return answer;
}

int32_t CSimDesktop::GetSystemMetrics(int32_t index)
{
    auto lock = m_pState->m_scheduler.Lock();
    auto it = m_pState->m_metrics.find(index);
    // Metrics missing from the table answer 0.
    return it == m_pState->m_metrics.end() ? 0 : it->second;
}

HMonitor CSimDesktop::MonitorFromPoint(Point point, uint32_t flags)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    // The first monitor that contains the point wins; the flags matter only when none does.
    for (size_t i = 0; i < s.m_monitors.size(); ++i)
    {
        if (Contains(s.m_monitors[i].monitor, point))
        {
            return s.MonitorHandle(i);
        }
    }
    return s.Fallback(flags, [&](const SimMonitor& monitor) { return Distance(monitor.monitor, point); });
}

HMonitor CSimDesktop::MonitorFromWindow(Hwnd hwnd, uint32_t flags)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Window* window = s.ValidWindow(hwnd);
    if (window == nullptr)
    {
        return nullptr;
    }
    Rect rect = window->rect;
    size_t best = 0;
    int64_t bestOverlap = 0;
    // The monitor with the largest shared area wins, and a tie goes to the lower index. A window
    // {1800,0,2000,100} on monitors {0,0,1920,1080} and {1920,0,3840,1080} overlaps them by
    // 120x100 and 80x100 and gets the first. A window on no monitor falls back using its centre
    // point.
    for (size_t i = 0; i < s.m_monitors.size(); ++i)
    {
        int64_t overlap = Overlap(s.m_monitors[i].monitor, rect);
        if (overlap > bestOverlap)
        {
            best = i;
            bestOverlap = overlap;
        }
    }
    if (bestOverlap > 0)
    {
        return s.MonitorHandle(best);
    }
    Point centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    return s.Fallback(flags, [&](const SimMonitor& monitor) { return Distance(monitor.monitor, centre); });
}

bool CSimDesktop::GetMonitorInfoW(HMonitor monitor, MonitorInfo* info)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    uintptr_t value = Key(monitor);
    // Reverses MonitorHandle. Values below the base, off the step of 4, or past the end of the
    // list are rejected.
    size_t index = (value - kFirstMonitor) / 4;
    if (info == nullptr || value < kFirstMonitor || (value - kFirstMonitor) % 4 != 0 ||
        index >= s.m_monitors.size())
    {
        SetSimLastError(kErrorInvalidParameter);
        return false;
    }
    info->rcMonitor = s.m_monitors[index].monitor;
    info->rcWork = s.m_monitors[index].work;
    info->dwFlags = index == 0 ? 1 : 0; // MONITORINFOF_PRIMARY
    return true;
}

void CSimDesktop::SetProcessResources(uint32_t processId, std::shared_ptr<const SimResources> resources)
{
    auto lock = m_pState->m_scheduler.Lock();
    // Replaces whatever the process had before; a shared_ptr that is already handed out stays
    // valid.
    m_pState->m_resources[processId] = std::move(resources);
}

void CSimDesktop::OnProcessEnded(uint32_t processId)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    s.m_processEnded[processId] = true;
    // The process's windows are forgotten without any messages to their procedures.
    for (auto& [handle, window] : s.m_windows)
    {
        if (window.pid == processId && !window.destroyed)
        {
            s.Forget(window);
        }
    }
    for (auto& [handle, menu] : s.m_menus)
    {
        // All menus of the process are marked destroyed at once, submenus too, since they carry
        // the same pid.
        menu.destroyed = menu.destroyed || menu.pid == processId;
    }
    for (auto& [tid, queue] : s.m_queues)
    {
        if (queue.pid == processId)
        {
            // Queues are kept but marked ended, so senders waiting on them give up and thread
            // posts to them fail; their posted messages and timers are dropped.
            queue.ended = true;
            queue.posted.clear();
            m_pState->m_timers.erase(std::remove_if(s.m_timers.begin(), s.m_timers.end(),
                                                    [tid = tid](const State::Timer& timer)
                                                    { return timer.tid == tid; }),
                                     s.m_timers.end());
        }
    }
    // A crashed process's modal loops never return: their elements go with it.
    s.m_modals.erase(std::remove_if(s.m_modals.begin(), s.m_modals.end(),
                                    [&](const State::Modal* modal) { return modal->pid == processId; }),
                     s.m_modals.end());
    // Wakes senders, WaitForInputIdle callers and any other thread blocked on this process.
    s.m_scheduler.Changed(lock);
}

void CSimDesktop::SetMonitors(std::vector<SimMonitor> monitors)
{
    auto lock = m_pState->m_scheduler.Lock();
    // The first monitor in the list becomes the primary one.
    m_pState->m_monitors = std::move(monitors);
}

void CSimDesktop::SetSystemMetric(int32_t index, int32_t value)
{
    auto lock = m_pState->m_scheduler.Lock();
    m_pState->m_metrics[index] = value;
}

void CSimDesktop::SetObserver(SimDesktopObserver observer)
{
    auto lock = m_pState->m_scheduler.Lock();
    m_pState->m_observer = std::move(observer);
}

bool CSimDesktop::WindowOwner(Hwnd hwnd, uint32_t* processId, uint32_t* threadId)
{
    auto lock = m_pState->m_scheduler.Lock();
    // Destroyed windows answer false; processId and threadId are written through unchecked, so
    // they must not be null.
    State::Window* window = m_pState->FindWindow(hwnd);
    if (window == nullptr)
    {
        return false;
    }
    *processId = window->pid;
    *threadId = window->tid;
    return true;
}

uint32_t CSimDesktop::IconNumber(HIcon icon)
{
    auto lock = m_pState->m_scheduler.Lock();
    auto it = m_pState->m_icons.find(Key(icon));
    // A handle that LoadImageW never made answers 0.
    return it == m_pState->m_icons.end() ? 0 : it->second.number;
}

std::optional<SimMenuView> CSimDesktop::OpenMenu()
{
    auto lock = m_pState->m_scheduler.Lock();
    State::Modal* modal = m_pState->FrontOf(ESimModalKind::Menu);
    // Returns the front menu's view from the history, including any chosen id.
    return modal == nullptr ? std::nullopt : std::optional(m_pState->m_menuHistory[modal->record]);
}

std::vector<SimMenuView> CSimDesktop::Menus()
{
    auto lock = m_pState->m_scheduler.Lock();
    // A copy of every menu ever opened, in opening order.
    return m_pState->m_menuHistory;
}

std::optional<SimDialogView> CSimDesktop::OpenDialog()
{
    auto lock = m_pState->m_scheduler.Lock();
    State::Modal* modal = m_pState->FrontOf(ESimModalKind::Dialog);
    if (modal == nullptr)
    {
        return std::nullopt;
    }
    SimDialogView view = m_pState->m_dialogHistory[modal->record];
    // The rectangle is read live from the window, so a SetWindowPos made after opening shows.
    view.rect = m_pState->m_windows.at(modal->dialog).rect;
    return view;
}

std::vector<SimDialogView> CSimDesktop::Dialogs()
{
    auto lock = m_pState->m_scheduler.Lock();
    return m_pState->m_dialogHistory;
}

std::optional<SimMessageBoxView> CSimDesktop::OpenMessageBox()
{
    auto lock = m_pState->m_scheduler.Lock();
    State::Modal* modal = m_pState->FrontOf(ESimModalKind::MessageBox);
    return modal == nullptr ? std::nullopt : std::optional(m_pState->m_messageBoxHistory[modal->record]);
}

std::vector<SimMessageBoxView> CSimDesktop::MessageBoxes()
{
    auto lock = m_pState->m_scheduler.Lock();
    return m_pState->m_messageBoxHistory;
}

std::vector<SimLostMessage> CSimDesktop::LostThreadMessages()
{
    auto lock = m_pState->m_scheduler.Lock();
    return m_pState->m_lost;
}

std::optional<ESimModalKind> CSimDesktop::FrontModal()
{
    auto lock = m_pState->m_scheduler.Lock();
    State::Modal* front = m_pState->Front();
    return front == nullptr ? std::nullopt : std::optional<ESimModalKind>(front->kind);
}

std::vector<Hwnd> CSimDesktop::Windows(uint32_t processId)
{
    auto lock = m_pState->m_scheduler.Lock();
    std::vector<Hwnd> windows;
    // Live windows of the process in handle order, which is creation order.
    for (const auto& [handle, window] : m_pState->m_windows)
    {
        if (window.pid == processId && !window.destroyed)
        {
            windows.push_back(AsHandle<Hwnd>(handle));
        }
    }
    return windows;
}

bool CSimDesktop::ChooseMenuItem(uint32_t id, std::string* why)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Modal* front = s.Front();
    // Checked against the view taken when the menu opened, so an EnableMenuItem made later does
    // not change what may be chosen.
    if (front != nullptr && front->kind == ESimModalKind::Menu)
    {
        const SimMenuItemView* item = s.m_menuHistory[front->record].Find(id);
        if (item == nullptr || item->grayed)
        {
            if (why != nullptr)
            {
                *why = item == nullptr ? "the menu has no item " + std::to_string(id) : "the item is greyed";
            }
            return false;
        }
    }
    // Give checks the front element again and writes the why text when no menu is in front.
    if (!s.Give(ESimModalKind::Menu, {State::Input::EKind::Choose, static_cast<int32_t>(id)}, why))
    {
        return false;
    }
    s.m_scheduler.Changed(lock);
    return true;
}

bool CSimDesktop::DismissMenu(std::string* why)
{
    auto lock = m_pState->m_scheduler.Lock();
    if (!m_pState->Give(ESimModalKind::Menu, {State::Input::EKind::Dismiss, 0}, why))
    {
        return false;
    }
    m_pState->m_scheduler.Changed(lock);
    return true;
}

bool CSimDesktop::PressEscape(std::string* why)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Modal* front = s.Front();
    if (front == nullptr)
    {
        if (why != nullptr)
        {
            *why = "nothing is open to take the key";
        }
        return false;
    }
    // Escape on a dialog is queued as it is and becomes Cancel in the dialog loop; on a menu it
    // dismisses; on a message box it presses the button MessageBoxEscape picks.
    State::Input input{State::Input::EKind::Escape, 0};
    if (front->kind == ESimModalKind::MessageBox)
    {
        input = {State::Input::EKind::Button, MessageBoxEscape(front->type)};
        if (input.value == 0)
        {
            if (why != nullptr)
            {
                *why = "the message box has neither Cancel nor only OK";
            }
            return false;
        }
    }
    else if (front->kind == ESimModalKind::Menu)
    {
        input = {State::Input::EKind::Dismiss, 0};
    }
    front->inputs.push_back(input);
    s.m_scheduler.Changed(lock);
    return true;
}

bool CSimDesktop::CloseDialog(std::string* why)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Modal* front = s.Front();
    // A dialog without kWsSysMenu has no close button, so closing it is refused before Give.
    if (front != nullptr && front->kind == ESimModalKind::Dialog &&
        (s.m_windows.at(front->dialog).style & kWsSysMenu) == 0)
    {
        if (why != nullptr)
        {
            *why = "the dialog box has no close button";
        }
        return false;
    }
    if (!s.Give(ESimModalKind::Dialog, {State::Input::EKind::Close, 0}, why))
    {
        return false;
    }
    s.m_scheduler.Changed(lock);
    return true;
}

bool CSimDesktop::PressButton(int32_t button, std::string* why)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    State::Modal* front = s.Front();
    if (front != nullptr && front->kind == ESimModalKind::MessageBox)
    {
        // Only buttons that the box's type offers are accepted.
        std::vector<int32_t> buttons = MessageBoxButtons(front->type);
        if (std::find(buttons.begin(), buttons.end(), button) == buttons.end())
        {
            if (why != nullptr)
            {
                *why = "the message box has no button " + std::to_string(button);
            }
            return false;
        }
    }
    if (!s.Give(ESimModalKind::MessageBox, {State::Input::EKind::Button, button}, why))
    {
        return false;
    }
    s.m_scheduler.Changed(lock);
    return true;
}

bool CSimDesktop::WaitForInputIdle(uint32_t processId, int64_t timeoutMs)
{
    State& s = *m_pState;
    auto lock = s.m_scheduler.Lock();
    // The process is idle when each live thread with a queue is blocked waiting with nothing
    // queued, at least one of them has really blocked, and no modal element of the process holds
    // queued or finished input. An ended process counts as idle at once.
    auto idle = [&]
    {
        if (s.m_processEnded.count(processId) != 0)
        {
            return true;
        }
        bool waited = false;
        for (const auto& [tid, queue] : s.m_queues)
        {
            if (queue.pid != processId || queue.ended || s.m_scheduler.IsThreadEnded(tid))
            {
                continue;
            }
            if (!queue.waitingForInput || s.HasInput(queue, tid))
            {
                return false;
            }
            waited = waited || queue.everWaited;
        }
        for (const State::Modal* modal : s.m_modals)
        {
            if (modal->pid == processId && (!modal->inputs.empty() || modal->done))
            {
                return false;
            }
        }
        // With no live thread that has a queue, waited stays false, so the wait runs to its
        // deadline.
        return waited;
    };
    // The result comes from BlockUntil, with a deadline timeoutMs after now.
    return s.m_scheduler.BlockUntil(lock, idle, s.m_scheduler.NowMs() + timeoutMs,
                                    "process " + std::to_string(processId) + " to wait for input");
}

} // namespace kdx::sim
