// The simulated RPC runtime as the programs rely on it: peers found by interface identity, a connection per
// call with the parameters copied, concurrent call threads, the caller's identity at the server, and the
// statuses of an absent, a stopped and a crashed peer.
#include "platform/sim/Utf16.h"
#include "protocol/CallerCheck.h"
#include "protocol/RpcClient.h"
#include "protocol/RpcServer.h"
#include "tests/support/ChannelSim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::protocol;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

// A probe interface of the tests' own: Hold waits (simulated time) before it answers; Groups answers which of
// LocalSystem, Administrators and INTERACTIVE the caller's token holds (bits 1, 2, 4); Echo writes text of
// the length asked for, filled with 'a', into the caller's buffer.
using EchoProcedure = RpcStatus(RpcBindingHandle, RpcLong length, wchar_t* text);
using GroupsProcedure = RpcStatus(RpcBindingHandle, RpcLong* groups);

// The identity a client finds the server by; with no server registered under it, a call answers
// kEptSNotRegistered.
constexpr Guid kProbeUuid = {0x1d9c7a52, 0x40e1, 0x4c57, {0x9b, 0x3e, 0x51, 0x6a, 0x2c, 0x11, 0x80, 0x0f}};
// Entry order is the opnum order: DispatchProbe sends 0 to Hold, 1 to Groups and any other opnum
// to Echo. The null pointers are cast only to pass each procedure's signature to
// DescribeProcedure.
constexpr RpcProcedure kProbeProcedures[] = {
    DescribeProcedure(L"Hold", static_cast<InLongProcedure*>(nullptr)),
    DescribeProcedure(L"Groups", static_cast<GroupsProcedure*>(nullptr)),
    DescribeProcedure(L"Echo", static_cast<EchoProcedure*>(nullptr)),
};
// The client's Call and the server's registration both take this one description, so both sides
// agree on the identity and the procedures.
const RpcInterface kProbe = {L"Probe", kProbeUuid, 1, 0, 3, kProbeProcedures};

// The procedures have no context argument, so they reach the server process's kernel and caller
// check through this pointer. RunServer sets it, and it is null until a server has started.
CPlatform* g_pProbePlatform = nullptr;

RpcStatus Hold(RpcBindingHandle, RpcLong milliseconds)
{
    // Sleeps in simulated time, so the concurrency and crash tests read durations from the
    // scheduler clock.
    g_pProbePlatform->Kernel().Sleep(static_cast<uint32_t>(milliseconds));
    return kRpcSOk;
}

RpcStatus Groups(RpcBindingHandle, RpcLong* groups)
{
    *groups = 0;
    // Each SID is checked alone, as a span of one, so bit i answers for sids[i] by itself. A
    // caller holding Administrators and INTERACTIVE gets 2 | 4 = 6.
    const uint32_t sids[] = {kWinLocalSystemSid, kWinBuiltinAdministratorsSid, kWinInteractiveSid};
    for (int i = 0; i < 3; ++i)
    {
        // CheckCaller answers for the caller only while this thread serves a call; outside one it
        // answers kRpcSAccessDenied, as the last test shows.
        if (CheckCaller(*g_pProbePlatform, std::span(&sids[i], 1)) == kRpcSOk)
        {
            *groups |= 1 << i;
        }
    }
    return kRpcSOk;
}

RpcStatus Echo(RpcBindingHandle, RpcLong length, wchar_t* text)
{
    for (RpcLong i = 0; i < length; ++i)
    {
        text[i] = L'a';
    }
    // The terminator goes at text[length] only while that index lies inside the kNameChars buffer.
    // Length 3 writes 'aaa' and then L'\0' at index 3, and index 4 onward stays as the caller had
    // it.
    if (length < static_cast<RpcLong>(kNameChars))
    {
        text[length] = L'\0';
    }
    return kRpcSOk;
}

