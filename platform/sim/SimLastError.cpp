/*
 * Keeps one last-error value per host thread, starting at kErrorSuccess. The kdx-wide
 * GetThreadLastError and SetThreadLastError read and write that same slot as the simulated kernel.
 */
#include "platform/sim/SimLastError.h"

#include "platform/LastError.h"

namespace kdx::sim
{

namespace
{
thread_local Win32Error t_lastError = kErrorSuccess;
}

Win32Error GetSimLastError()
{
    return t_lastError;
}

void SetSimLastError(Win32Error error)
{
    t_lastError = error;
}

} // namespace kdx::sim

namespace kdx
{

Win32Error GetThreadLastError()
{
    return sim::GetSimLastError();
}

void SetThreadLastError(Win32Error error)
{
    sim::SetSimLastError(error);
}

} // namespace kdx
