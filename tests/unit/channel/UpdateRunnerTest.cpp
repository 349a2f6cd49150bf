// The updater on the simulated notebook: update.exe from the service's folder started in the console user's
// session with the logon process's token, its command line, the outcome of each exit code in the event log,
// the Parameters key and the tray's notifications, what stops a start, a stop while it runs, the starts of
// the idle tick, and a second start while one runs.
#include "platform/sim/SimUpdater.h"
#include "platform/sim/Utf16.h"
#include "tests/support/ChannelSim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace kdx;
using namespace kdx::protocol;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

// The path of update.exe in the service's folder; tests expect the service to start the program at
// this path.
constexpr wchar_t kUpdaterPath[] = L"C:\\Program Files\\Orvant\\update.exe";
// Every expected command line begins with this quoted path, followed by the options.
constexpr wchar_t kQuotedUpdater[] = L"\"C:\\Program Files\\Orvant\\update.exe\"";

class UpdateRunnerTest : public testing::Test
{
  protected:
    // With withUpdater, a simulated update.exe is placed at kUpdaterPath; NoUpdaterTest passes
    // false and leaves the folder without one.
    explicit UpdateRunnerTest(bool withUpdater = true)
    {
        if (withUpdater)
        {
            // m_updater stays empty without the updater, so SetNextRun may only be called in
            // fixtures that were constructed with it.
            m_updater.emplace(Sim(), kUpdaterPath);
        }
    }

    sim::CSimNotebook& Sim() { return m_notebook.Sim(); }

    // The service running with a registered tray application.
    void StartWithTray()
    {
        m_notebook.InstallAndStart();
        m_notebook.StartTrayStandIn();
    }
    RpcStatus CheckForUpdates()
    {
        // The call answers 0 even when nothing is started, as several tests below show; a process
        // list that cannot be taken answers its error code instead.
        return m_notebook.Call(sim::kSimConsoleUser,
                               [](CServiceControlClient& s) { return s.CheckForUpdates(); });
    }
    std::optional<uint32_t> Updating()
    {
        // Gives nullopt when the value was never written, which tests use to show that no start
        // got as far as writing it.
        return Sim().Registry().ReadDword(m_notebook.ParametersKey(), L"Updating");
    }
    std::vector<std::wstring> UpdaterCommandLines()
    {
        std::vector<std::wstring> lines;
        // Collects every program started in any session, in start order.
        for (const sim::SimProgramStart& start : Sim().Sessions().ProgramStarts())
        {
            lines.push_back(start.commandLine);
        }
        return lines;
    }
    // The update notifications the tray received, in order: opnum and value.
    std::vector<std::pair<uint32_t, RpcLong>> UpdateNotifications()
    {
        std::vector<std::pair<uint32_t, RpcLong>> seen;
        for (const TrayNotification& n : m_notebook.TrayNotifications())
        {
            // Other tray notifications are dropped, and the two update kinds keep the order in
            // which they arrived.
            if (n.opnum == kOnUpdateStarted || n.opnum == kOnUpdateFinished)
            {
                seen.emplace_back(n.opnum, n.value);
            }
        }
        return seen;
    }
    bool Logged(const std::wstring& text)
    {
        auto texts = m_notebook.EventTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::vector<std::wstring> TextsStartingWith(const std::wstring& prefix)
    {
        std::vector<std::wstring> found;
        for (const std::wstring& text : m_notebook.EventTexts())
        {
            // rfind from position 0 is a starts-with test.
            if (text.rfind(prefix, 0) == 0)
            {
                found.push_back(text);
            }
        }
        return found;
    }

    CChannelNotebook m_notebook;
    std::optional<sim::CSimUpdater> m_updater;
};

// The service's folder without update.exe.
class NoUpdaterTest : public UpdateRunnerTest
{
  protected:
    NoUpdaterTest() : UpdateRunnerTest(false) {}
};

TEST_F(UpdateRunnerTest, TheCommandLineQuotesThePathAndOrdersTheOptions)
{
    // Each case gives the silent and restart arguments of Update and the options they must add.
    // With both set, /restart comes before /silent.
    struct Case
    {
        uint32_t silent;
        uint32_t restart;
        std::wstring options;
    };
    const Case cases[] = {
        {0, 0, L""}, {1, 0, L" /silent"}, {0, 1, L" /restart"}, {1, 1, L" /restart /silent"}};
    m_notebook.InstallAndStart();
    for (const Case& c : cases)
    {
        // Each call starts one updater, so four command lines are expected, in call order.
        EXPECT_EQ(m_notebook.Service()->Update(c.silent, c.restart), 0u);
    }
    Sim().Wait(1000); // the updaters end, and their wait threads with them
    std::vector<std::wstring> expected;
    for (const Case& c : cases)
    {
        expected.push_back(kQuotedUpdater + c.options);
    }
    EXPECT_EQ(UpdaterCommandLines(), expected);
}

TEST_F(UpdateRunnerTest, TheUpdaterRunsInTheConsoleSessionWithTheLogonProcessToken)
{
    StartWithTray();
    // ASSERT rather than EXPECT, because starts[0] is read below.
    ASSERT_EQ(CheckForUpdates(), 0);
    auto starts = Sim().Sessions().ProgramStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].imagePath, kUpdaterPath);
    // The started process carries a LocalSystem identity in the console session.
    EXPECT_TRUE(starts[0].identity.account.localSystem);
    EXPECT_EQ(starts[0].identity.session, sim::kSimConsoleSession);
    EXPECT_EQ(starts[0].desktop, L"winsta0\\default");
    // With no environment block the value is 0x30 instead, as the next test shows.
    EXPECT_EQ(starts[0].creationFlags, 0x430u);
    EXPECT_TRUE(starts[0].environment);
    Sim().Wait(1000);
    // The environment block made for the start is released once the updater has ended.
    EXPECT_EQ(Sim().Sessions().OutstandingEnvironmentBlocks(), 0u);
}

