/*
 * Implements the message loop: Run peeks without removing to decide when to call the idle
 * handlers, then blocks in GetMessageW and offers each message it takes to the filters before
 * translating and dispatching it. Idle work starts again after any message other than a mouse
 * move, paint or system timer. Filters and idle handlers are held as non-owning pointer lists,
 * each pointer at most once.
 */
#include "tray/ui/MessageLoop.h"

#include <algorithm>

using namespace kdx;

namespace
{

template <class T> bool Add(std::vector<T*>& list, T* item)
{
    // A null pointer or one already listed is refused, and the answer is false.
    if (item == nullptr || std::find(list.begin(), list.end(), item) != list.end())
    {
        return false;
    }
    list.push_back(item);
    return true;
}

template <class T> bool Remove(std::vector<T*>& list, T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
    {
        return false;
    }
    list.erase(it);
    return true;
}

constexpr uint32_t kWmNcMouseMove = 0x00A0;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmSysTimer = 0x0118;

} // namespace

bool CMessageLoop::AddMessageFilter(CMessageFilter* filter)
{
    return Add(m_filters, filter);
}

bool CMessageLoop::RemoveMessageFilter(CMessageFilter* filter)
{
    return Remove(m_filters, filter);
}

bool CMessageLoop::AddIdleHandler(CIdleHandler* handler)
{
    return Add(m_idleHandlers, handler);
}

bool CMessageLoop::RemoveIdleHandler(CIdleHandler* handler)
{
    return Remove(m_idleHandlers, handler);
}

int CMessageLoop::Run()
{
    bool doIdle = true;
    Msg msg;
    for (;;)
    {
        // Idle handlers run only while the queue is empty and the last pass reported more work;
        // once all answer false, they wait until IsIdleMessage sets doIdle again.
        while (doIdle && !m_desktop.PeekMessageW(&msg, nullptr, 0, 0, kPmNoRemove))
        {
            doIdle = OnIdle();
        }
        int32_t got = m_desktop.GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1)
        {
            // A result of -1 is an error from GetMessageW: the message is skipped and the loop
            // continues.
            continue;
        }
        if (got == 0)
        {
            break;
        }
        if (!PreTranslateMessage(&msg))
        {
            m_desktop.TranslateMessage(&msg);
            m_desktop.DispatchMessageW(&msg);
        }
        if (IsIdleMessage(msg))
        {
            doIdle = true;
        }
    }
    // After WM_QUIT, msg.wParam holds the code given to PostQuitMessage, for example 1 from a
    // frame's default WM_DESTROY.
    return static_cast<int>(static_cast<intptr_t>(msg.wParam));
}

bool CMessageLoop::PreTranslateMessage(Msg* msg)
{
    // A filter may remove itself while it runs: walk a copy, the last added first.
    std::vector<CMessageFilter*> filters = m_filters;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it)
    {
        if ((*it)->PreTranslateMessage(msg))
        {
            return true;
        }
    }
    return false;
}

bool CMessageLoop::OnIdle()
{
    bool more = false;
    // The handlers are walked in a copy, so a handler may remove itself while it runs.
    std::vector<CIdleHandler*> handlers = m_idleHandlers;
    for (CIdleHandler* handler : handlers)
    {
        // The call comes before the ||, so every handler runs on each pass even after another has
        // reported more work.
        more = handler->OnIdle() || more;
    }
    return more;
}

bool CMessageLoop::IsIdleMessage(const Msg& msg)
{
    switch (msg.message)
    {
        case kWmMouseMove:
        case kWmNcMouseMove:
        case kWmPaint:
        case kWmSysTimer:
            return false;
        default:
            return true;
    }
}
