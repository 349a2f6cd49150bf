/*
 * Runs the server's start and stop sequences as arrays of IRpc calls, reporting each step and its
 * 1-based number to an optional observer. The start sequence stops calling after the first failure
 * but still reports every remaining step. The stop sequence attempts every step, except the wait
 * when stop-listening failed. The binding vector filled at start is used to register and later
 * unregister the endpoint, and it is freed last.
 */
#include "protocol/RpcServer.h"

namespace kdx::protocol
{

namespace
{
constexpr uint32_t kMaxCallsHint = 3;
constexpr uint32_t kMinimumCallThreads = 3;
} // namespace

bool StartServer(IRpc& rpc, const RpcServerInterface& serverInterface, RpcBindingVector* bindingVector,
                 RpcStatus* status, const StepObserver<EServerStep>& observer)
{
    const RpcInterface& rpcInterface = *serverInterface.pInterface;
    // The order matters: InqBindings fills *bindingVector before EpRegister dereferences it.
    const std::function<RpcStatus()> steps[] = {
        [&]() { return rpc.RpcServerUseProtseqW(kRpcProtseqLocal, kMaxCallsHint); },
        [&]() { return rpc.RpcServerRegisterIf(serverInterface); },
        [&]() { return rpc.RpcServerInqBindings(bindingVector); },
        [&]() { return rpc.RpcEpRegisterW(rpcInterface, *bindingVector); },
        [&]() { return rpc.RpcServerRegisterAuthInfoW(kRpcCAuthnWinNT); },
        [&]() { return rpc.RpcServerListen(kMinimumCallThreads, kRpcCListenMaxCallsDefault, true); },
    };
    // Starts at 1 and advances once per array entry, so the array order must match EServerStep.
    uint32_t step = static_cast<uint32_t>(EServerStep::UseProtseq);
    for (const auto& run : steps)
    {
        // After a failure the later steps are skipped but still reported with the failing status:
        // if RegisterIf returns 5, InqBindings through Listen are each reported with 5.
        if (*status == kRpcSOk)
        {
            *status = run();
        }
        if (observer)
        {
            observer(static_cast<EServerStep>(step), *status);
        }
        ++step;
    }
    return *status == kRpcSOk;
}

bool StopServer(IRpc& rpc, const RpcInterface& rpcInterface, RpcBindingVector* bindingVector,
                RpcStatus* status, const StepObserver<EShutdownStep>& observer)
{
    const std::function<RpcStatus()> steps[] = {
        [&]() { return rpc.RpcMgmtStopServerListening(); },
        [&]() { return rpc.RpcMgmtWaitServerListen(); },
        [&]() { return rpc.RpcEpUnregister(rpcInterface, *bindingVector); },
        [&]() { return rpc.RpcBindingVectorFree(bindingVector); },
    };
    uint32_t step = static_cast<uint32_t>(EShutdownStep::StopListening);
    // Starts true, so the wait runs only when StopListening returned 0.
    bool listening = true;
    for (const auto& run : steps)
    {
        // Waiting for a server that did not stop listening would wait for ever: the wait follows a stop only.
        if (step == static_cast<uint32_t>(EShutdownStep::WaitListen) && listening)
        {
            // A skipped wait is not reported to the observer.
            ++step;
            continue;
        }
        *status = run();
        if (step == static_cast<uint32_t>(EShutdownStep::StopListening))
        {
            listening = *status != kRpcSOk;
        }
        if (observer)
        {
            observer(static_cast<EShutdownStep>(step), *status);
        }
        ++step;
    }
    return *status == kRpcSOk;
}

} // namespace kdx::protocol