RpcStatus DispatchProbe(const void*, RpcBindingHandle binding, uint32_t opnum, const RpcCallFrame& frame)
{
    switch (opnum)
    {
        case 0:
            return InvokeFromFrame(&Hold, binding, frame);
        case 1:
            return InvokeFromFrame(&Groups, binding, frame);
        default:
            return InvokeFromFrame(&Echo, binding, frame);
    }
}

constexpr wchar_t kProbeServerPath[] = L"C:\\Tests\\probe-server.exe";

class SimRpcTest : public testing::Test
{
  protected:
    // Registers the server program so that StartProcess of kProbeServerPath runs RunServer in a
    // simulated process. The lambda captures this, so the server waits on the fixture's own
    // m_hStop.
    SimRpcTest()
    {
        Sim().AddProgram({kProbeServerPath,
                          [this](CPlatform& platform) { return RunServer(platform); },
                          {},
                          {reinterpret_cast<void**>(&g_pProbePlatform)}});
    }

    sim::CSimNotebook& Sim() { return m_notebook.Sim(); }

    uint32_t StartServer()
    {
        // Created before the process starts, because RunServer waits on it. Each start makes a new
        // event, so a second server in the same test has its own.
        m_hStop = Sim().Kernel().CreateEventW(true, false);
        m_serverPid = Sim().StartProcess(std::wstring(L"\"") + kProbeServerPath + L"\"",
                                         Sim().Security().IdentityOf(sim::kSimLocalSystem));
        // Lets the new process run for one simulated millisecond, so its interface is registered
        // before the test calls.
        Sim().Wait(1);
        return m_serverPid;
    }
    void StopServer()
    {
        // Setting the event ends RunServer's wait; the server then unregisters, and its exit code
        // is the stop status, which must be 0.
        Sim().Kernel().SetEvent(m_hStop);
        EXPECT_EQ(Sim().WaitProcess(m_serverPid), 0);
    }

    // One call of the probe from a client process of the account; answers the outcome.
    RpcStatus CallProbe(uint32_t opnum, RpcCallFrame frame,
                        const std::wstring& account = sim::kSimConsoleUser)
    {
        // The lambda runs in a client process of the given account; status is read only after
        // RunAs has returned.
        RpcStatus status = 0;
        m_notebook.RunAs(account,
                         [&](CPlatform& platform)
                         {
                             // A new client per call finds the server again by its interface; only
                             // a client that keeps its binding stays with one endpoint.
                             CRpcClient client(platform);
                             status = client.Call(kProbe, opnum, frame);
                             return 0;
                         });
        return status;
    }

    CChannelNotebook m_notebook;
    KernelHandle m_hStop = nullptr;
    uint32_t m_serverPid = 0;

  private:
    int RunServer(CPlatform& platform)
    {
        g_pProbePlatform = &platform;
        RpcBindingVector vector = nullptr;
        RpcStatus status = 0;
        RpcServerInterface server{&kProbe, &DispatchProbe, nullptr};
        // On failure the start status becomes the exit code, which StopServer's expectation of 0
        // reports.
        if (!protocol::StartServer(platform.Rpc(), server, &vector, &status, {}))
        {
            return static_cast<int>(status);
        }
        // Only the test ends the wait, by setting the event.
        Unchecked(platform.Kernel().WaitForSingleObject(m_hStop, kInfinite));
        protocol::StopServer(platform.Rpc(), kProbe, &vector, &status, {});
        return static_cast<int>(status);
    }
};

TEST_F(SimRpcTest, WithoutAServerTheEndpointMapperKnowsNoEndpoint)
{
    RpcLong groups = 0;
    // StartServer was never called, so the endpoint mapper has nothing under the probe's identity.
    EXPECT_EQ(CallProbe(1, FrameFor<GroupsProcedure>::Make(&groups)), kEptSNotRegistered);
}

