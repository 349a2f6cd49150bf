// The calling thread's last error, for owners that must keep it while they close what they own: a caller
// reads the error of the call that failed, not the result of the cleanup that followed. Each platform defines
// the two functions (the system's own value on Windows, the simulated thread's value on the simulated
// notebook).
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

Win32Error GetThreadLastError();
void SetThreadLastError(Win32Error error);

// Puts the thread's last error back, as it was at construction, when the scope ends.
class CKeepLastError
{
  public:
    CKeepLastError() : m_error(GetThreadLastError()) {}
    ~CKeepLastError() { SetThreadLastError(m_error); }
    CKeepLastError(const CKeepLastError&) = delete;
    CKeepLastError& operator=(const CKeepLastError&) = delete;

  private:
    Win32Error m_error;
};

} // namespace kdx
