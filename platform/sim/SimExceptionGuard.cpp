/*
 * Runs a routine and answers true if it returns. A simulated fault or any other exception is
 * caught, its code (or kCppExceptionCode) is written, and the answer is false.
 */
#include "platform/sim/SimExceptionGuard.h"

#include "platform/sim/SimStructuredException.h"

namespace kdx::sim
{

bool CSimExceptionGuard::Run(GuardedRoutine routine, void* context, uint32_t* exceptionCode)
{
    try
    {
        routine(context);
        return true;
    }
    catch (const CSimStructuredException& fault)
    {
        *exceptionCode = fault.code;
    }
    catch (...)
    {
        *exceptionCode = kCppExceptionCode;
    }
    return false;
}

} // namespace kdx::sim
