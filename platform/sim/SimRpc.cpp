/*
 * Simulates local RPC between simulated processes, with all shared state guarded by the
 * scheduler's lock. Each process gets a Server record on first use, holding its endpoint, its
 * registered interfaces and a queue of pending calls. The endpoint mapper maps an interface's UUID
 * and major version to an endpoint. Call resolves a binding to a server, copies the in-values into
 * a PendingCall, queues it and blocks; a call thread in ServeCalls dispatches it and marks it
 * done, and Call then copies the out-values back. Binding, vector and call handles all come from
 * m_nextHandle and are passed out as opaque pointers.
 */
#include "platform/sim/SimRpc.h"

#include "platform/ExceptionGuard.h"
#include "platform/Text.h"
#include "platform/sim/SimStructuredException.h"
#include "platform/sim/Utf16.h"

#include <algorithm>
#include <cwchar>
#include <deque>
#include <string_view>
#include <vector>

namespace kdx::sim
{

namespace
{

constexpr std::wstring_view kLocalPrefix = L"ncalrpc:";

// The Guid's raw bytes become the map key, so two UUIDs match exactly when every byte matches;
// both the interface map and the endpoint mapper use it.
std::string UuidKey(const Guid& uuid)
{
    return std::string(reinterpret_cast<const char*>(&uuid), sizeof(uuid));
}

// The endpoint of a string binding "ncalrpc:[address][[endpoint]]"; nothing when it names none; false when
// the text is not a local string binding.
bool ParseStringBinding(std::wstring_view text, std::optional<std::wstring>* endpoint, RpcStatus* status)
{
    // Examples: "ncalrpc:[LRPC-x]" yields endpoint "LRPC-x"; "ncalrpc:" and "ncalrpc:[]" succeed
    // with no endpoint (a partial binding); "ncalrpc:[x]y" fails because text follows the ']'. Any
    // address before '[' is ignored.
    size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos)
    {
        *status = kRpcSInvalidStringBinding;
        return false;
    }
    // The protocol sequence is compared case-insensitively with kRpcProtseqLocal, so any other
    // sequence is refused.
    if (!EqualsIgnoreCase(text.substr(0, colon), std::wstring_view(kRpcProtseqLocal)))
    {
        *status = kRpcSProtseqNotSupported;
        return false;
    }
    std::wstring_view rest = text.substr(colon + 1);
    size_t open = rest.find(L'[');
    if (open == std::wstring_view::npos)
    {
        return true;
    }
    size_t close = rest.find(L']', open);
    if (close == std::wstring_view::npos || close + 1 != rest.size())
    {
        *status = kRpcSInvalidStringBinding;
        return false;
    }
    std::wstring_view name = rest.substr(open + 1, close - open - 1);
    if (!name.empty())
    {
        *endpoint = std::wstring(name);
    }
    return true;
}

} // namespace

// The state of one call, shared by the client blocked in Call and the call thread that serves it.
// The thread writes done, fault and result under the lock, and the client reads them after it
// wakes. longs is indexed by parameter position; strings holds one buffer per OutString parameter,
// in parameter order.
struct CSimRpc::PendingCall
{
    uintptr_t id = 0;
    RpcServerInterface target{};
    uint32_t opnum = 0;
    SimIdentity client;
    uint32_t impersonationLevel = kRpcCImpLevelImpersonate;
    // The server's own storage for the arguments, and the frame over it.
    int32_t longs[kRpcMaxParameters] = {};
    std::vector<std::unique_ptr<wchar_t[]>> strings;
    RpcCallFrame frame;
    bool done = false;
    std::optional<RpcStatus> fault;
    RpcStatus result = kRpcSOk;
};

// Held by shared_ptr so call threads and waiting clients keep it after OnProcessEnded removes it
// from m_servers; they then see gone set. Call compares queue length with idle to decide whether
// another call thread is needed.
struct CSimRpc::Server
{
    std::optional<std::wstring> endpoint;
    std::map<std::string, RpcServerInterface> interfaces; // by UUID
    bool listening = false;
    bool stopping = false;
    bool gone = false;
    uint32_t maxCalls = 0;
    uint32_t threads = 0; // call threads alive
    uint32_t idle = 0;    // call threads waiting for a call
    std::deque<std::shared_ptr<PendingCall>> queue;
};

CSimRpc::CSimRpc(CSimScheduler& scheduler, CSimSecurity& security)
    : m_scheduler(scheduler), m_security(security)
{
}