TEST_F(UpdateRunnerTest, WithoutAnEnvironmentBlockTheUpdaterStartsWithTheOtherFlags)
{
    StartWithTray();
    // A failed environment block does not stop the start; the updater starts without an
    // environment and with other flags.
    Sim().Faults().FailAlways(L"CreateEnvironmentBlock", kErrorAccessDenied);
    ASSERT_EQ(CheckForUpdates(), 0);
    auto starts = Sim().Sessions().ProgramStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].creationFlags, 0x30u);
    EXPECT_FALSE(starts[0].environment);
}

struct ExitCase
{
    uint32_t exitCode;
    const wchar_t* text;
    // updatingAfter is the expected Updating value once the run has ended.
    uint32_t updatingAfter;
};

class UpdateExitCodeTest : public UpdateRunnerTest, public testing::WithParamInterface<ExitCase>
{
};

TEST_P(UpdateExitCodeTest, TheExitCodeDecidesTheEventUpdatingAndTheNotification)
{
    const ExitCase& c = GetParam();
    StartWithTray();
    // The run ends with the case's exit code after 30000 ms, so the 31000 ms wait below passes its
    // end.
    m_updater->SetNextRun({c.exitCode, 30000});
    ASSERT_EQ(CheckForUpdates(), 0);
    EXPECT_EQ(Updating(), 1u); // written at the start
    Sim().Wait(31000);
    EXPECT_TRUE(Logged(c.text));
    EXPECT_EQ(Updating(), c.updatingAfter);
    // There are exactly two update notifications: started with 0, then finished carrying the exit
    // code.
    EXPECT_THAT(UpdateNotifications(), ElementsAre(std::pair<uint32_t, RpcLong>(kOnUpdateStarted, 0),
                                                   std::pair<uint32_t, RpcLong>(
                                                       kOnUpdateFinished, static_cast<RpcLong>(c.exitCode))));
    auto records = Sim().EventLog().RecordsSince(0);
    auto record =
        std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.text == c.text; });
    ASSERT_NE(record, records.end());
    EXPECT_EQ(record->type, kEventLogInformationType); // a failure too
}

