// kdxctl on the simulated notebook: what it prints, its exit codes, and the line it leaves when a call fails.
#include "platform/sim/Utf16.h"
#include "tests/support/ChannelSim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;
using testing::HasSubstr;

namespace
{

class KdxCtlTest : public testing::Test
{
  protected:
    sim::CSimNotebook& Sim() { return m_notebook.Sim(); }

    CChannelNotebook m_notebook;
};

TEST_F(KdxCtlTest, StatusShowsTheFiveValues)
{
    m_notebook.InstallAndStart();
    // Ten simulated seconds let the service finish its clone before kdxctl reads the status;
    // without the wait, Cloning would not yet be 1.
    Sim().Wait(10000);
    // Plain status prints the five values one per line as "Name: value", in this fixed order, each
    // line ending in a newline.
    EXPECT_EQ(m_notebook.KdxCtl(L"status"), 0);
    EXPECT_EQ(m_notebook.KdxCtlOutput(), std::wstring(L"Enabled: 1\nCloning: 1\nCableUnplugged: 0\n"
                                                      L"DockAdapterName: ") +
                                             kDockName + L"\nSourceAdapterName: " + kWiredName + L"\n");
    EXPECT_EQ(m_notebook.KdxCtlErrors(), L"");

    // With --json the same five values come on one line as a JSON object, the two names quoted,
    // followed by one newline.
    EXPECT_EQ(m_notebook.KdxCtl(L"status --json"), 0);
    EXPECT_EQ(
        m_notebook.KdxCtlOutput(),
        std::wstring(L"{\"Enabled\": 1, \"Cloning\": 1, \"CableUnplugged\": 0, \"DockAdapterName\": \"") +
            kDockName + L"\", \"SourceAdapterName\": \"" + kWiredName + L"\"}\n");
    m_notebook.Stop();
}

TEST_F(KdxCtlTest, JsonEscapesWhatANameMayHold)
{
    // The usual dock is removed before the start, so the adapter added next, whose name holds a
    // quote, a backslash and a tab, becomes the dock that is cloned.
    Sim().Devices().SetPresent(kDockId, false);
    Sim().Devices().AddAdapter({L"USB\\VID_17E9&PID_4306\\QUOTED000001",
                                {L"USB\\VID_17E9&PID_4306&REV_0001", L"USB\\VID_17E9&PID_4306"},
                                L"Dock \"A\" \\ B\tC",
                                L"00:0E:C6:AA:BB:DE",
                                sim::kMediaTypeWired,
                                12});
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    EXPECT_EQ(m_notebook.KdxCtl(L"status --json"), 0);
    EXPECT_THAT(m_notebook.KdxCtlOutput(),
                HasSubstr(L"\"DockAdapterName\": \"Dock \\\"A\\\" \\\\ B\\u0009C\""));
    m_notebook.Stop();
}

TEST_F(KdxCtlTest, DisableThenStatusShowsCloningOff)
{
    m_notebook.InstallAndStart();
    Sim().Wait(10000);
    // The record count is taken first, so EventTexts(from) sees only what the disable logged.
    size_t from = Sim().EventLog().RecordCount();
    EXPECT_EQ(m_notebook.KdxCtl(L"disable"), 0);
    EXPECT_EQ(m_notebook.KdxCtlOutput(), L"Cloning is switched off until the service stops.\n");
    auto texts = m_notebook.EventTexts(from);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], L"Cloning disabled.");
    EXPECT_EQ(m_notebook.KdxCtl(L"status"), 0);
    // After a disable, both Enabled and Cloning read 0.
    EXPECT_THAT(m_notebook.KdxCtlOutput(), HasSubstr(L"Enabled: 0\nCloning: 0\n"));

    EXPECT_EQ(m_notebook.KdxCtl(L"enable"), 0);
    EXPECT_EQ(m_notebook.KdxCtlOutput(), L"Cloning is switched on until the service stops.\n");
    // Enable runs the arrival again; the wait lets the clone finish before status is read.
    Sim().Wait(10000);
    EXPECT_EQ(m_notebook.KdxCtl(L"status"), 0);
    EXPECT_THAT(m_notebook.KdxCtlOutput(), HasSubstr(L"Enabled: 1\nCloning: 1\n"));

    EXPECT_EQ(m_notebook.KdxCtl(L"check-updates"), 0);
    EXPECT_EQ(m_notebook.KdxCtlOutput(), L"The service has been asked to check for updates.\n");
    m_notebook.Stop();
}