CSimRpc::~CSimRpc() = default;

// Creates the process's server on first use. The caller must hold the scheduler lock.
CSimRpc::Server& CSimRpc::OwnServer()
{
    auto& server = m_servers[m_scheduler.CurrentProcessId()];
    if (!server)
    {
        server = std::make_shared<Server>();
    }
    return *server;
}

// The endpoint is named once per process from m_nextEndpoint; a second call keeps the first name.
// The call limit is taken from RpcServerListen instead.
RpcStatus CSimRpc::RpcServerUseProtseqW(const wchar_t* protseq, uint32_t /*maxCalls*/)
{
    if (!EqualsIgnoreCase(protseq, kRpcProtseqLocal))
    {
        return kRpcSProtseqNotSupported;
    }
    auto lock = m_scheduler.Lock();
    Server& server = OwnServer();
    if (!server.endpoint)
    {
        server.endpoint = FormatString(L"LRPC-%08x", m_nextEndpoint++);
    }
    return kRpcSOk;
}

// Keyed by UUID only: registering the same UUID again replaces the entry, whatever its version.
// pInterface must be non-null.
RpcStatus CSimRpc::RpcServerRegisterIf(const RpcServerInterface& serverInterface)
{
    auto lock = m_scheduler.Lock();
    OwnServer().interfaces[UuidKey(serverInterface.pInterface->uuid)] = serverInterface;
    return kRpcSOk;
}

// The vector is only a handle that records which process's server it names. Without a prior
// RpcServerUseProtseqW there is no endpoint to hand out.
RpcStatus CSimRpc::RpcServerInqBindings(RpcBindingVector* bindingVector)
{
    auto lock = m_scheduler.Lock();
    if (!OwnServer().endpoint)
    {
        return kRpcSNoBindings;
    }
    uintptr_t handle = m_nextHandle++;
    m_vectors[handle] = m_scheduler.CurrentProcessId();
    *bindingVector = reinterpret_cast<RpcBindingVector>(handle);
    return kRpcSOk;
}