// Exit code 0 clears Updating, 1467 (update available) keeps it at 1, and code 5 clears it and is
// logged in hexadecimal as 0x00000005.
INSTANTIATE_TEST_SUITE_P(
    ExitCodes, UpdateExitCodeTest,
    testing::Values(
        ExitCase{0, L"CService::OnUpdateComplete - update process finished and no update available.", 0},
        ExitCase{1467, L"CService::OnUpdateComplete - update process finished and update available.", 1},
        ExitCase{5, L"CService::OnUpdateComplete - update process failed with code 0x00000005.", 0}));

TEST_F(UpdateRunnerTest, NobodySignedInStartsNothingAndNotifiesNothing)
{
    StartWithTray();
    // With nobody signed in, the check still answers 0, but it writes no Updating value, starts
    // nothing, sends no notification and logs no CService::OnUpdate line.
    Sim().Sessions().SignOut(sim::kSimConsoleSession);
    EXPECT_EQ(CheckForUpdates(), 0);
    EXPECT_TRUE(UpdaterCommandLines().empty());
    EXPECT_TRUE(UpdateNotifications().empty());
    EXPECT_EQ(Updating(), std::nullopt);
    EXPECT_THAT(TextsStartingWith(L"CService::OnUpdate"), ElementsAre());
}

TEST_F(UpdateRunnerTest, OnlyTheLogonProcessOfTheConsoleSessionLendsItsToken)
{
    StartWithTray();
    // Somebody works in a second session with its own logon process; the console's has gone.
    Sim().Sessions().SignIn(2, sim::kSimConsoleUser);
    // Session 2 has a running logon process and the console session has none. The first check
    // therefore starts nothing, because session 2 is not the console.
    Sim().Sessions().SetWinlogonRunning(sim::kSimConsoleSession, false);
    ASSERT_TRUE(Sim().Sessions().IsWinlogonRunning(2));
    EXPECT_EQ(CheckForUpdates(), 0);
    EXPECT_TRUE(UpdaterCommandLines().empty());
    EXPECT_TRUE(UpdateNotifications().empty());

    // At the console of session 2, its logon process serves.
    Sim().Sessions().SetConsoleSession(2);
    EXPECT_EQ(CheckForUpdates(), 0);
    auto starts = Sim().Sessions().ProgramStarts();
    ASSERT_EQ(starts.size(), 1u);
    // The updater runs in the session that has become the console.
    EXPECT_EQ(starts[0].identity.session, 2u);
}

TEST_F(UpdateRunnerTest, AFailedCreationNotifiesItsCodeAndLeavesUpdatingAlone)
{
    StartWithTray();
    Sim().Faults().FailAlways(L"CreateProcessAsUserW", kErrorAccessDenied);
    EXPECT_EQ(CheckForUpdates(), 0);
    Sim().Wait(1000);
    EXPECT_EQ(Updating(), std::nullopt);
    // Neither Updating nor m_bUpdateStarted records a start that did not happen. The tray gets
    // only a started notification carrying the error, with no finished one.
    EXPECT_EQ(m_notebook.Service()->m_bUpdateStarted, 0u);
    EXPECT_THAT(UpdateNotifications(), ElementsAre(std::pair<uint32_t, RpcLong>(
                                           kOnUpdateStarted, static_cast<RpcLong>(kErrorAccessDenied))));
}

TEST_F(UpdateRunnerTest, AProcessListThatCannotBeTakenAnswersItsCode)
{
    StartWithTray();
    for (const wchar_t* operation : {L"CreateToolhelp32Snapshot", L"Process32FirstW"})
    {
        SCOPED_TRACE(sim::WideToUtf8(operation));
        // The rule is removed at the end of each round, so each round fails only its own
        // operation.
        int rule = Sim().Faults().FailAlways(operation, kErrorNotEnoughMemory);
        EXPECT_EQ(CheckForUpdates(), static_cast<RpcStatus>(kErrorNotEnoughMemory));
        // The kdxctl command exits with the same code that the RPC call answers.
        EXPECT_EQ(m_notebook.KdxCtl(L"check-updates"), static_cast<int>(kErrorNotEnoughMemory));
        Sim().Faults().Remove(rule);
    }
    EXPECT_TRUE(UpdaterCommandLines().empty());
    EXPECT_TRUE(UpdateNotifications().empty());
}

