// The simulated notebook: one machine with its registry, event log, service control manager, network
// adapters, WMI, COM and clock, on which the programs' own objects run as simulated processes. Tests and
// kdxsim drive it from the thread that built it (the driver), which holds the simulation's run token while it
// is not waiting: the simulated processes run while the driver waits.
//
// Each process is given the models behind the fault layer (platform/sim/faults/), so that Faults() reaches
// every call a program makes; the notebook's own parts (the drivers reading their settings, the service
// control manager reading service records) and the accessors below use the models themselves.
#pragma once

#include "platform/Platform.h"
#include "platform/sim/SimCom.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimDevices.h"
#include "platform/sim/SimEventLog.h"
#include "platform/sim/SimExceptionGuard.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimNotificationArea.h"
#include "platform/sim/SimProcess.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimResources.h"
#include "platform/sim/SimRpc.h"
#include "platform/sim/SimScheduler.h"
#include "platform/sim/SimSecurity.h"
#include "platform/sim/SimServiceManager.h"
#include "platform/sim/SimSessions.h"
#include "platform/sim/SimWmi.h"
#include "platform/sim/faults/SimFaults.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kdx::sim
{

// A global variable of a program, of which each process has its own value.
struct SimProcessGlobal
{
    template <class T> SimProcessGlobal(T* variable) : variable(variable), size(sizeof(T)) {}
    void* variable;
    size_t size;
};

// An executable on the notebook's disk: its path, its entry, its message table and its other resources.
struct SimProgram
{
    std::wstring imagePath;                       // "C:\\Program Files\\Orvant\\KDXSVC64.exe"
    std::function<int(CPlatform&)> entry;         // answers the exit code
    std::map<uint32_t, std::wstring> messages;    // the executable's message table
    std::vector<SimProcessGlobal> processGlobals; // the program's globals: each process has its own
    std::shared_ptr<const SimResources> resources = nullptr; // icons, menus, dialogs, strings; none when null
};

struct SimNotebookOptions
{
    SimMode mode = SimMode::Virtual;
    double speed = 1.0; // Scaled mode
    std::optional<std::filesystem::path> registryFile;
    std::optional<std::filesystem::path> eventLogFile;
};

class CSimNotebook
{
  public:
    static constexpr uint32_t kDriverProcess = CSimScheduler::kOutsideProcess;

    explicit CSimNotebook(SimNotebookOptions options = {});
    ~CSimNotebook(); // processes still running are stopped where they are, as by a power cut
    CSimNotebook(const CSimNotebook&) = delete;
    CSimNotebook& operator=(const CSimNotebook&) = delete;

    CSimScheduler& Scheduler() { return *m_pScheduler; }
    CSimFaults& Faults() { return m_faults; }
    CSimKernel& Kernel() { return *m_pKernel; }
    CSimRegistry& Registry() { return *m_pRegistry; }
    CSimEventLog& EventLog() { return *m_pEventLog; }
    CSimServiceManager& Scm() { return *m_pScm; }
    CSimDevices& Devices() { return *m_pDevices; }
    CSimWmi& Wmi() { return *m_pWmi; }
    CSimCom& Com() { return *m_pCom; }
    CSimDesktop& Desktop() { return *m_pDesktop; }
    CSimNotificationArea& NotificationArea() { return *m_pNotificationArea; }
    CSimSecurity& Security() { return *m_pSecurity; }
    CSimSessions& Sessions() { return *m_pSessions; }
    CSimRpc& Rpc() { return *m_pRpc; }
    CSimSystemMessages& SystemMessages() { return m_systemMessages; }

    // Programs and processes.
    void AddProgram(SimProgram program);
    // Starts the program the command line's first argument names, as the given identity (the user signed in
    // at the console when none is given); answers the process id, 0 when no program lies at that path.
    uint32_t StartProcess(const std::wstring& commandLine,
                          std::optional<SimIdentity> identity = std::nullopt);
    // Starts a program of the signed-in user on the user's desktop, as the user's logon or a click would;
    // answers as StartProcess.
    uint32_t StartUserProcess(const std::wstring& commandLine);
    // Starts the program at imagePath with the command line as the identity; answers as StartProcess.
    uint32_t StartProgram(const std::wstring& imagePath, const std::wstring& commandLine,
                          const SimIdentity& identity);
    // Waits (in simulated time) until the process has ended; answers its exit code.
    int WaitProcess(uint32_t pid);
    // StartProcess and WaitProcess; -1 when no program lies at that path.
    int RunProcess(const std::wstring& commandLine);
    bool IsProcessRunning(uint32_t pid);
    std::wstring ProcessOutput(uint32_t pid);
    std::wstring ProcessErrorOutput(uint32_t pid);
    // Ends a process at once, as a crash does: none of its threads runs again, what it wrote stays.
    void CrashProcess(uint32_t pid);
    // The user signed in at the console signs out: nobody is signed in there afterwards (Sessions().SignIn
    // signs someone in again), and each of the session's programs ends where it is (none of them gets to run
    // its own shutdown) with exit code 0. Answers the processes that ended.
    std::vector<uint32_t> SignOut();
    // Called with every text a process writes to its standard output.
    void SetOutputCallback(std::function<void(uint32_t pid, const std::wstring& text)> callback);

    // The driver thread as a process of its own, for tests that call program objects directly: its command
    // line's first argument is its executable's path (a program added at that path lends its message table).
    // A later call gives the driver a new process; platforms handed out before stay valid.
    CPlatform& DriverPlatform(const std::wstring& commandLine = L"C:\\Windows\\System32\\driver.exe");
    CSimProcess& DriverProcess();

    // Lets the simulation run for the given simulated time.
    void Wait(int64_t milliseconds);

  private:
    struct Process;
    Process& MakeProcess(uint32_t pid, const std::wstring& commandLine, const SimProgram* program,
                         const SimIdentity& identity);
    const SimProgram* FindProgram(const std::wstring& imagePath) const;
    CSimProcess* FindProcess(uint32_t pid);
    void EndProcess(uint32_t pid, int exitCode);
    // Ends a process at once from outside: none of its threads runs again, what it wrote stays.
    void TerminateProcess(uint32_t pid, int exitCode);

    SimNotebookOptions m_options;
    CSimFaults m_faults;
    CSimSystemMessages m_systemMessages;
    std::unique_ptr<CSimScheduler> m_pScheduler;
    std::unique_ptr<CSimKernel> m_pKernel;
    std::unique_ptr<CSimRegistry> m_pRegistry;
    std::unique_ptr<CSimEventLog> m_pEventLog;
    std::unique_ptr<CSimServiceManager> m_pScm;
    std::unique_ptr<CSimDevices> m_pDevices;
    std::unique_ptr<CSimWmi> m_pWmi;
    std::unique_ptr<CSimCom> m_pCom;
    std::unique_ptr<CSimDesktop> m_pDesktop;
    std::unique_ptr<CSimNotificationArea> m_pNotificationArea;
    std::unique_ptr<CSimSecurity> m_pSecurity;
    std::unique_ptr<CSimSessions> m_pSessions;
    std::unique_ptr<CSimRpc> m_pRpc;
    CSimExceptionGuard m_guard;
    std::vector<SimProgram> m_programs;
    std::vector<void*> m_registeredGlobals;
    std::map<uint32_t, std::unique_ptr<Process>> m_processes; // under the scheduler's lock once running
    std::vector<std::unique_ptr<Process>> m_retired;
    uint32_t m_nextPid = 1000;
    std::function<void(uint32_t, const std::wstring&)> m_outputCallback;
    std::unique_ptr<CSimThreadScope> m_pDriver;
};

} // namespace kdx::sim
