/*
 * Builds every simulated model of the notebook, wires them to one another through callbacks, and
 * runs programs as simulated processes. Each entry in m_processes, guarded by the scheduler's
 * lock, pairs a CSimProcess with a fault-injecting CFaultyPlatform over the shared models.
 * StartProgram makes the entry and spawns a main thread, and the thread's return or fault goes to
 * EndProcess. EndProcess marks the entry ended, wakes waiters and tells the RPC, service,
 * notification-area and desktop models. The driver process is always present and is never
 * terminated; teardown crashes whatever still runs, then drops the models in a fixed order.
 */
#include "platform/sim/SimNotebook.h"

#include "platform/Text.h"
#include "platform/sim/faults/FaultyPlatform.h"

#include <algorithm>

namespace kdx::sim
{

namespace
{

// The notebook's account of a service's ObjectName: the system's names of its own accounts, ".\name" or a
// plain name for a local account.
std::wstring ServiceAccountName(const std::wstring& objectName)
{
    // ASCII upper-casing lets the three built-in names match in any case. A ".\svc" prefix form
    // becomes "svc", and any other name passes unchanged, domain included.
    const std::wstring upper = AsciiUpper(objectName);
    if (upper == L"LOCALSYSTEM")
    {
        return kSimLocalSystem;
    }
    if (upper == L"NT AUTHORITY\\LOCALSERVICE")
    {
        return kSimLocalService;
    }
    if (upper == L"NT AUTHORITY\\NETWORKSERVICE")
    {
        return kSimNetworkService;
    }
    return objectName.rfind(L".\\", 0) == 0 ? objectName.substr(2) : objectName;
}

} // namespace

// One process entry. pProcess holds its command line and output, and pPorts the platform its
// program runs on. ended and exitCode are set once, under the scheduler lock, by EndProcess.
struct CSimNotebook::Process
{
    uint32_t pid = 0;
    std::unique_ptr<CSimProcess> pProcess;
    std::unique_ptr<CFaultyPlatform> pPorts;
    std::wstring imagePath;
    bool ended = false;
    int exitCode = 0;
};

CSimNotebook::CSimNotebook(SimNotebookOptions options) : m_options(std::move(options))
{
    // Models are built in dependency order, each taking references to ones built before it.
    m_pScheduler = std::make_unique<CSimScheduler>(m_options.mode, m_options.speed);
    m_pKernel = std::make_unique<CSimKernel>(*m_pScheduler);
    m_pRegistry = std::make_unique<CSimRegistry>(m_options.registryFile);
    m_pEventLog = std::make_unique<CSimEventLog>(
        [scheduler = m_pScheduler.get()]() { return scheduler->NowMs(); }, m_options.eventLogFile);
    m_pScm = std::make_unique<CSimServiceManager>(*m_pScheduler, *m_pKernel, *m_pRegistry);
    m_pSecurity = std::make_unique<CSimSecurity>(*m_pScheduler, *m_pKernel);
    m_pRpc = std::make_unique<CSimRpc>(*m_pScheduler, *m_pSecurity);
    SimProcessTable table;
    // Lists live processes under the lock, leaving out the driver, then fills in their identities
    // after the lock is released.
    table.running = [this]()
    {
        std::vector<SimProcessInfo> running;
        std::vector<uint32_t> pids;
        {
            auto lock = m_pScheduler->Lock();
            for (const auto& [pid, process] : m_processes)
            {
                if (pid != kDriverProcess && !process->ended)
                {
                    running.push_back({pid, process->imagePath, {}});
                }
            }
        }
        for (SimProcessInfo& process : running)
        {
            process.identity = m_pSecurity->ProcessIdentity(process.pid);
        }
        return running;
    };
    table.programExists = [this](const std::wstring& imagePath) { return FindProgram(imagePath) != nullptr; };
    table.start =
        [this](const std::wstring& imagePath, const std::wstring& commandLine, const SimIdentity& identity)
    { return StartProgram(imagePath, commandLine, identity); };
    // Takes no lock of its own and reads m_processes directly. Answers nullopt for an unknown or
    // still-running pid.
    table.exitCodeLocked = [this](uint32_t pid) -> std::optional<int>
    {
        auto it = m_processes.find(pid);
        if (it == m_processes.end() || !it->second->ended)
        {
            return std::nullopt;
        }
        return it->second->exitCode;
    };
    m_pSessions = std::make_unique<CSimSessions>(*m_pScheduler, *m_pKernel, *m_pSecurity, std::move(table));
    // Services run as the account their record names, in the services' session. The record's ImagePath is a
    // command line, read as the system reads one: unquoted, a blank in the path may end the program's name.
    m_pScm->SetProcessLauncher(
        [this](const std::wstring& imagePath, const std::wstring& account) -> uint32_t
        {
            // An account the security model does not know, or a command line naming no added
            // program, yields 0 and starts nothing. Otherwise the answer is the new pid.
            std::optional<SimAccount> runAs = m_pSecurity->Account(ServiceAccountName(account));
            std::optional<std::wstring> program =
                ResolveProgram(nullptr, imagePath,
                               [this](const std::wstring& path) { return FindProgram(path) != nullptr; });
            if (!runAs || !program)
            {
                return 0;
            }
            return StartProgram(*program, imagePath, SimIdentity{*runAs, kSimServicesSession});
        });

    SimDeviceCallbacks callbacks;
    // These callbacks capture this and reach m_pScm and m_pWmi only when they fire, which is why
    // m_pWmi may be built after m_pDevices.
    callbacks.onInterfaceEvent = [this](uint32_t eventType, const std::wstring& path)
    { m_pScm->BroadcastDeviceEvent(eventType, path); };
    callbacks.onMediaEvent = [this](const std::wstring& name, bool connected)
    { m_pWmi->OnMediaEvent(name, connected); };
    // Drivers read their settings from the registry model: the programs' injected faults do not reach them.
    m_pDevices = std::make_unique<CSimDevices>(*m_pRegistry, callbacks);
    // WMI calls a sink back on a delivery thread of its own, in the process that subscribed; a crashed
    // process's threads never run, so its sink is never called again.
    auto currentProcess = [scheduler = m_pScheduler.get()]() { return scheduler->CurrentProcessId(); };
    m_pWmi = std::make_unique<CSimWmi>(
        *m_pDevices,
        [this](uint32_t process, std::function<void()> work)
        { m_pScheduler->Spawn(process, "WMI delivery", std::move(work)); },
        currentProcess);
    m_pCom = std::make_unique<CSimCom>(*m_pWmi, currentProcess);
    m_pDesktop = std::make_unique<CSimDesktop>(*m_pScheduler);
    m_pNotificationArea = std::make_unique<CSimNotificationArea>(*m_pDesktop, *m_pScheduler);

    // In any mode but Free, a thread scope named "driver" in kDriverProcess lives until the
    // destructor drops it first.
    if (m_options.mode != SimMode::Free)
    {
        m_pDriver = std::make_unique<CSimThreadScope>(*m_pScheduler, kDriverProcess, "driver");
    }
    // The driver process gets pid kDriverProcess, runs as local system and has no program.
    MakeProcess(kDriverProcess, L"C:\\Windows\\System32\\driver.exe", nullptr,
                m_pSecurity->IdentityOf(kSimLocalSystem));
}

CSimNotebook::~CSimNotebook()
{
    // Running processes are listed under the lock and then crashed outside it, because
    // CrashProcess takes the lock itself.
    std::vector<uint32_t> running;
    {
        auto lock = m_pScheduler->Lock();
        for (const auto& [pid, process] : m_processes)
        {
            if (pid != kDriverProcess && !process->ended)
            {
                running.push_back(pid);
            }
        }
    }
    for (uint32_t pid : running)
    {
        CrashProcess(pid);
    }
    // Models are dropped in a fixed order. The process entries and retired entries, which own the
    // platforms, go last, after the scheduler.
    m_pDriver.reset();
    m_pRpc.reset();
    m_pSessions.reset();
    m_pSecurity.reset();
    m_pCom.reset();
    m_pWmi.reset();
    m_pDevices.reset();
    m_pScm.reset();
    m_pScheduler.reset(); // joins ended threads; stopped ones are abandoned as they are
    m_pNotificationArea.reset();
    m_pDesktop.reset();
    m_processes.clear();
    m_retired.clear();
}

void CSimNotebook::AddProgram(SimProgram program)
{
    // Each process global is registered with the scheduler only once, however many programs list
    // the same variable.
    for (const SimProcessGlobal& global : program.processGlobals)
    {
        if (std::find(m_registeredGlobals.begin(), m_registeredGlobals.end(), global.variable) ==
            m_registeredGlobals.end())
        {
            m_pScheduler->RegisterProcessGlobal(global.variable, global.size);
            m_registeredGlobals.push_back(global.variable);
        }
    }
    m_programs.push_back(std::move(program));
}

const SimProgram* CSimNotebook::FindProgram(const std::wstring& imagePath) const
{
    for (const SimProgram& program : m_programs)
    {
        // Paths compare ignoring case, and with duplicates the program added first wins.
        if (EqualsIgnoreCase(program.imagePath.c_str(), imagePath.c_str()))
        {
            return &program;
        }
    }
    return nullptr;
}

CSimNotebook::Process& CSimNotebook::MakeProcess(uint32_t pid, const std::wstring& commandLine,
                                                 const SimProgram* program, const SimIdentity& identity)
{
    // The identity is recorded first. The image path is the program's own, or the first argument
    // when there is no program, as for the driver.
    m_pSecurity->SetProcessIdentity(pid, identity);
    std::vector<std::wstring> args = SplitCommandLine(commandLine);
    auto process = std::make_unique<Process>();
    process->pid = pid;
    process->imagePath = program != nullptr ? program->imagePath : (args.empty() ? L"" : args[0]);
    process->pProcess = std::make_unique<CSimProcess>(
        m_systemMessages, args.empty() ? L"" : args[0], commandLine,
        program != nullptr ? program->messages : std::map<uint32_t, std::wstring>{});
    // Output goes, with the pid, to whatever callback is set when it is written; with none set, it
    // is dropped.
    process->pProcess->SetOutputCallback(
        [this, pid](const std::wstring& text)
        {
            if (m_outputCallback)
            {
                m_outputCallback(pid, text);
            }
        });
    process->pPorts = std::make_unique<CFaultyPlatform>(
        SimModels{*m_pKernel, *m_pRegistry, *m_pEventLog, *m_pScm, *m_pDevices, *m_pCom, m_guard, *m_pDesktop,
                  *m_pNotificationArea, *m_pRpc, *m_pSecurity, *m_pSessions},
        *process->pProcess, m_faults);
    m_pDesktop->SetProcessResources(pid, program != nullptr ? program->resources : nullptr);
    Process& result = *process;
    // Only the map update is locked. A replaced entry, such as the driver's when DriverPlatform
    // remakes it, is moved to m_retired rather than destroyed.
    auto lock = m_pScheduler->Lock();
    auto& slot = m_processes[pid];
    if (slot)
    {
        m_retired.push_back(std::move(slot)); // a driver platform handed out earlier stays valid
    }
    slot = std::move(process);
    return result;
}

uint32_t CSimNotebook::StartProcess(const std::wstring& commandLine, std::optional<SimIdentity> identity)
{
    std::vector<std::wstring> args = SplitCommandLine(commandLine);
    // The first argument of the command line names the program. The identity defaults to the
    // console user.
    return StartProgram(args.empty() ? L"" : args[0], commandLine,
                        identity ? *identity : m_pSecurity->IdentityOf(kSimConsoleUser));
}

uint32_t CSimNotebook::StartProgram(const std::wstring& imagePath, const std::wstring& commandLine,
                                    const SimIdentity& identity)
{
    const SimProgram* program = FindProgram(imagePath);
    if (program == nullptr)
    {
        // No matching program answers 0, and no pid is used up.
        return 0;
    }
    uint32_t pid;
    {
        auto lock = m_pScheduler->Lock();
        // Pids come from m_nextPid in steps of 4, taken under the lock.
        pid = m_nextPid;
        m_nextPid += 4;
    }
    Process& process = MakeProcess(pid, commandLine, program, identity);
    // entry and the platform pointer are copied into the thread, so it needs nothing else from the
    // notebook to start. The platform stays valid because replaced entries are retired, not freed.
    std::function<int(CPlatform&)> entry = program->entry;
    CPlatform* platform = &process.pPorts->Platform();
    m_pScheduler->Spawn(pid, "main",
                        [this, pid, entry, platform]()
                        {
                            int exitCode = 0;
                            try
                            {
                                exitCode = entry(*platform);
                            }
                            catch (const CSimStructuredException& fault)
                            {
                                // An unhandled processor fault ends the process with the fault's code; the
                                // scheduler stops its other threads where they are.
                                EndProcess(pid, static_cast<int>(fault.code));
                                // The fault is rethrown after the exit is recorded, so the
                                // scheduler sees it as well.
                                throw;
                            }
                            // A normal return records the program's own exit code.
                            EndProcess(pid, exitCode);
                        });
    return pid;
}

void CSimNotebook::EndProcess(uint32_t pid, int exitCode)
{
    {
        auto lock = m_pScheduler->Lock();
        auto it = m_processes.find(pid);
        // A second end of the same process is ignored, so the first exit code stands.
        if (it == m_processes.end() || it->second->ended)
        {
            return;
        }
        it->second->ended = true;
        it->second->exitCode = exitCode;
        // Threads the program left waiting (a status-change watch, say) end with the process.
        if (m_pScheduler->CurrentProcessId() == pid)
        {
            m_pScheduler->StopOtherThreads(lock, pid);
        }
        // Changed lets WaitProcess and any wait on the process see the new state.
        m_pScheduler->Changed(lock);
    }
    // The models are told after the lock is released, in this order.
    m_pRpc->OnProcessEnded(pid);
    m_pScm->OnProcessEnded(pid);
    m_pNotificationArea->OnProcessEnded(pid);
    m_pDesktop->OnProcessEnded(pid);
}

uint32_t CSimNotebook::StartUserProcess(const std::wstring& commandLine)
{
    return StartProcess(commandLine, m_pSecurity->IdentityOf(kSimConsoleUser));
}

int CSimNotebook::WaitProcess(uint32_t pid)
{
    auto lock = m_pScheduler->Lock();
    auto it = m_processes.find(pid);
    if (it == m_processes.end())
    {
        // An unknown pid answers -1 without waiting.
        return -1;
    }
    Process& process = *it->second;
    // There is no deadline: the call returns only once EndProcess marks the process ended.
    m_pScheduler->BlockUntil(
        lock, [&process]() { return process.ended; }, std::nullopt,
        "the end of process " + std::to_string(pid));
    return process.exitCode;
}

int CSimNotebook::RunProcess(const std::wstring& commandLine)
{
    uint32_t pid = StartProcess(commandLine);
    // Answers -1 when no program matches the command line.
    return pid == 0 ? -1 : WaitProcess(pid);
}

bool CSimNotebook::IsProcessRunning(uint32_t pid)
{
    auto lock = m_pScheduler->Lock();
    auto it = m_processes.find(pid);
    return it != m_processes.end() && !it->second->ended;
}

std::wstring CSimNotebook::ProcessOutput(uint32_t pid)
{
    CSimProcess* process = FindProcess(pid);
    // An unknown pid gives empty output.
    return process != nullptr ? process->Output() : std::wstring();
}

std::wstring CSimNotebook::ProcessErrorOutput(uint32_t pid)
{
    CSimProcess* process = FindProcess(pid);
    return process != nullptr ? process->ErrorOutput() : std::wstring();
}

CSimProcess* CSimNotebook::FindProcess(uint32_t pid)
{
    auto lock = m_pScheduler->Lock();
    auto it = m_processes.find(pid);
    return it == m_processes.end() ? nullptr : it->second->pProcess.get();
}

void CSimNotebook::CrashProcess(uint32_t pid)
{
    // A crash is a termination whose exit code is the access-violation code.
    TerminateProcess(pid, static_cast<int>(kAccessViolationCode));
}

void CSimNotebook::TerminateProcess(uint32_t pid, int exitCode)
{
    {
        auto lock = m_pScheduler->Lock();
        auto it = m_processes.find(pid);
        // The driver, unknown pids and processes that have already ended are left alone.
        if (pid == kDriverProcess || it == m_processes.end() || it->second->ended)
        {
            return;
        }
        // Threads are frozen under the lock before EndProcess runs, so none keeps running while
        // the models are told.
        m_pScheduler->FreezeProcess(lock, pid);
    }
    EndProcess(pid, exitCode);
}

std::vector<uint32_t> CSimNotebook::SignOut()
{
    // Only the console session is signed out. Its running processes end with exit code 0, and
    // their pids come back in ascending order.
    const uint32_t session = m_pSessions->ConsoleSession();
    m_pSessions->SignOut(session);
    std::vector<uint32_t> running;
    {
        auto lock = m_pScheduler->Lock();
        for (const auto& [pid, process] : m_processes)
        {
            if (pid != kDriverProcess && !process->ended)
            {
                running.push_back(pid);
            }
        }
    }
    std::vector<uint32_t> ended;
    for (uint32_t pid : running)
    {
        if (m_pSecurity->ProcessIdentity(pid).session == session)
        {
            TerminateProcess(pid, 0);
            ended.push_back(pid);
        }
    }
    return ended;
}

void CSimNotebook::SetOutputCallback(std::function<void(uint32_t, const std::wstring&)> callback)
{
    m_outputCallback = std::move(callback);
}

CPlatform& CSimNotebook::DriverPlatform(const std::wstring& commandLine)
{
    std::vector<std::wstring> args = SplitCommandLine(commandLine);
    // Each call remakes the driver process with the program its command line names, if any. The
    // previous platform stays valid in m_retired.
    return MakeProcess(kDriverProcess, commandLine, args.empty() ? nullptr : FindProgram(args[0]),
                       m_pSecurity->IdentityOf(kSimLocalSystem))
        .pPorts->Platform();
}

CSimProcess& CSimNotebook::DriverProcess()
{
    auto lock = m_pScheduler->Lock();
    return *m_processes.at(kDriverProcess)->pProcess;
}

void CSimNotebook::Wait(int64_t milliseconds)
{
    while (milliseconds > 0)
    {
        // Splits the wait into steps that each fit Sleep's uint32_t. For 5,000,000,000 ms that is
        // 2,147,483,647 twice and then 705,032,706.
        uint32_t step = static_cast<uint32_t>(std::min<int64_t>(milliseconds, 0x7FFFFFFF));
        m_pKernel->Sleep(step);
        milliseconds -= step;
    }
}

} // namespace kdx::sim