TEST_F(UpdateRunnerTest, EachTokenStepThatFailsStartsNothing)
{
    StartWithTray();
    for (const wchar_t* operation : {L"OpenProcess", L"OpenProcessToken", L"LookupPrivilegeValueW",
                                     L"DuplicateTokenEx", L"SetTokenInformation"})
    {
        SCOPED_TRACE(sim::WideToUtf8(operation));
        int rule = Sim().Faults().FailAlways(operation, kErrorAccessDenied);
        // Each failed token step still answers 0. It starts nothing and leaves no environment
        // block behind.
        EXPECT_EQ(CheckForUpdates(), 0);
        Sim().Faults().Remove(rule);
    }
    EXPECT_TRUE(UpdaterCommandLines().empty());
    EXPECT_TRUE(UpdateNotifications().empty());
    EXPECT_EQ(Sim().Sessions().OutstandingEnvironmentBlocks(), 0u);
}

TEST_F(UpdateRunnerTest, AFailedPrivilegeStepStillStarts)
{
    StartWithTray();
    // Unlike the token steps of the previous test, a failed privilege adjustment does not prevent
    // the start.
    Sim().Faults().FailAlways(L"AdjustTokenPrivileges", kErrorAccessDenied);
    EXPECT_EQ(CheckForUpdates(), 0);
    EXPECT_EQ(UpdaterCommandLines().size(), 1u);
}

TEST_F(UpdateRunnerTest, OnlyTheUpdaterInTheServicesFolderIsStarted)
{
    // A program at the first blank of the folder's path: an unquoted command line would start it.
    sim::CSimUpdater stranger(Sim(), L"C:\\Program.exe");
    StartWithTray();
    ASSERT_EQ(CheckForUpdates(), 0);
    auto starts = Sim().Sessions().ProgramStarts();
    // There is exactly one start, and it is update.exe, not the program at C:\Program.exe.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].imagePath, kUpdaterPath);
}

TEST_F(NoUpdaterTest, AMissingUpdaterIsAFailedCreationEvenWithAProgramAtTheBlank)
{
    sim::CSimUpdater stranger(Sim(), L"C:\\Program.exe");
    StartWithTray();
    EXPECT_EQ(CheckForUpdates(), 0);
    Sim().Wait(1000);
    // Without update.exe nothing is started, not even the program at the blank. The tray gets the
    // creation error kErrorFileNotFound.
    EXPECT_TRUE(Sim().Sessions().ProgramStarts().empty());
    EXPECT_EQ(Updating(), std::nullopt);
    EXPECT_THAT(UpdateNotifications(), ElementsAre(std::pair<uint32_t, RpcLong>(
                                           kOnUpdateStarted, static_cast<RpcLong>(kErrorFileNotFound))));
}

TEST_F(UpdateRunnerTest, ASecondStartWhileOneRunsLosesNeitherEnd)
{
    StartWithTray();
    // The first updater runs for 60 s and ends with 0; the second is started while the first still
    // runs and ends after 10 s with 5.
    m_updater->SetNextRun({0, 60000});
    ASSERT_EQ(CheckForUpdates(), 0);
    m_updater->SetNextRun({5, 10000});
    ASSERT_EQ(CheckForUpdates(), 0);
    Sim().Wait(61000);
    EXPECT_EQ(UpdaterCommandLines().size(), 2u);
    // Completions are logged in the order the updaters end: the 10 s run with 5 first, then the 60
    // s run with 0.
    EXPECT_THAT(
        TextsStartingWith(L"CService::OnUpdateComplete"),
        ElementsAre(L"CService::OnUpdateComplete - update process failed with code 0x00000005.",
                    L"CService::OnUpdateComplete - update process finished and no update available."));
    auto notifications = UpdateNotifications();
    ASSERT_EQ(notifications.size(), 4u);
    // The two finishes come last and in end order: 5, then 0.
    EXPECT_EQ(notifications[2], (std::pair<uint32_t, RpcLong>(kOnUpdateFinished, 5)));
    EXPECT_EQ(notifications[3], (std::pair<uint32_t, RpcLong>(kOnUpdateFinished, 0)));
}

