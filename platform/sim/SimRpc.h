// The RPC runtime of the simulated notebook: local RPC between simulated processes, as the programs expect of
// it.
//
// - A server process takes a dynamic endpoint (RpcServerUseProtseqW), registers interfaces, publishes them in
//   the endpoint mapper under their UUID and major version (replacing an earlier entry), and listens: it then
//   has call threads of its own (at least the minimum it asked for; one more whenever a call finds none free,
//   up to its maximum of calls at once, beyond which a call fails with 1723).
// - A client composes "ncalrpc:", makes a partially bound handle of it and calls: the first call finds the
//   endpoint through the endpoint mapper (none: 1753), then goes to the process behind it (gone or not
//   listening: 1722; the interface not registered there: 1717). Each call is a connection of its own: the
//   caller's in-values are copied to the server, the procedure runs on a call thread of the server with
//   out-values in the server's own storage (its own 256-character buffers), and those are copied back into
//   the caller's. A server that ends while it serves the call fails it with 1726.
// - Failures of a call are raised, as the stubs raise them (CSimStructuredException with the status).
// - Every call carries the caller's identity (account and session) and the impersonation level it allowed;
//   a procedure takes it on with RpcImpersonateClient.
//
// One runtime serves every simulated process; what belongs to a process is found by the calling thread's
// process. Calls are observed (a live view shows them).
#pragma once

#include "platform/Rpc.h"
#include "platform/sim/SimScheduler.h"
#include "platform/sim/SimSecurity.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kdx::sim
{

// One call as the runtime saw it.
struct SimRpcCall
{
    int64_t startMs = 0;
    int64_t endMs = 0;
    uint32_t clientPid = 0;
    SimIdentity client;
    uint32_t serverPid = 0; // 0 when the call reached no server
    std::wstring interfaceName;
    std::wstring procedure;
    RpcStatus status = 0; // the procedure's status, or the code the call was raised with
    bool raised = false;
    uint32_t impersonationLevel = 0; // what the caller allowed the server (0 when no binding was found)
};

class CSimRpc final : public IRpc
{
  public:
    CSimRpc(CSimScheduler& scheduler, CSimSecurity& security);
    ~CSimRpc() override;
    CSimRpc(const CSimRpc&) = delete;
    CSimRpc& operator=(const CSimRpc&) = delete;

    RpcStatus RpcServerUseProtseqW(const wchar_t* protseq, uint32_t maxCalls) override;
    RpcStatus RpcServerRegisterIf(const RpcServerInterface& serverInterface) override;
    RpcStatus RpcServerInqBindings(RpcBindingVector* bindingVector) override;
    RpcStatus RpcEpRegisterW(const RpcInterface& rpcInterface, RpcBindingVector bindingVector) override;
    RpcStatus RpcServerRegisterAuthInfoW(uint32_t authnService) override;
    RpcStatus RpcServerListen(uint32_t minimumCallThreads, uint32_t maxCalls, bool dontWait) override;
    RpcStatus RpcMgmtStopServerListening() override;
    RpcStatus RpcMgmtWaitServerListen() override;
    RpcStatus RpcEpUnregister(const RpcInterface& rpcInterface, RpcBindingVector bindingVector) override;
    RpcStatus RpcBindingVectorFree(RpcBindingVector* bindingVector) override;
    RpcStatus RpcStringBindingComposeW(const wchar_t* protseq, wchar_t** stringBinding) override;
    RpcStatus RpcBindingFromStringBindingW(const wchar_t* stringBinding, RpcBindingHandle* binding) override;
    RpcStatus RpcBindingSetAuthInfoW(RpcBindingHandle binding, uint32_t authnLevel, uint32_t authnService,
                                     uint32_t authzService) override;
    RpcStatus RpcBindingSetAuthInfoExW(RpcBindingHandle binding, uint32_t authnLevel, uint32_t authnService,
                                       uint32_t authzService, const RpcSecurityQos& qos) override;
    RpcStatus RpcBindingFree(RpcBindingHandle* binding) override;
    RpcStatus RpcStringFreeW(wchar_t** string) override;
    RpcStatus Call(RpcBindingHandle binding, const RpcInterface& rpcInterface, uint32_t opnum,
                   const RpcCallFrame& frame) override;
    RpcStatus RpcImpersonateClient(RpcBindingHandle binding) override;
    RpcStatus RpcRevertToSelf() override;

    // The system's side: a process has ended (or crashed); it serves nothing from now on.
    void OnProcessEnded(uint32_t pid);
    // Called with every call when it ends, on the calling thread, outside the runtime's lock.
    void SetCallObserver(std::function<void(const SimRpcCall&)> observer);
    // The process whose endpoint the endpoint mapper lists for the interface, 0 when none.
    uint32_t RegisteredServer(const Guid& uuid, uint16_t majorVersion);
    // Leak checks: string bindings and bindings not yet freed.
    size_t OutstandingStrings();
    size_t OpenBindings();

    struct Server;
    struct PendingCall;

  private:
    struct Binding
    {
        uint32_t owner = 0;
        std::optional<std::wstring> endpoint; // found by the first call, when not given
        uint32_t authnLevel = kRpcCAuthnLevelNone;
        uint32_t authnService = kRpcCAuthnNone;
        uint32_t impersonationLevel = kRpcCImpLevelImpersonate;
    };
    struct MapperEntry
    {
        uint16_t minorVersion = 0;
        std::wstring endpoint;
    };

    // Lock held.
    Server& OwnServer();
    void StartCallThread(const std::unique_lock<std::mutex>& lock, uint32_t pid, Server& server);
    void ServeCalls(uint32_t pid, std::shared_ptr<Server> server);
    [[noreturn]] void Raise(std::unique_lock<std::mutex>& lock, SimRpcCall& record, RpcStatus status);

    CSimScheduler& m_scheduler;
    CSimSecurity& m_security;
    // Under the scheduler's lock.
    std::map<uint32_t, std::shared_ptr<Server>> m_servers;                    // by process
    std::map<std::pair<std::string, uint16_t>, MapperEntry> m_endpointMapper; // by UUID bytes, major
    std::map<uintptr_t, Binding> m_bindings;
    std::map<uintptr_t, uint32_t> m_vectors; // binding vector -> its process
    std::map<wchar_t*, std::unique_ptr<wchar_t[]>> m_strings;
    std::map<uint32_t, std::shared_ptr<PendingCall>> m_serving; // by call thread
    uintptr_t m_nextHandle = 0x1000;
    uint32_t m_nextEndpoint = 1;
    std::function<void(const SimRpcCall&)> m_observer;
};

} // namespace kdx::sim