TEST_F(SimRpcTest, ACallFindsTheServerByItsInterfaceAndCopiesTheParameters)
{
    StartServer();
    wchar_t text[kNameChars];
    // Filled with 'x' so that any write past the terminator shows.
    std::fill(std::begin(text), std::end(text), L'x');
    RpcLong length = 3;
    EXPECT_EQ(CallProbe(2, FrameFor<EchoProcedure>::Make(length, text)), kRpcSOk);
    // Up to the terminator and no further: the rest of the caller's buffer is its own.
    EXPECT_EQ(std::wstring(text), L"aaa");
    // Index 4 is still 'x': only indices 0 to 3 came back from the call.
    EXPECT_EQ(text[4], L'x');
    // 255 characters and the terminator fill the buffer; 256 leave no room for it, and the stub refuses them.
    length = 255;
    EXPECT_EQ(CallProbe(2, FrameFor<EchoProcedure>::Make(length, text)), kRpcSOk);
    EXPECT_EQ(std::wstring(text), std::wstring(255, L'a'));
    length = 256;
    EXPECT_EQ(CallProbe(2, FrameFor<EchoProcedure>::Make(length, text)), kRpcXBadStubData);
    StopServer();
    // After the stop the runtime holds no string or binding, so each call released its connection
    // and its copied parameters.
    EXPECT_EQ(Sim().Rpc().OutstandingStrings(), 0u);
    EXPECT_EQ(Sim().Rpc().OpenBindings(), 0u);
}

TEST_F(SimRpcTest, TheServerSeesEachCallersAccount)
{
    StartServer();
    struct Case
    {
        const wchar_t* account;
        RpcLong groups;
    };
    // The expected bits follow the order in Groups. LocalSystem holds LocalSystem and
    // Administrators (1 | 2), the console user holds Administrators and INTERACTIVE (2 | 4), and
    // NetworkService holds none.
    const Case cases[] = {
        {sim::kSimLocalSystem, 1 | 2}, {sim::kSimConsoleUser, 2 | 4}, {sim::kSimNetworkService, 0}};
    Sim().Security().AddAccount({L"Guest", false, false, true});
    for (const Case& c : cases)
    {
        // Starts at -1 so that a call which never writes the value cannot match an expected mask
        // by chance.
        RpcLong groups = -1;
        EXPECT_EQ(CallProbe(1, FrameFor<GroupsProcedure>::Make(&groups), c.account), kRpcSOk);
        EXPECT_EQ(groups, c.groups) << sim::WideToUtf8(c.account);
    }
    RpcLong guest = -1;
    EXPECT_EQ(CallProbe(1, FrameFor<GroupsProcedure>::Make(&guest), L"Guest"), kRpcSOk);
    EXPECT_EQ(guest, 4);
    StopServer();
}

TEST_F(SimRpcTest, CallsRunConcurrentlyOnTheServersCallThreads)
{
    StartServer();
    std::vector<uint32_t> clients;
    std::vector<RpcStatus> statuses(5, 99);
    std::vector<int64_t> ends(5, 0);
    for (size_t i = 0; i < statuses.size(); ++i)
    {
        // StartAs returns the client's process id, and each lambda captures i by value, so every
        // client writes only its own slot of statuses and ends.
        clients.push_back(m_notebook.StartAs(
            sim::kSimConsoleUser,
            [&, i](CPlatform& platform)
            {
                CRpcClient client(platform);
                RpcLong milliseconds = 1000;
                statuses[i] = client.Call(kProbe, 0, FrameFor<InLongProcedure>::Make(milliseconds));
                ends[i] = Sim().Scheduler().NowMs();
                return 0;
            }));
    }
    for (uint32_t pid : clients)
    {
        Sim().WaitProcess(pid);
    }
    // Five one-second calls made at once all end after one second.
    EXPECT_THAT(statuses, testing::Each(kRpcSOk));
    // Every call ended at the same simulated moment. An end below 1100 ms means the calls
    // overlapped; one after another they would take 5000 ms.
    EXPECT_THAT(ends, testing::Each(ends[0]));
    EXPECT_LT(ends[0], 1100);
    StopServer();
}

