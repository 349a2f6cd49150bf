// The serving end's start and stop steps, shared by both programs: each serves one interface. What a step's
// failure means to the program (the service reports each step's text; the tray application reports nothing)
// is the program's: it watches the steps through an observer.
#pragma once

#include "platform/Rpc.h"

#include <functional>

namespace kdx::protocol
{

// The start steps, in order.
enum class EServerStep : uint32_t
{
    UseProtseq = 1,   // the local protocol sequence with a dynamic endpoint; maximum-calls hint 3
    RegisterIf,       // the interface, default entry points, no security callback
    InqBindings,      // the process's binding vector, kept until the server stops
    EpRegister,       // the endpoint published in the endpoint mapper under the interface's identity
    RegisterAuthInfo, // Windows authentication
    Listen,           // at least 3 call threads, at most 1234 calls at once; returns at once
};

// The stop steps, in order.
enum class EShutdownStep : uint32_t
{
    StopListening = 1,
    WaitListen,
    EpUnregister,
    BindingVectorFree,
};

// Called after each step with *status as it stands then.
template <class Step> using StepObserver = std::function<void(Step step, RpcStatus status)>;

// Runs each start step only while *status is 0, storing each step's status there and the binding vector in
// *bindingVector; the observer sees every step, also those that did not run. Answers true when the server
// listens.
bool StartServer(IRpc& rpc, const RpcServerInterface& serverInterface, RpcBindingVector* bindingVector,
                 RpcStatus* status, const StepObserver<EServerStep>& observer);

// Attempts every stop step whatever the earlier ones returned, storing each step's status in *status; the
// last one frees *bindingVector and sets it to null. Answers true when the last step returned 0.
bool StopServer(IRpc& rpc, const RpcInterface& rpcInterface, RpcBindingVector* bindingVector,
                RpcStatus* status, const StepObserver<EShutdownStep>& observer);

} // namespace kdx::protocol
