/*
 * Drives a parsed story against the simulated notebook. Run moves the simulated clock forward to
 * each step's time, describes the step, hands it to Perform and sends the outcome to the recording
 * and the live view. Perform routes each step by kind: tray actions and tray expectations go to
 * CTrayStory, and duplicate-MAC expectations are checked against the recorded adapter snapshots.
 * Service commands go to the simulated SCM or to processes started on the notebook, while device,
 * power and sign-in actions go straight to the notebook. The constructor hooks the view and
 * recording into the notebook's callbacks, and the destructor clears each one, so the notebook
 * never calls back into a runner that has gone.
 */
#include "tools/kdxsim/StoryRunner.h"

#include "platform/DeviceNotification.h"
#include "platform/sim/Utf16.h"
#include "tools/kdxsim/Expectation.h"
#include "tools/kdxsim/Notebook.h"
#include "tools/kdxsim/Timeline.h"

#include <cstdio>
#include <map>

namespace kdx::kdxsim
{

namespace
{

// Quotes the adapter's name as the notebook's device list has it; when no adapter with that
// instance ID is listed, the instance ID itself is quoted, so the description is never empty.
std::string AdapterName(sim::CSimNotebook& notebook, const std::wstring& instanceId)
{
    std::optional<sim::SimAdapterState> adapter = notebook.Devices().Adapter(instanceId);
    return "\"" + sim::WideToUtf8(adapter ? adapter->name : instanceId) + "\"";
}

// Gives readable text for the SCM errors a story step is likely to meet; any other code falls back
// to the API name and the number, e.g. ("StartService", 5) gives "StartService failed with error
// 5".
std::string ServiceError(const char* what, Win32Error error)
{
    switch (error)
    {
        case kErrorServiceDoesNotExist:
            return "the service is not installed (error 1060)";
        case kErrorServiceAlreadyRunning:
            return "the service is already running (error 1056)";
        case kErrorServiceNotActive:
            return "the service is not running (error 1062)";
        case kErrorServiceMarkedForDelete:
            return "the service is marked for deletion (error 1072)";
        case kErrorServiceCannotAcceptCtrl:
            return "the service cannot accept the control now (error 1061)";
        default:
            return std::string(what) + " failed with error " + std::to_string(error);
    }
}

// What kdxctl is asked to do for a channel step.
std::wstring KdxCtlCommand(EAction action)
{
    // Only the four channel actions reach this, so the default case stands for CheckUpdates.
    switch (action)
    {
        case EAction::Status:
            return L"status";
        case EAction::EnableCloning:
            return L"enable";
        case EAction::DisableCloning:
            return L"disable";
        default:
            return L"check-updates";
    }
}

} // namespace

CStoryRunner::CStoryRunner(sim::CSimNotebook& notebook, CLiveView& view, CRunRecording& recording,
                           sim::SimUpdaterRun updaterRun)
    : m_notebook(notebook), m_view(view), m_recording(recording), m_tray(notebook, view),
      m_updater(notebook, kUpdaterImagePath)
{
    // Tray icon changes go to the recording, which later feeds the timeline's tray lane; this
    // listener lives on the member m_tray, so the destructor has no need to clear it.
    m_tray.SetIconListener([this](const sim::SimIconChange& change) { m_recording.Tray(change); });
    // This run shape holds for update.exe until an Updater step replaces it through SetNextRun.
    m_updater.SetNextRun(updaterRun);
    m_notebook.Sessions().SetStartCallback(
        [this](const sim::SimProgramStart& start)
        {
            m_view.Line("program", "process " + std::to_string(start.pid) + " started in session " +
                                       std::to_string(start.identity.session) + " as " +
                                       sim::WideToUtf8(start.identity.account.name) + ": " +
                                       sim::WideToUtf8(start.commandLine));
        });
    m_updater.SetEndCallback(
        [this](uint32_t pid, uint32_t exitCode)
        {
            // 16 bytes hold "0x", eight hex digits and the terminator; the code is shown in
            // decimal and hex, e.g. 255 also as 0x000000FF.
            char code[16];
            std::snprintf(code, sizeof(code), "0x%08X", exitCode);
            m_view.Line("program", "process " + std::to_string(pid) + " (update.exe) ended with exit code " +
                                       std::to_string(exitCode) + " (" + code + ")");
        });
    m_notebook.EventLog().SetRecordCallback([this](const sim::EventRecord& record)
                                            { m_view.Record(record); });
    m_notebook.SetOutputCallback([this](uint32_t pid, const std::wstring& text)
                                 { m_view.Console(pid, text); });
    m_notebook.Rpc().SetCallObserver([this](const sim::SimRpcCall& call) { m_view.Call(call); });
}

// Every lambda the constructor gave the notebook and updater captures this; clearing them here
// keeps the notebook, which outlives the runner, from calling into a destroyed object.
CStoryRunner::~CStoryRunner()
{
    m_notebook.EventLog().SetRecordCallback({});
    m_notebook.SetOutputCallback({});
    m_notebook.Rpc().SetCallObserver({});
    m_notebook.Sessions().SetStartCallback({});
    m_updater.SetEndCallback({});
}

std::vector<StoryFailure> CStoryRunner::Run(const Story& story)
{
    std::vector<StoryFailure> failures;
    // Checking the adapters once before the first step lets the view show their starting state.
    m_view.CheckAdapters();
    for (const StoryStep& step : story.steps)
    {
        int64_t now = m_notebook.Scheduler().NowMs();
        // The clock only moves forward: a step whose time has already passed runs at once, e.g.
        // with now at 5000 ms a step at 3000 ms does not wait.
        if (step.atMs > now)
        {
            m_notebook.Wait(step.atMs - now);
        }
        // The time is read after the wait, so the recording places the step when it actually
        // began.
        int64_t startMs = m_notebook.Scheduler().NowMs();
        // Actions are shown before they run, so console lines and records they cause appear under
        // them; expectations are shown only after checking, together with their outcome.
        std::string text = step.action == EAction::Expect ? DescribeExpectation(step.expect) : Describe(step);
        if (step.action != EAction::Expect)
        {
            m_view.Line("step", text);
        }
        std::optional<std::string> failure = Perform(step);
        m_recording.Step({startMs, step.number, step.line, step.action == EAction::Expect, text, failure});
        if (step.action == EAction::Expect)
        {
            m_view.Line("expect", text + (failure ? ": FAILED, " + *failure : ": ok"));
        }
        else if (failure)
        {
            m_view.Line("FAILED", std::string(ActionName(step.action)) + ": " + *failure);
        }
        if (failure)
        {
            // The failure time is read after Perform, so it includes any simulated time the step
            // took, such as a start waiting for the running state.
            failures.push_back({step.number, step.line, m_notebook.Scheduler().NowMs(),
                                step.action == EAction::Expect
                                    ? "expected " + DescribeExpectation(step.expect) + "; " + *failure
                                    : std::string(ActionName(step.action)) + ": " + *failure});
        }
        // After every step the tray story is flushed and the adapters are checked, so what the
        // step changed is shown before the next step's wait.
        m_tray.Flush();
        m_view.CheckAdapters();
    }
    return failures;
}

std::string CStoryRunner::DescribeExpectation(const Expectation& expect)
{
    // DuplicateMac is described here rather than by the shared describer because only the runner
    // holds the recording it is checked against.
    if (expect.kind == EExpectKind::DuplicateMac)
    {
        return "two adapters shared a MAC address for at most " + std::to_string(expect.number) + " ms";
    }
    return CTrayStory::IsTrayExpectation(expect.kind) ? m_tray.DescribeExpectation(expect)
                                                      : kdxsim::DescribeExpectation(m_notebook, expect);
}

// Tray actions are described by the tray story; channel calls read like "status as NAME: kdxctl
// status"; any action not listed here gets an empty text.
std::string CStoryRunner::Describe(const StoryStep& step)
{
    std::string service = sim::WideToUtf8(kServiceName);
    if (CTrayStory::IsTrayAction(step.action))
    {
        return m_tray.Describe(step);
    }
    switch (step.action)
    {
        case EAction::Install:
            return "install: " + service + ".exe -i";
        case EAction::Uninstall:
            return "uninstall: " + service + ".exe -u";
        case EAction::Start:
        {
            std::string text = "start " + service;
            for (const std::wstring& arg : step.args)
            {
                text += " " + sim::WideToUtf8(arg);
            }
            return text;
        }
        case EAction::Stop:
            return "stop " + service;
        case EAction::Crash:
            return "crash " + service + ": its process ends at once";
        case EAction::Dock:
            return "dock " + AdapterName(m_notebook, step.adapter);
        case EAction::Undock:
            return "undock " + AdapterName(m_notebook, step.adapter);
        case EAction::Plug:
            return "plug the cable into " + AdapterName(m_notebook, step.adapter);
        case EAction::Unplug:
            return "pull the cable out of " + AdapterName(m_notebook, step.adapter);
        case EAction::Suspend:
            return "suspend the notebook";
        case EAction::Resume:
            return "resume the notebook";
        case EAction::Enable:
            return "enable " + AdapterName(m_notebook, step.adapter) + " by hand";
        case EAction::Disable:
            return "disable " + AdapterName(m_notebook, step.adapter) + " by hand";
        case EAction::Status:
        case EAction::EnableCloning:
        case EAction::DisableCloning:
        case EAction::CheckUpdates:
            return std::string(ActionName(step.action)) + " as " + sim::WideToUtf8(step.account) +
                   ": kdxctl " + sim::WideToUtf8(KdxCtlCommand(step.action));
        case EAction::SignIn:
            return sim::WideToUtf8(step.account) + " signs in at the console";
        case EAction::Updater:
            return "update.exe from now on runs " + std::to_string(step.durationMs) + " ms and ends with " +
                   std::to_string(step.exitCode);
        case EAction::Expect:
            return "expect";
        default:
            return {};
    }
}

std::optional<std::string> CStoryRunner::Perform(const StoryStep& step)
{
    sim::CSimDevices& devices = m_notebook.Devices();
    // The order of these checks matters: tray actions, tray expectations and DuplicateMac must be
    // caught before the switch, whose Expect case hands every remaining expectation to the shared
    // checker.
    if (CTrayStory::IsTrayAction(step.action))
    {
        return m_tray.Perform(step);
    }
    if (step.action == EAction::Expect && CTrayStory::IsTrayExpectation(step.expect.kind))
    {
        return m_tray.CheckExpectation(step.expect);
    }
    if (step.action == EAction::Expect && step.expect.kind == EExpectKind::DuplicateMac)
    {
        return CheckDuplicateMac(step.expect.number);
    }
    switch (step.action)
    {
        case EAction::Install:
            return RunServiceCommand(L"-i");
        case EAction::Uninstall:
            return RunServiceCommand(L"-u");
        case EAction::Start:
            return Start(step.args);
        case EAction::Stop:
            return Stop();
        case EAction::Crash:
            return Crash();
        case EAction::Dock:
        case EAction::Undock:
            // Dock and Undock set presence, Plug and Unplug set the cable, and Enable and Disable
            // set the by-hand state; these steps report no failure.
            devices.SetPresent(step.adapter, step.action == EAction::Dock);
            return std::nullopt;
        case EAction::Plug:
        case EAction::Unplug:
            devices.SetCable(step.adapter, step.action == EAction::Plug);
            return std::nullopt;
        case EAction::Enable:
        case EAction::Disable:
            devices.SetEnabledByHand(step.adapter, step.action == EAction::Enable);
            return std::nullopt;
        case EAction::Suspend:
            // Suspend and resume reach the services as power events through the simulated SCM.
            m_notebook.Scm().BroadcastPowerEvent(kPbtApmSuspend);
            return std::nullopt;
        case EAction::Resume:
            m_notebook.Scm().BroadcastPowerEvent(kPbtApmResumeAutomatic);
            return std::nullopt;
        case EAction::Status:
        case EAction::EnableCloning:
        case EAction::DisableCloning:
        case EAction::CheckUpdates:
            return CallService(step);
        case EAction::SignIn:
            // A sign-in always happens in the console session.
            m_notebook.Sessions().SignIn(m_notebook.Sessions().ConsoleSession(), step.account);
            return std::nullopt;
        case EAction::Updater:
            // The new ending applies to update.exe runs from this step on.
            m_updater.SetNextRun({step.exitCode, step.durationMs});
            return std::nullopt;
        case EAction::Expect:
            return CheckExpectation(m_notebook, step.expect);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> CStoryRunner::CallService(const StoryStep& step)
{
    // kdxctl runs as the step's account, so the service sees a client of that identity; its image
    // path is quoted to keep a path with spaces whole.
    uint32_t pid =
        m_notebook.StartProcess(std::wstring(L"\"") + kKdxCtlImagePath + L"\" " + KdxCtlCommand(step.action),
                                m_notebook.Security().IdentityOf(step.account));
    int exitCode = m_notebook.WaitProcess(pid);
    m_view.FlushConsole(pid);
    // kdxctl's exit code carries the RPC status; both sides are compared as uint32_t, so a
    // negative int matches the status with the same bits.
    if (static_cast<uint32_t>(exitCode) != step.callStatus)
    {
        return "the call ended with " + DescribeRpcStatus(static_cast<uint32_t>(exitCode)) + ", not " +
               DescribeRpcStatus(step.callStatus);
    }
    // Only a successful status call has output to check; the other calls need just the right
    // status.
    if (step.action != EAction::Status || exitCode != 0)
    {
        return std::nullopt;
    }

    // kdxctl's lines "Name: value", against what the step expects.
    std::wstring output = m_notebook.ProcessOutput(pid);
    std::map<std::wstring, std::wstring> values;
    size_t start = 0;
    // Each line is split at its first ": ", e.g. "Cloning: 1" gives Cloning = "1"; lines without
    // it are skipped, and a repeated name keeps its last value.
    while (start < output.size())
    {
        size_t end = output.find(L'\n', start);
        std::wstring line =
            output.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        size_t colon = line.find(L": ");
        if (colon != std::wstring::npos)
        {
            values[line.substr(0, colon)] = line.substr(colon + 2);
        }
        start = end == std::wstring::npos ? output.size() : end + 1;
    }
    std::string mismatches;
    // A name kdxctl did not print reads as an empty string through operator[]; mismatches join
    // with commas, e.g. Cloning is "0", not "1".
    auto check = [&](const wchar_t* name, const std::optional<std::wstring>& expected)
    {
        if (expected && values[name] != *expected)
        {
            mismatches += (mismatches.empty() ? "" : ", ") + sim::WideToUtf8(name) + " is \"" +
                          sim::WideToUtf8(values[name]) + "\", not \"" + sim::WideToUtf8(*expected) + "\"";
        }
    };
    // Numeric fields are compared as decimal text, so an expected enabled of 1 must match the
    // printed "1".
    auto number = [](const std::optional<int32_t>& value)
    { return value ? std::optional<std::wstring>(std::to_wstring(*value)) : std::nullopt; };
    check(L"Enabled", number(step.status.enabled));
    check(L"Cloning", number(step.status.cloning));
    check(L"CableUnplugged", number(step.status.cableUnplugged));
    check(L"DockAdapterName", step.status.dockAdapterName);
    check(L"SourceAdapterName", step.status.sourceAdapterName);
    if (!mismatches.empty())
    {
        return mismatches;
    }
    return std::nullopt;
}

std::optional<std::string> CStoryRunner::CheckDuplicateMac(int64_t limitMs)
{
    // Only snapshots up to the current simulated time count, so the check sees the run so far.
    std::vector<DuplicateMac> duplicates =
        FindDuplicateMacs(m_recording.Adapters(), m_notebook.Scheduler().NowMs());
    int64_t total = DuplicateMacTotalMs(duplicates);
    // A limit of 0 means never: an address shared for less than a millisecond is shared all the same.
    if (total <= limitMs && (limitMs > 0 || duplicates.empty()))
    {
        // Example: a limit of 300 ms with 150 ms shared so far passes, while 450 ms fails.
        return std::nullopt;
    }
    // The report gives the total and the number of shared stretches, and names only the first
    // stretch's adapters, start time and MAC.
    const DuplicateMac& first = duplicates.front();
    std::string names;
    for (const std::string& name : first.adapters)
    {
        names += (names.empty() ? "\"" : " and \"") + name + "\"";
    }
    return "they did for " + std::to_string(total) + " ms (" + std::to_string(duplicates.size()) +
           (duplicates.size() == 1 ? " time" : " times") + "), first at " + FormatTimeInText(first.startMs) +
           ": " + names + " with MAC " + first.mac;
}

std::optional<std::string> CStoryRunner::RunServiceCommand(const wchar_t* option)
{
    // The -i or -u run is the service program run as a console command; its output is flushed to
    // the view before any exit code is shown.
    uint32_t pid = m_notebook.StartProcess(L"\"" + ServiceImagePath() + L"\" " + option);
    int exitCode = m_notebook.WaitProcess(pid);
    m_view.FlushConsole(pid);
    if (exitCode != 0)
    {
        // The program's own answer, as a console shows it; not a failure of the story.
        m_view.Line("console", "(exit code " + std::to_string(exitCode) + ")");
    }
    return std::nullopt;
}

std::optional<std::string> CStoryRunner::Start(const std::vector<std::wstring>& args)
{
    // Starting has two stages: the SCM must accept the request, then the service must report
    // running within kStartTimeoutMs of simulated time, 30 s.
    Win32Error error = m_notebook.Scm().StartService(kServiceName, args);
    if (error != kErrorSuccess)
    {
        return ServiceError("StartService", error);
    }
    if (!m_notebook.Scm().WaitForState(kServiceName, kServiceRunning, kStartTimeoutMs))
    {
        return "the service did not report running within " + std::to_string(kStartTimeoutMs / 1000) + " s";
    }
    return std::nullopt;
}

std::optional<std::string> CStoryRunner::Stop()
{
    // Stopping likewise needs the SCM to accept the stop control and then the stopped state within
    // kStopTimeoutMs, 120 s.
    Win32Error error = m_notebook.Scm().Control(kServiceName, kServiceControlStop);
    if (error != kErrorSuccess)
    {
        return ServiceError("ControlService", error);
    }
    if (!m_notebook.Scm().WaitForState(kServiceName, kServiceStopped, kStopTimeoutMs))
    {
        return "the service did not stop within " + std::to_string(kStopTimeoutMs / 1000) + " s";
    }
    return std::nullopt;
}

std::optional<std::string> CStoryRunner::Crash()
{
    // A pid of 0 means the SCM has no process for the service; otherwise the process is ended at
    // once, without the service's own stop handling.
    uint32_t pid = m_notebook.Scm().ServiceProcess(kServiceName);
    if (pid == 0)
    {
        return std::string("the service is not running");
    }
    m_notebook.CrashProcess(pid);
    return std::nullopt;
}

} // namespace kdx::kdxsim