TEST_F(SimRpcTest, AStoppedServerIsNoLongerListedACrashedOneIsUnavailable)
{
    RpcLong groups = 0;
    StartServer();
    StopServer();
    EXPECT_EQ(CallProbe(1, FrameFor<GroupsProcedure>::Make(&groups)), kEptSNotRegistered);

    StartServer();
    // The crashed server's endpoint is still found, but nobody answers: kRpcSServerUnavailable,
    // not kEptSNotRegistered. No StopServer follows, because the process is gone.
    Sim().CrashProcess(m_serverPid);
    EXPECT_EQ(CallProbe(1, FrameFor<GroupsProcedure>::Make(&groups)), kRpcSServerUnavailable);
}

TEST_F(SimRpcTest, AServerThatEndsDuringACallFailsIt)
{
    StartServer();
    RpcStatus status = 0;
    uint32_t client =
        m_notebook.StartAs(sim::kSimConsoleUser,
                           [&](CPlatform& platform)
                           {
                               CRpcClient rpc(platform);
                               RpcLong milliseconds = 10000;
                               status = rpc.Call(kProbe, 0, FrameFor<InLongProcedure>::Make(milliseconds));
                               return 0;
                           });
    Sim().Wait(500);
    // The crash comes 500 ms into a 10000 ms Hold. The check below shows the call failed well
    // before the hold would have ended.
    Sim().CrashProcess(m_serverPid);
    Sim().WaitProcess(client);
    EXPECT_EQ(status, kRpcSCallFailed);
    EXPECT_LT(Sim().Scheduler().NowMs(), 1000);
}

TEST_F(SimRpcTest, AKeptBindingStaysWithTheServerItFirstFound)
{
    StartServer();
    std::vector<RpcStatus> kept;
    std::vector<RpcStatus> perCall;
    uint32_t client = m_notebook.StartAs(
        sim::kSimConsoleUser,
        [&](CPlatform& platform)
        {
            CRpcClient keeping(platform);
            // The kept binding holds the endpoint of the first server it finds; fresh looks the
            // server up on each call.
            keeping.KeepBinding();
            CRpcClient fresh(platform);
            for (int round = 0; round < 2; ++round)
            {
                RpcLong groups = 0;
                kept.push_back(keeping.Call(kProbe, 1, FrameFor<GroupsProcedure>::Make(&groups)));
                perCall.push_back(fresh.Call(kProbe, 1, FrameFor<GroupsProcedure>::Make(&groups)));
                platform.Kernel().Sleep(1000);
            }
            return 0;
        });
    // Between the rounds the server is replaced by a new one, with an endpoint of its own.
    Sim().Wait(500);
    StopServer();
    StartServer();
    Sim().WaitProcess(client);
    EXPECT_THAT(kept, ElementsAre(kRpcSOk, kRpcSServerUnavailable));
    EXPECT_THAT(perCall, ElementsAre(kRpcSOk, kRpcSOk));
    StopServer();
}

TEST_F(SimRpcTest, ImpersonationIsOnlyForTheThreadThatServesACall)
{
    CPlatform& platform = Sim().DriverPlatform();
    EXPECT_EQ(platform.Rpc().RpcImpersonateClient(nullptr), kRpcSNoCallActive);
    EXPECT_EQ(CheckCaller(platform, kServiceControlCallers), kRpcSAccessDenied);
    KernelHandle token = nullptr;
    // The driver's thread serves no call, so it has no impersonation token to open, and the last
    // error says so.
    EXPECT_FALSE(platform.Security().OpenThreadToken(kTokenQuery, true, &token));
    EXPECT_EQ(platform.Kernel().GetLastError(), kErrorNoToken);
}

} // namespace
