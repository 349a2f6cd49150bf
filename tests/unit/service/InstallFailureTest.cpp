// Every way installing, removing and starting from a console can fail: the console text, the exit code and
// what is left behind.
#include "tests/support/Notebook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// The service's own key; whether it exists is how these tests tell whether the service is
// installed.
constexpr wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\KDXSVC64";

// One console failure: the arguments, the call made to fail and its code, the exact console text,
// and whether the service is installed before and after.
struct FailureCase
{
    const char* what;
    const wchar_t* arguments;
    const wchar_t* operation;
    Win32Error code;
    const wchar_t* output;
    bool installedBefore;
    bool installedAfter;
};

class CommandFailureTest : public testing::TestWithParam<FailureCase>
{
};

TEST_P(CommandFailureTest, PrintsTheTextAndExitsWithTheError)
{
    const FailureCase& c = GetParam();
    CServiceSim service;
    // Uninstall rows need an installed service to reach their failing call.
    if (c.installedBefore)
    {
        ASSERT_EQ(service.RunCommand(L"-i"), 0);
    }
    service.Sim().Faults().FailAlways(c.operation, c.code);
    // The process's exit code is the failing call's error code itself.
    EXPECT_EQ(service.RunCommand(c.arguments), static_cast<int>(c.code));
    EXPECT_EQ(service.LastOutput(), c.output);
    EXPECT_EQ(service.Sim().Registry().KeyExists(kServiceKey), c.installedAfter);
    // Every service manager handle is closed on each failure path.
    EXPECT_EQ(service.Sim().Scm().OpenHandleCount(), 0u);
}

// Install messages read "OpenSCManager failed" while uninstall messages read "OpenSCManager()
// failed"; a failed lookup of the program's path prints nothing at all, yet still exits with its
// code.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandFailureTest,
    testing::Values(FailureCase{"path", L"-i", L"GetModuleFileNameW", kErrorAccessDenied, L"", false, false},
                    FailureCase{"manager_on_install", L"-i", L"OpenSCManagerW", kErrorAccessDenied,
                                L"OpenSCManager failed - Access is denied.\n", false, false},
                    FailureCase{
                        "create", L"-i", L"CreateServiceW", kErrorServiceMarkedForDelete,
                        L"CreateService failed - The specified service has been marked for deletion.\n",
                        false, false},
                    FailureCase{"manager_on_uninstall", L"-u", L"OpenSCManagerW", kErrorAccessDenied,
                                L"OpenSCManager() failed - Access is denied.\n", true, true},
                    FailureCase{"open", L"-u", L"OpenServiceW", kErrorAccessDenied,
                                L"OpenService() failed - Access is denied.\n", true, true},
                    FailureCase{"delete", L"-u", L"DeleteService", kErrorAccessDenied,
                                L"DeleteService() failed - Access is denied.\n", true, true},
                    // A code the system has no text for: the text is empty, the code still comes out.
                    FailureCase{"no_text", L"-i", L"OpenSCManagerW", 0x20001234, L"OpenSCManager failed - \n",
                                false, false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST(InstallFailureTest, FailedUninstallKeepsTheEventSource)
{
    CServiceSim service;
    ASSERT_EQ(service.RunCommand(L"-i"), 0);
    service.Sim().Faults().FailAlways(L"DeleteService", kErrorAccessDenied);
    service.RunCommand(L"-u");
    // The event source's key outlives a deletion that failed.
    EXPECT_TRUE(service.Sim().Registry().KeyExists(std::wstring(kApplicationLogKey) + L"\\KDXSVC64"));
}

TEST(InstallFailureTest, WithoutComTheProcessDoesNothingAndExitsWithZero)
{
    // Either COM setup call failing stops the process before any install work: no output, no
    // service key, no log record, and still exit code 0.
    for (const wchar_t* operation : {L"CoInitialize", L"CoInitializeSecurity"})
    {
        CServiceSim service;
        service.Sim().Faults().FailAlways(operation, static_cast<uint32_t>(kEFail));
        EXPECT_EQ(service.RunCommand(L"-i"), 0);
        EXPECT_EQ(service.LastOutput(), L"");
        EXPECT_FALSE(service.Sim().Registry().KeyExists(kServiceKey));
        EXPECT_EQ(service.Sim().EventLog().RecordCount(), 0u);
    }
}

TEST(InstallFailureTest, AnEventSourceThatCannotBeOpenedDropsTheTextSilently)
{
    CServiceSim service;
    service.Sim().Faults().FailAlways(L"RegisterEventSourceW", kErrorAccessDenied);
    EXPECT_EQ(service.RunCommand(L"-i"), 0);
    // The install still succeeds and prints its line; only the log text is dropped, and no source
    // handle stays open.
    EXPECT_EQ(service.LastOutput(), L"Orvant Clone MAC Address Service installed.\n");
    EXPECT_EQ(service.Sim().EventLog().RecordCount(), 0u);
    EXPECT_EQ(service.Sim().EventLog().OpenSourceCount(), 0u);
}

TEST(InstallFailureTest, AnUnsplittableCommandLineRunsAsTheService)
{
    CServiceSim service;
    service.Sim().Faults().FailAlways(L"CommandLineToArgvW", kErrorNotEnoughMemory);
    // The -i switch is never seen, so the process tries to run as the service, which from a
    // console cannot reach the service controller.
    EXPECT_EQ(service.RunCommand(L"-i"), static_cast<int>(kErrorFailedServiceControllerConnect));
    EXPECT_FALSE(service.Sim().Registry().KeyExists(kServiceKey));
}

TEST(InstallFailureTest, UninstallPrintsADotPerSecondWhileTheServiceStops)
{
    // Cloned: the stop restarts the dock adapter, which takes five seconds; the look at the fifth second
    // comes while the service still stops its control channel.
    CNotebook notebook;
    notebook.InstallAndStart();
    // Ten simulated seconds give the running service time to clone the address, which the assert
    // then checks.
    notebook.Sim().Wait(10000);
    ASSERT_EQ(notebook.NetworkAddress(), L"8C1645112233");

    EXPECT_EQ(notebook.RunCommand(L"-u"), 0);
    // Past the single dot printed when the stop is idle, each further dot marks another second of
    // waiting for the stop.
    EXPECT_EQ(notebook.LastOutput(), L"Stopping Orvant Clone MAC Address Service......\n"
                                     L"Orvant Clone MAC Address Service stopped.\n\n"
                                     L"Orvant Clone MAC Address Service removed.\n");
    // Stopping during removal takes the cloned address off the adapter.
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
}

TEST(InstallFailureTest, UninstallThatCannotWatchTheStopSaysSo)
{
    CServiceSim service;
    service.InstallAndStart();
    service.Sim().Faults().FailAlways(L"QueryServiceStatus", kErrorAccessDenied);
    // Without the status the stop cannot be watched, so "failed to stop" is printed, yet the
    // removal still goes on and exits with 0.
    EXPECT_EQ(service.RunCommand(L"-u"), 0);
    EXPECT_EQ(service.LastOutput(), L"Stopping Orvant Clone MAC Address Service.\n"
                                    L"Orvant Clone MAC Address Service failed to stop.\n\n"
                                    L"Orvant Clone MAC Address Service removed.\n");
}

} // namespace
