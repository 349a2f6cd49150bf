// The calling thread's last error in the simulated notebook. Every simulated call that fails with a BOOL or a
// handle sets it here; CSimKernel::GetLastError reads it.
#pragma once

#include "platform/WinTypes.h"

namespace kdx::sim
{

Win32Error GetSimLastError();
void SetSimLastError(Win32Error error);

} // namespace kdx::sim
