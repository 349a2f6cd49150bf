// A notebook with the service, kdxctl and a tray stand-in on its disk, and client processes of chosen
// accounts that call the service over the control channel.
#pragma once

#include "protocol/RpcClient.h"
#include "tests/support/Notebook.h"
#include "tests/support/TrayStandIn.h"
#include "tools/kdxctl/KdxCtl.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kdx::test
{

inline constexpr wchar_t kKdxCtlPath[] = L"C:\\Program Files\\Orvant\\kdxctl.exe";
inline constexpr wchar_t kClientPath[] = L"C:\\Tests\\client.exe";
inline constexpr wchar_t kTrayStandInPath[] = L"C:\\Tests\\tray.exe";

// What GetStatusEx answered, and when the call began and ended (simulated time).
struct ChannelStatus
{
    RpcStatus status = 0;
    protocol::RpcLong enabled = -1;
    protocol::RpcLong cloning = -1;
    protocol::RpcLong cableUnplugged = -1;
    std::wstring dock;
    std::wstring source;
    int64_t startMs = 0;
    int64_t endMs = 0;
};

class CChannelNotebook : public CNotebook
{
  public:
    explicit CChannelNotebook(bool docked = true) : CNotebook(docked)
    {
        Sim().AddProgram(
            {kKdxCtlPath, [](CPlatform& platform) { return kdxctl::KdxCtlMain(platform); }, {}, {}});
        Sim().AddProgram({kClientPath,
                          [this](CPlatform& platform)
                          {
                              std::function<int(CPlatform&)> body;
                              {
                                  std::lock_guard lock(m_mutex);
                                  body = m_clientBody;
                              }
                              return body(platform);
                          },
                          {},
                          {}});
        Sim().AddProgram({kTrayStandInPath,
                          [this](CPlatform& platform) { return RunTrayStandIn(platform); },
                          {},
                          {reinterpret_cast<void**>(&g_pTrayStandIn)}});
    }

    // Starts a client process of the account that runs body; RunAs waits for its end and answers its exit
    // code.
    uint32_t StartAs(const std::wstring& account, std::function<int(CPlatform&)> body)
    {
        {
            std::lock_guard lock(m_mutex);
            m_clientBody = std::move(body);
        }
        uint32_t pid = Sim().StartProcess(std::wstring(L"\"") + kClientPath + L"\"",
                                          Sim().Security().IdentityOf(account));
        Sim().Scheduler().Yield(); // the process has taken its body before another start replaces it
        return pid;
    }
    int RunAs(const std::wstring& account, std::function<int(CPlatform&)> body)
    {
        return Sim().WaitProcess(StartAs(account, std::move(body)));
    }

    // One GetStatusEx from a client process of the account.
    ChannelStatus GetStatusEx(const std::wstring& account = sim::kSimConsoleUser)
    {
        ChannelStatus result;
        RunAs(account,
              [this, &result](CPlatform& platform)
              {
                  result = CallGetStatusEx(platform);
                  return 0;
              });
        return result;
    }
    ChannelStatus CallGetStatusEx(CPlatform& platform)
    {
        ChannelStatus result;
        wchar_t dock[protocol::kNameChars] = L"?";
        wchar_t source[protocol::kNameChars] = L"?";
        protocol::CRpcClient client(platform);
        result.startMs = Sim().Scheduler().NowMs();
        result.status = protocol::CServiceControlClient(client).GetStatusEx(
            &result.enabled, &result.cloning, &result.cableUnplugged, dock, source);
        result.endMs = Sim().Scheduler().NowMs();
        result.dock = dock;
        result.source = source;
        return result;
    }

    // One ServiceControl call without arguments (DisableCloning, EnableCloning, CheckForUpdates) or
    // RegisterTrayApplication from a client process of the account; answers its outcome.
    RpcStatus Call(const std::wstring& account,
                   std::function<RpcStatus(protocol::CServiceControlClient&)> call)
    {
        RpcStatus status = 0;
        RunAs(account,
              [&](CPlatform& platform)
              {
                  protocol::CRpcClient client(platform);
                  protocol::CServiceControlClient service(client);
                  status = call(service);
                  return 0;
              });
        return status;
    }

    // kdxctl with arguments, as the account; answers its exit code and keeps what it wrote.
    int KdxCtl(const std::wstring& arguments, const std::wstring& account = sim::kSimConsoleUser)
    {
        uint32_t pid = Sim().StartProcess(std::wstring(L"\"") + kKdxCtlPath + L"\" " + arguments,
                                          Sim().Security().IdentityOf(account));
        int exitCode = Sim().WaitProcess(pid);
        m_kdxctlOutput = Sim().ProcessOutput(pid);
        m_kdxctlErrors = Sim().ProcessErrorOutput(pid);
        return exitCode;
    }
    const std::wstring& KdxCtlOutput() const { return m_kdxctlOutput; }
    const std::wstring& KdxCtlErrors() const { return m_kdxctlErrors; }

    // The tray stand-in: a process of the console user that serves TrayNotify and registers (1) until
    // StopTrayStandIn, when it unregisters (0) and stops its server.
    uint32_t StartTrayStandIn(bool registers = true)
    {
        m_trayRegisters = registers;
        m_hTrayStop = Sim().Kernel().CreateEventW(true, false);
        m_trayPid = Sim().StartProcess(std::wstring(L"\"") + kTrayStandInPath + L"\"",
                                       Sim().Security().IdentityOf(sim::kSimConsoleUser));
        Sim().Wait(1);
        return m_trayPid;
    }
    void StopTrayStandIn()
    {
        Sim().Kernel().SetEvent(m_hTrayStop);
        Sim().WaitProcess(m_trayPid);
        Sim().Kernel().CloseHandle(m_hTrayStop);
    }
    uint32_t TrayPid() const { return m_trayPid; }
    std::vector<TrayNotification> TrayNotifications()
    {
        auto* standIn = static_cast<CTrayStandIn*>(
            Sim().Scheduler().ProcessGlobal(m_trayPid, reinterpret_cast<void**>(&g_pTrayStandIn)));
        return standIn != nullptr ? standIn->Notifications() : m_trayFinal;
    }

  private:
    int RunTrayStandIn(CPlatform& platform)
    {
        CTrayStandIn standIn(platform);
        standIn.StartServer();
        if (m_trayRegisters)
        {
            standIn.Register(1);
        }
        // Only the test ends the wait, by setting the event.
        Unchecked(platform.Kernel().WaitForSingleObject(m_hTrayStop, kInfinite));
        if (m_trayRegisters)
        {
            standIn.Register(0);
        }
        standIn.StopServer();
        m_trayFinal = standIn.Notifications();
        return 0;
    }

    std::mutex m_mutex;
    std::function<int(CPlatform&)> m_clientBody;
    std::wstring m_kdxctlOutput;
    std::wstring m_kdxctlErrors;
    bool m_trayRegisters = true;
    KernelHandle m_hTrayStop = nullptr;
    uint32_t m_trayPid = 0;
    std::vector<TrayNotification> m_trayFinal;
};

} // namespace kdx::test