TEST_F(UpdateRunnerTest, AStopWhileTheUpdaterRunsLeavesItRunningAndTheUpdatePending)
{
    StartWithTray();
    // An hour-long run, so the updater is still running when the service stops.
    m_updater->SetNextRun({0, 3600000});
    ASSERT_EQ(CheckForUpdates(), 0);
    uint32_t updater = Sim().Sessions().ProgramStarts().at(0).pid;
    // Stopping the service does not end the updater. The service logs a warning and leaves
    // Updating at 1.
    m_notebook.Stop();
    EXPECT_TRUE(
        Logged(L"CService::UpdateThreadProc() - service terminated while update process still running."));
    EXPECT_EQ(Updating(), 1u);
    EXPECT_TRUE(Sim().IsProcessRunning(updater));
    EXPECT_THAT(TextsStartingWith(L"CService::OnUpdateComplete"), ElementsAre());
    // The warning comes before the service's last word.
    auto texts = m_notebook.EventTexts();
    EXPECT_EQ(texts.back(), L"CService::Run() - service terminated.");
}

TEST_F(UpdateRunnerTest, AnUpdateLeftPendingResumesWithRestartAndSilentOnceATrayRegisters)
{
    // Updating is set to 1 before the service starts, as a run that stopped during an update would
    // leave it.
    Sim().Registry().WriteDword(m_notebook.ParametersKey(), L"Updating", 1);
    m_notebook.InstallAndStart();
    // For 20 simulated seconds without a tray, nothing is started.
    Sim().Wait(20000);
    EXPECT_TRUE(UpdaterCommandLines().empty()); // no tray yet
    m_notebook.StartTrayStandIn();
    Sim().Wait(6000);
    // Within 6 s of the tray registering, the pending update resumes with both options.
    EXPECT_THAT(UpdaterCommandLines(), ElementsAre(std::wstring(kQuotedUpdater) + L" /restart /silent"));
}

TEST_F(UpdateRunnerTest, TheIdleTickStartsTheUpdaterOncePerRun)
{
    m_updater->SetNextRun({kErrorUpdateAvailable, 1000}); // leaves Updating at 1 for every later tick
    // Started with -update, the service's idle ticks start the updater.
    m_notebook.InstallAndStart({L"-update"});
    m_notebook.StartTrayStandIn();
    Sim().Wait(60000);
    // Across 60 s of ticks there is only one start, with /silent alone, although Updating stays at
    // 1.
    EXPECT_THAT(UpdaterCommandLines(), ElementsAre(std::wstring(kQuotedUpdater) + L" /silent"));
    EXPECT_EQ(Updating(), 1u);

    // The next run resumes it, once the tray has registered with it.
    m_notebook.Stop();
    // A new run of the service, with a tray registered anew, resumes the pending update as the
    // second start.
    m_notebook.InstallAndStart();
    m_notebook.StopTrayStandIn();
    m_notebook.StartTrayStandIn();
    Sim().Wait(30000); // the dock is cloned again first: no idle tick meanwhile
    EXPECT_EQ(UpdaterCommandLines().size(), 2u);
    EXPECT_EQ(UpdaterCommandLines().back(), std::wstring(kQuotedUpdater) + L" /restart /silent");
}

TEST_F(UpdateRunnerTest, ATickThatFindsNobodySignedInTriesAgainAtEachTick)
{
    Sim().Sessions().SignOut(sim::kSimConsoleSession);
    m_notebook.InstallAndStart({L"-update"});
    m_notebook.StartTrayStandIn();
    Sim().Wait(30000);         // the clone of the dock first, then idle ticks
    EXPECT_EQ(Updating(), 1u); // written by the daily check before its call
    EXPECT_TRUE(UpdaterCommandLines().empty());
    // The entry line for Update(1, 1) appears at least twice, because each tick tries again while
    // nobody is signed in.
    EXPECT_GE(TextsStartingWith(L"Entering CService::Update(1, 1)").size(), 2u);

    Sim().Sessions().SignIn(sim::kSimConsoleSession, sim::kSimConsoleUser);
    Sim().Wait(10000);
    // After sign-in, a later tick starts the updater with both options.
    EXPECT_THAT(UpdaterCommandLines(), ElementsAre(std::wstring(kQuotedUpdater) + L" /restart /silent"));
}

} // namespace