// Any server registering the same UUID and major version overwrites the entry. The stored minor
// version is checked later by clients with partial bindings. The endpoint is known to exist
// because vectors are only issued once one does.
RpcStatus CSimRpc::RpcEpRegisterW(const RpcInterface& rpcInterface, RpcBindingVector bindingVector)
{
    auto lock = m_scheduler.Lock();
    auto vector = m_vectors.find(reinterpret_cast<uintptr_t>(bindingVector));
    if (vector == m_vectors.end())
    {
        return kRpcSInvalidBinding;
    }
    const Server& server = *m_servers.at(vector->second);
    m_endpointMapper[{UuidKey(rpcInterface.uuid), rpcInterface.majorVersion}] =
        MapperEntry{rpcInterface.minorVersion, *server.endpoint};
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcServerRegisterAuthInfoW(uint32_t authnService)
{
    // Local calls carry the caller's identity whichever service a server registers; only the name is checked.
    return authnService == kRpcCAuthnWinNT ? kRpcSOk : kRpcSUnknownAuthnService;
}

// The caller must hold the lock. threads is counted before the spawn, so RpcServerListen's loop
// and Call's busy check see the new thread at once. The copied shared_ptr keeps the server alive
// for the thread.
void CSimRpc::StartCallThread(const std::unique_lock<std::mutex>& lock, uint32_t pid, Server& server)
{
    ++server.threads;
    std::shared_ptr<Server> shared = m_servers.at(pid);
    m_scheduler.Spawn(lock, pid, "RPC call thread", [this, pid, shared]() { ServeCalls(pid, shared); });
}

RpcStatus CSimRpc::RpcServerListen(uint32_t minimumCallThreads, uint32_t maxCalls, bool dontWait)
{
    auto lock = m_scheduler.Lock();
    uint32_t pid = m_scheduler.CurrentProcessId();
    Server& server = OwnServer();
    if (!server.endpoint)
    {
        return kRpcSNoBindings;
    }
    if (server.listening)
    {
        return kRpcSAlreadyListening;
    }
    server.listening = true;
    server.stopping = false;
    server.maxCalls = maxCalls;
    // Starts call threads until at least minimumCallThreads are alive. Threads left from an
    // earlier listen count toward that number.
    while (server.threads < minimumCallThreads)
    {
        StartCallThread(lock, pid, server);
    }
    if (!dontWait)
    {
        // Unless dontWait is set, this blocks until RpcMgmtStopServerListening clears listening.
        m_scheduler.BlockUntil(
            lock, [&server]() { return !server.listening; }, std::nullopt, "the end of listening");
    }
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcMgmtStopServerListening()
{
    auto lock = m_scheduler.Lock();
    Server& server = OwnServer();
    if (!server.listening)
    {
        return kRpcSNotListening;
    }
    server.listening = false;
    // Setting stopping lets idle call threads leave ServeCalls, and Changed wakes every waiter,
    // including a blocked RpcServerListen.
    server.stopping = true;
    m_scheduler.Changed(lock);
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcMgmtWaitServerListen()
{
    auto lock = m_scheduler.Lock();
    Server& server = OwnServer();
    // Succeeds while listening or while a stop is still draining. Clearing stopping afterwards
    // makes a second wait return kRpcSNotListening.
    if (!server.listening && !server.stopping)
    {
        return kRpcSNotListening;
    }
    // Calls in progress end first; the call threads go with them.
    m_scheduler.BlockUntil(
        lock, [&server]() { return server.stopping && server.threads == 0; }, std::nullopt,
        "the last call of the server to end");
    server.stopping = false;
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcEpUnregister(const RpcInterface& rpcInterface, RpcBindingVector bindingVector)
{
    auto lock = m_scheduler.Lock();
    auto vector = m_vectors.find(reinterpret_cast<uintptr_t>(bindingVector));
    if (vector == m_vectors.end())
    {
        return kRpcSInvalidBinding;
    }
    auto entry = m_endpointMapper.find({UuidKey(rpcInterface.uuid), rpcInterface.majorVersion});
    // Only the server whose endpoint the entry names can remove it.
    if (entry == m_endpointMapper.end() || entry->second.endpoint != *m_servers.at(vector->second)->endpoint)
    {
        return kEptSNotRegistered;
    }
    m_endpointMapper.erase(entry);
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcBindingVectorFree(RpcBindingVector* bindingVector)
{
    auto lock = m_scheduler.Lock();
    if (m_vectors.erase(reinterpret_cast<uintptr_t>(*bindingVector)) == 0)
    {
        return kRpcSInvalidBinding;
    }
    *bindingVector = nullptr;
    return kRpcSOk;
}

// Produces only "protseq:", e.g. L"ncalrpc" gives L"ncalrpc:". A binding made from it has no
// endpoint and is resolved through the endpoint mapper. The buffer stays owned by m_strings until
// RpcStringFreeW.
RpcStatus CSimRpc::RpcStringBindingComposeW(const wchar_t* protseq, wchar_t** stringBinding)
{
    std::wstring text = std::wstring(protseq != nullptr ? protseq : L"") + L":";
    auto buffer = std::make_unique<wchar_t[]>(text.size() + 1);
    std::wmemcpy(buffer.get(), text.c_str(), text.size() + 1);
    auto lock = m_scheduler.Lock();
    *stringBinding = buffer.get();
    m_strings[buffer.get()] = std::move(buffer);
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcBindingFromStringBindingW(const wchar_t* stringBinding, RpcBindingHandle* binding)
{
    std::optional<std::wstring> endpoint;
    RpcStatus status = kRpcSOk;
    if (stringBinding == nullptr || !ParseStringBinding(stringBinding, &endpoint, &status))
    {
        return stringBinding == nullptr ? kRpcSInvalidStringBinding : status;
    }
    auto lock = m_scheduler.Lock();
    uintptr_t handle = m_nextHandle++;
    // The binding records the client's process and the endpoint, if the string named one.
    m_bindings[handle] = Binding{m_scheduler.CurrentProcessId(), std::move(endpoint)};
    *binding = reinterpret_cast<RpcBindingHandle>(handle);
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcBindingSetAuthInfoW(RpcBindingHandle binding, uint32_t authnLevel,
                                          uint32_t authnService, uint32_t authzService)
{
    RpcSecurityQos qos;
    // The plain form always asks for impersonate-level impersonation.
    qos.ImpersonationType = kRpcCImpLevelImpersonate;
    return RpcBindingSetAuthInfoExW(binding, authnLevel, authnService, authzService, qos);
}

RpcStatus CSimRpc::RpcBindingSetAuthInfoExW(RpcBindingHandle binding, uint32_t authnLevel,
                                            uint32_t authnService, uint32_t /*authzService*/,
                                            const RpcSecurityQos& qos)
{
    if (authnService != kRpcCAuthnWinNT && authnService != kRpcCAuthnNone)
    {
        return kRpcSUnknownAuthnService;
    }
    auto lock = m_scheduler.Lock();
    auto it = m_bindings.find(reinterpret_cast<uintptr_t>(binding));
    if (it == m_bindings.end())
    {
        return kRpcSInvalidBinding;
    }
    it->second.authnLevel = authnLevel;
    it->second.authnService = authnService;
    // A default impersonation level is stored as impersonate. authnLevel is stored but nothing
    // here checks it, and authzService is ignored.
    it->second.impersonationLevel =
        qos.ImpersonationType == kRpcCImpLevelDefault ? kRpcCImpLevelImpersonate : qos.ImpersonationType;
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcBindingFree(RpcBindingHandle* binding)
{
    auto lock = m_scheduler.Lock();
    if (m_bindings.erase(reinterpret_cast<uintptr_t>(*binding)) == 0)
    {
        return kRpcSInvalidBinding;
    }
    *binding = nullptr;
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcStringFreeW(wchar_t** string)
{
    auto lock = m_scheduler.Lock();
    // A null string counts as nothing to free. A pointer that was not handed out by
    // RpcStringBindingComposeW gives kRpcSInvalidArg.
    if (*string != nullptr && m_strings.erase(*string) == 0)
    {
        return kRpcSInvalidArg;
    }
    *string = nullptr;
    return kRpcSOk;
}

// Completes the record, then calls the observer with the lock released and throws the status as a
// structured exception. The lock is left unlocked, so the caller's unique_lock does nothing on
// unwinding. The observer is copied under the lock, so a concurrent SetCallObserver cannot swap it
// mid-call.
void CSimRpc::Raise(std::unique_lock<std::mutex>& lock, SimRpcCall& record, RpcStatus status)
{
    record.status = status;
    record.raised = true;
    record.endMs = m_scheduler.NowMs();
    std::function<void(const SimRpcCall&)> observer = m_observer;
    lock.unlock();
    if (observer)
    {
        observer(record);
    }
    throw CSimStructuredException{status};
}

RpcStatus CSimRpc::Call(RpcBindingHandle binding, const RpcInterface& rpcInterface, uint32_t opnum,
                        const RpcCallFrame& frame)
{
    auto lock = m_scheduler.Lock();
    SimRpcCall record;
    record.startMs = m_scheduler.NowMs();
    record.clientPid = m_scheduler.CurrentProcessId();
    record.interfaceName = rpcInterface.name;
    // An out-of-range opnum is only named "?" here; it is refused after the binding, server and
    // interface checks.
    record.procedure = opnum < rpcInterface.procedureCount ? rpcInterface.procedures[opnum].name : L"?";
    // The lock is released while the security object is consulted, as in RpcImpersonateClient and
    // RpcRevertToSelf.
    lock.unlock();
    record.client = m_security.ProcessIdentity(record.clientPid);
    lock.lock();

    auto bindingIt = m_bindings.find(reinterpret_cast<uintptr_t>(binding));
    if (bindingIt == m_bindings.end())
    {
        Raise(lock, record, kRpcSInvalidBinding);
    }
    Binding& client = bindingIt->second;
    record.impersonationLevel = client.impersonationLevel;
    if (!client.endpoint)
    {
        // A partially bound handle: the endpoint mapper names the endpoint by the interface's identity.
        auto entry = m_endpointMapper.find({UuidKey(rpcInterface.uuid), rpcInterface.majorVersion});
        // The registered minor version must be at least the client's: with 1.2 registered, a 1.1
        // client is served and a 1.3 client gets kEptSNotRegistered.
        if (entry == m_endpointMapper.end() || entry->second.minorVersion < rpcInterface.minorVersion)
        {
            Raise(lock, record, kEptSNotRegistered);
        }
        // The resolved endpoint is cached in the binding, so later calls skip the mapper even if
        // its entry changes.
        client.endpoint = entry->second.endpoint;
    }
    std::shared_ptr<Server> server;
    // If several servers share the endpoint, the last one in pid order wins.
    for (const auto& [pid, candidate] : m_servers)
    {
        if (candidate->endpoint == client.endpoint)
        {
            server = candidate;
            record.serverPid = pid;
        }
    }
    if (!server || server->gone || !server->listening)
    {
        Raise(lock, record, kRpcSServerUnavailable);
    }
    auto target = server->interfaces.find(UuidKey(rpcInterface.uuid));
    if (target == server->interfaces.end())
    {
        Raise(lock, record, kRpcSUnknownIf);
    }
    if (opnum >= rpcInterface.procedureCount)
    {
        Raise(lock, record, kRpcSProcnumOutOfRange);
    }
    const RpcProcedure& procedure = rpcInterface.procedures[opnum];

    // The connection of this call: the caller's in-values copied into the server's own storage.
    auto call = std::make_shared<PendingCall>();
    call->id = m_nextHandle++;
    call->target = target->second;
    call->opnum = opnum;
    call->client = record.client;
    call->impersonationLevel = client.impersonationLevel;
    for (uint32_t i = 0; i < procedure.parameterCount; ++i)
    {
        const RpcParameter& parameter = procedure.parameters[i];
        RpcArgument& argument = call->frame.arguments[i];
        switch (parameter.kind)
        {
            case ERpcParameter::InLong:
                call->longs[i] = *frame.arguments[i].pLong;
                argument.pLong = &call->longs[i];
                break;
            case ERpcParameter::OutLong:
                argument.pLong = &call->longs[i];
                break;
            case ERpcParameter::OutString:
                // make_unique value-initializes the buffer, so a server that writes nothing
                // returns an empty string.
                call->strings.push_back(std::make_unique<wchar_t[]>(parameter.capacity));
                argument.pString = call->strings.back().get();
                break;
        }
    }

    // A call thread for every call waiting: a call never queues behind another that may take long.
    if (server->queue.size() >= server->idle)
    {
        if (server->threads >= server->maxCalls)
        {
            Raise(lock, record, kRpcSServerTooBusy);
        }
        StartCallThread(lock, record.serverPid, *server);
    }
    server->queue.push_back(call);
    m_scheduler.Changed(lock);
    // Wakes when the call is done or the server's process ends. Gone without done means the server
    // never answered, so kRpcSCallFailed is raised.
    m_scheduler.BlockUntil(
        lock, [&]() { return call->done || server->gone; }, std::nullopt,
        "the reply of " + WideToUtf8(record.procedure));
    if (!call->done)
    {
        Raise(lock, record, kRpcSCallFailed);
    }
    if (call->fault)
    {
        Raise(lock, record, *call->fault);
    }

    // The out-values copied back into the caller's storage; a string travels up to its terminator.
    size_t stringIndex = 0;
    for (uint32_t i = 0; i < procedure.parameterCount; ++i)
    {
        const RpcParameter& parameter = procedure.parameters[i];
        if (parameter.kind == ERpcParameter::OutLong)
        {
            *frame.arguments[i].pLong = call->longs[i];
        }
        else if (parameter.kind == ERpcParameter::OutString)
        {
            // stringIndex follows the same OutString order in which the buffers were pushed.
            const wchar_t* text = call->strings[stringIndex++].get();
            // The server's buffer holds capacity characters: the terminator is looked for there only.
            size_t length = static_cast<size_t>(std::find(text, text + parameter.capacity, L'\0') - text);
            // With capacity 4, "abc" plus terminator gives length 3 and copies 4 characters; four
            // non-null characters give length 4 and are refused.
            if (length == parameter.capacity)
            {
                Raise(lock, record, kRpcXBadStubData); // no terminator within the buffer: the stub refuses it
            }
            std::wmemcpy(frame.arguments[i].pString, text, length + 1);
        }
    }
    record.status = call->result;
    record.endMs = m_scheduler.NowMs();
    std::function<void(const SimRpcCall&)> observer = m_observer;
    lock.unlock();
    if (observer)
    {
        observer(record);
    }
    return call->result;
}

// Each pass marks the thread idle and waits. The predicate pops the call inside the wait, so each
// call goes to exactly one thread. Queued calls are taken before a stop is honoured. The thread
// leaves only when stopping or gone is set and no call was taken.
void CSimRpc::ServeCalls(uint32_t /*pid*/, std::shared_ptr<Server> server)
{
    auto lock = m_scheduler.Lock();
    for (;;)
    {
        std::shared_ptr<PendingCall> call;
        ++server->idle;
        m_scheduler.BlockUntil(
            lock,
            [&]()
            {
                if (!server->queue.empty() && !server->gone)
                {
                    call = server->queue.front();
                    server->queue.pop_front();
                    return true;
                }
                return server->stopping || server->gone;
            },
            std::nullopt, "a call to serve");
        --server->idle;
        if (!call)
        {
            --server->threads;
            m_scheduler.Changed(lock);
            return;
        }
        uint32_t thread = m_scheduler.CurrentThreadId();
        // m_serving lets RpcImpersonateClient and RpcRevertToSelf find the thread's current call.
        // The lock is dropped during dispatch so other calls and threads can run.
        m_serving[thread] = call;
        lock.unlock();

        RpcStatus result = kRpcSOk;
        std::optional<RpcStatus> fault;
        try
        {
            // The server sees the call's id as its binding handle, which RpcImpersonateClient
            // checks against.
            result =
                call->target.dispatch(call->target.pProcedures, reinterpret_cast<RpcBindingHandle>(call->id),
                                      call->opnum, call->frame);
        }
        catch (const CSimStructuredException& exception)
        {
            fault = exception.code; // the runtime answers the caller with the fault
        }
        catch (...)
        {
            // Any other exception reaches the client as kCppExceptionCode.
            fault = kCppExceptionCode;
        }
        // The runtime ends the call's impersonation with the call.
        m_security.RevertToSelf(thread);

        lock.lock();
        m_serving.erase(thread);
        call->result = result;
        call->fault = fault;
        call->done = true;
        m_scheduler.Changed(lock);
    }
}

RpcStatus CSimRpc::RpcImpersonateClient(RpcBindingHandle binding)
{
    auto lock = m_scheduler.Lock();
    uint32_t thread = m_scheduler.CurrentThreadId();
    auto it = m_serving.find(thread);
    if (it == m_serving.end())
    {
        return kRpcSNoCallActive;
    }
    // A null binding means the current call; any other handle must be the call's id passed to
    // dispatch.
    if (binding != nullptr && reinterpret_cast<uintptr_t>(binding) != it->second->id)
    {
        return kRpcSInvalidBinding;
    }
    SimIdentity client = it->second->client;
    uint32_t level = it->second->impersonationLevel;
    lock.unlock();
    m_security.Impersonate(thread, client, level);
    return kRpcSOk;
}

RpcStatus CSimRpc::RpcRevertToSelf()
{
    auto lock = m_scheduler.Lock();
    uint32_t thread = m_scheduler.CurrentThreadId();
    if (m_serving.find(thread) == m_serving.end())
    {
        return kRpcSNoCallActive;
    }
    lock.unlock();
    m_security.RevertToSelf(thread);
    return kRpcSOk;
}

void CSimRpc::OnProcessEnded(uint32_t pid)
{
    auto lock = m_scheduler.Lock();
    auto it = m_servers.find(pid);
    if (it == m_servers.end())
    {
        return;
    }
    // Its endpoint stays in the endpoint mapper until someone registers the interface again: callers then
    // reach a server that is gone.
    it->second->gone = true;
    it->second->listening = false;
    m_servers.erase(it);
    m_scheduler.Changed(lock);
}

void CSimRpc::SetCallObserver(std::function<void(const SimRpcCall&)> observer)
{
    auto lock = m_scheduler.Lock();
    m_observer = std::move(observer);
}

// Returns the pid of the live server holding the mapped endpoint, or 0 when the interface is
// unmapped or its server is gone.
uint32_t CSimRpc::RegisteredServer(const Guid& uuid, uint16_t majorVersion)
{
    auto lock = m_scheduler.Lock();
    auto entry = m_endpointMapper.find({UuidKey(uuid), majorVersion});
    if (entry == m_endpointMapper.end())
    {
        return 0;
    }
    for (const auto& [pid, server] : m_servers)
    {
        if (server->endpoint == entry->second.endpoint && !server->gone)
        {
            return pid;
        }
    }
    return 0;
}

// Counts strings from RpcStringBindingComposeW not yet freed with RpcStringFreeW.
size_t CSimRpc::OutstandingStrings()
{
    auto lock = m_scheduler.Lock();
    return m_strings.size();
}

// Counts bindings made with RpcBindingFromStringBindingW not yet freed with RpcBindingFree.
size_t CSimRpc::OpenBindings()
{
    auto lock = m_scheduler.Lock();
    return m_bindings.size();
}

} // namespace kdx::sim