// One way a call can fail. account is who runs kdxctl, running and crashed choose whether the
// service is started and then killed, and exitCode is both kdxctl's exit code and the status named
// in the message.
struct FailureCase
{
    const char* name;
    const wchar_t* account;
    bool running;
    bool crashed;
    int exitCode;
    const wchar_t* message;
};

// Prints only the case name, so gtest's failure messages name the case.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class KdxCtlFailureTest : public KdxCtlTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(KdxCtlFailureTest, ExitsWithTheStatusAndNamesIt)
{
    const FailureCase& c = GetParam();
    // The service program runs with -i before anything else; in NotRunning no start follows, so
    // kdxctl finds no server listening.
    m_notebook.RunCommand(L"-i");
    if (c.running)
    {
        m_notebook.InstallAndStart();
    }
    if (c.crashed)
    {
        // A crash ends the service without an orderly stop, and kdxctl then meets a different
        // status (1722) than when the service was never started.
        Sim().CrashProcess(m_notebook.ServicePid());
    }
    // Every command must fail the same way: exit code equal to the status, the message on the
    // error stream, and nothing on the output.
    for (const wchar_t* command : {L"status", L"status --json", L"enable", L"disable", L"check-updates"})
    {
        EXPECT_EQ(m_notebook.KdxCtl(command, c.account), c.exitCode) << sim::WideToUtf8(command);
        EXPECT_EQ(m_notebook.KdxCtlErrors(), std::wstring(c.message) + L"\n");
        EXPECT_EQ(m_notebook.KdxCtlOutput(), L"");
    }
}

const FailureCase kFailureCases[] = {
    {"NotRunning", sim::kSimConsoleUser, false, false, 1753,
     L"the service is not running or not reachable (status 1753)"},
    {"Crashed", sim::kSimConsoleUser, true, true, 1722,
     L"the service is not running or not reachable (status 1722)"},
    {"NotAllowed", sim::kSimNetworkService, true, false, 5,
     L"access denied: the service answers interactive users, administrators and LocalSystem (status 5)"},
};

// The lambda gives each instantiated test its case name as suffix.
INSTANTIATE_TEST_SUITE_P(Cases, KdxCtlFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(KdxCtlTest, ACommandLineItDoesNotUnderstandShowsTheUsage)
{
    // Each line is wrong in its own way: empty, a misspelled command, an unknown option, and an
    // extra word after enable or after --json.
    for (const wchar_t* arguments : {L"", L"stat", L"status --xml", L"enable now", L"status --json extra"})
    {
        // A usage error exits with kdxctl::kExitUsage and writes the usage to the error stream
        // only.
        EXPECT_EQ(m_notebook.KdxCtl(arguments), kdxctl::kExitUsage) << sim::WideToUtf8(arguments);
        EXPECT_THAT(m_notebook.KdxCtlErrors(), testing::StartsWith(L"usage: kdxctl status [--json]"));
        EXPECT_EQ(m_notebook.KdxCtlOutput(), L"");
    }
    // --help prints the same usage, but to the output, and exits 0.
    EXPECT_EQ(m_notebook.KdxCtl(L"--help"), 0);
    EXPECT_THAT(m_notebook.KdxCtlOutput(), testing::StartsWith(L"usage: kdxctl status [--json]"));
}

// FailureMessage also covers statuses the failure table does not reach: 18 from check-updates gets
// a text of its own, 1747 gets a fixed authentication text, and any other status falls back to
// "<command> failed (status N)".
TEST(KdxCtlMessageTest, OtherStatusesAreNamedWithTheCommand)
{
    EXPECT_EQ(kdxctl::FailureMessage(L"check-updates", 18),
              L"the service could not start the update check (status 18)");
    EXPECT_EQ(kdxctl::FailureMessage(L"status", 1726), L"status failed (status 1726)");
    EXPECT_EQ(kdxctl::FailureMessage(L"enable", 1747),
              L"Windows authentication is not available to this program (status 1747)");
}

} // namespace
