// A window's message map: the handlers a message is offered to, in order.
#pragma once

#include "platform/Desktop.h"

class CMessageMap
{
  public:
    virtual ~CMessageMap() = default;
    // Answers true, with the handler's result, when a handler took the message; false lets the window's
    // default handling have it.
    virtual bool ProcessWindowMessage(kdx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                      intptr_t& result) = 0;
};
