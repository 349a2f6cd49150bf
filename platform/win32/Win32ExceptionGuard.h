// IExceptionGuard for the Windows builds.
#pragma once

#include "platform/ExceptionGuard.h"

namespace kdx::win32
{

class CWin32ExceptionGuard final : public IExceptionGuard
{
  public:
    bool Run(GuardedRoutine routine, void* context, uint32_t* exceptionCode) override;
};

} // namespace kdx::win32
