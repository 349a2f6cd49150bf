// The exception guard of the simulated notebook: C++ exceptions, and the simulated processor faults that the
// fault injector raises, end the guarded routine and are reported by their code.
#pragma once

#include "platform/ExceptionGuard.h"

namespace kdx::sim
{

class CSimExceptionGuard final : public IExceptionGuard
{
  public:
    bool Run(GuardedRoutine routine, void* context, uint32_t* exceptionCode) override;
};

} // namespace kdx::sim
