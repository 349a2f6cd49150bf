// The user-interface thread's message loop, with the message filters that see every message before it is
// translated and dispatched, and the idle handlers that run while the queue is empty.
#pragma once

#include "platform/Desktop.h"

#include <vector>

class CMessageFilter
{
  public:
    virtual ~CMessageFilter() = default;
    // Answers true when the message has been dealt with and must not be translated or dispatched.
    virtual bool PreTranslateMessage(kdx::Msg* msg) = 0;
};

class CIdleHandler
{
  public:
    virtual ~CIdleHandler() = default;
    // Answers true while the handler has more idle work.
    virtual bool OnIdle() = 0;
};

class CMessageLoop
{
  public:
    explicit CMessageLoop(kdx::IDesktop& desktop) : m_desktop(desktop) {}
    CMessageLoop(const CMessageLoop&) = delete;
    CMessageLoop& operator=(const CMessageLoop&) = delete;

    bool AddMessageFilter(CMessageFilter* filter);
    bool RemoveMessageFilter(CMessageFilter* filter);
    bool AddIdleHandler(CIdleHandler* handler);
    bool RemoveIdleHandler(CIdleHandler* handler);

    // Runs until WM_QUIT; answers its exit code. While the queue is empty the idle handlers run until none
    // has more to do (again after the next message that is not a mouse move, paint or system timer).
    // A message the platform reports as an error is skipped. The filters see every message taken from the
    // queue, the last added first.
    int Run();

  private:
    bool PreTranslateMessage(kdx::Msg* msg);
    bool OnIdle();
    static bool IsIdleMessage(const kdx::Msg& msg);

    kdx::IDesktop& m_desktop;
    std::vector<CMessageFilter*> m_filters;
    std::vector<CIdleHandler*> m_idleHandlers;
};
