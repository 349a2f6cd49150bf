// Installing and removing the service from a console, with its event source and the Sources list.
#include "tests/support/ServiceSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kdx;
using namespace kdx::test;

namespace
{

// The service's key and its event source's key in the simulated registry.
constexpr wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\KDXSVC64";
constexpr wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KDXSVC64";

// Splits the stored Sources bytes into names, stopping at the first empty string or at the end of
// the text; a missing value gives no names.
std::vector<std::wstring> Sources(CServiceSim& service)
{
    std::vector<std::wstring> names;
    auto value = service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources");
    if (!value)
    {
        return names;
    }
    std::wstring text = sim::RegBytesToWide(value->data);
    // Each step skips the name just read and its terminator, e.g. "A\0BC\0\0" yields "A" at 0 and
    // "BC" at 2, then stops at the empty string at 5.
    for (size_t i = 0; i < text.size() && text[i] != L'\0'; i += names.back().size() + 1)
    {
        // c_str keeps a terminator after the text, so the last name still ends even when the
        // stored bytes lack one.
        names.emplace_back(text.c_str() + i);
    }
    return names;
}

TEST(InstallTest, InstallsTheServiceAndItsEventSource)
{
    CServiceSim service;
    EXPECT_EQ(service.RunCommand(L"-i"), 0);
    EXPECT_EQ(service.LastOutput(), L"Orvant Clone MAC Address Service installed.\n");

    sim::CSimRegistry& reg = service.Sim().Registry();
    EXPECT_EQ(reg.ReadDword(kServiceKey, L"Type"), 0x110u);
    EXPECT_EQ(reg.ReadDword(kServiceKey, L"Start"), 2u);
    EXPECT_EQ(reg.ReadDword(kServiceKey, L"ErrorControl"), 1u);
    // ImagePath is stored in quotes, which the next test depends on.
    EXPECT_EQ(reg.ReadString(kServiceKey, L"ImagePath"), L"\"" + service.ImagePath() + L"\"");
    EXPECT_EQ(reg.ReadString(kServiceKey, L"DisplayName"), L"Orvant Clone MAC Address Service");
    EXPECT_EQ(reg.ReadString(kServiceKey, L"ObjectName"), L"LocalSystem");
    EXPECT_EQ(reg.ReadValue(kServiceKey, L"DependOnService")->data, sim::RegMultiStringBytes({L"RPCSS"}));

    auto messageFile = reg.ReadValue(kSourceKey, L"EventMessageFile");
    ASSERT_TRUE(messageFile);
    EXPECT_EQ(messageFile->type, kRegExpandSz);
    // The message file is the unquoted path, stored as an expandable string.
    EXPECT_EQ(messageFile->data, sim::RegStringBytes(service.ImagePath()));
    EXPECT_EQ(reg.ReadDword(kSourceKey, L"TypesSupported"), 7u);
    // The service's name is appended after the entries the simulation already lists.
    EXPECT_EQ(Sources(service), (std::vector<std::wstring>{L"Application Error", L"Application Hang",
                                                           L"Application", L"KDXSVC64"}));

    auto records = service.Sim().EventLog().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"Service installed");
    EXPECT_EQ(records[0].type, kEventLogInformationType);
    EXPECT_EQ(records[0].eventId, 0xFFFFFFFFu);
    EXPECT_EQ(records[0].source, L"KDXSVC64");
}

// The service lives under "C:\\Program Files\\...": the record read as a command line must not start a program
// at the path's first blank.
TEST(InstallTest, AProgramAtTheFirstBlankOfTheServicesPathIsNeverStarted)
{
    CServiceSim service;
    ASSERT_NE(service.ImagePath().find(L"C:\\Program Files\\"), std::wstring::npos);
    // Shared and atomic, so the callback the simulation holds and the test read one flag,
    // whichever thread runs the callback.
    auto programRan = std::make_shared<std::atomic<bool>>(false);
    // A program placed where an unquoted path would be cut at its first blank.
    service.Sim().AddProgram(sim::SimProgram{L"C:\\Program.exe", [programRan](CPlatform&)
                                             {
                                                 *programRan = true;
                                                 return 0;
                                             },
                                             {},
                                             {}});
    ASSERT_EQ(service.RunCommand(L"-i"), 0);
    service.Sim().Scm().StartService(L"KDXSVC64", {});
    service.Sim().Scm().WaitForState(L"KDXSVC64", kServiceRunning);
    // Started from the quoted record, the service runs itself and not the planted program.
    EXPECT_FALSE(*programRan);
    service.Stop();

    // The same record unquoted starts the other program: the service manager's reading is the system's.
    service.Sim().Registry().WriteString(kServiceKey, L"ImagePath", service.ImagePath(), kRegExpandSz);
    EXPECT_EQ(service.Sim().Scm().StartService(L"KDXSVC64", {}), kErrorSuccess);
    // One simulated second lets the started program run before the flag is read.
    service.Sim().Wait(1000);
    EXPECT_TRUE(*programRan);
}

TEST(InstallTest, SecondInstallFailsAndLeavesSourcesAsTheyWere)
{
    CServiceSim service;
    // "/install" is accepted as well as "-i".
    ASSERT_EQ(service.RunCommand(L"/install"), 0);
    auto before = service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources");

    EXPECT_EQ(service.RunCommand(L"-i"), static_cast<int>(kErrorServiceExists));
    EXPECT_EQ(service.LastOutput(), L"CreateService failed - The specified service already exists.\n");
    // A failed second install does not add the name to Sources again.
    EXPECT_EQ(service.Sim().Registry().ReadValue(kApplicationLogKey, L"Sources"), before);
}

TEST(InstallTest, UninstallRemovesServiceSourceAndName)
{
    CServiceSim service;
    ASSERT_EQ(service.RunCommand(L"-i"), 0);
    EXPECT_EQ(service.RunCommand(L"-u"), 0);
    // Not running: no stop messages.
    EXPECT_EQ(service.LastOutput(), L"\nOrvant Clone MAC Address Service removed.\n");
    EXPECT_FALSE(service.Sim().Registry().KeyExists(kServiceKey));
    EXPECT_FALSE(service.Sim().Registry().KeyExists(kSourceKey));
    EXPECT_EQ(Sources(service),
              (std::vector<std::wstring>{L"Application Error", L"Application Hang", L"Application"}));

    // Removing again fails at OpenService, and its error code becomes the exit code.
    EXPECT_EQ(service.RunCommand(L"-u"), static_cast<int>(kErrorServiceDoesNotExist));
    EXPECT_EQ(service.LastOutput(),
              L"OpenService() failed - The specified service does not exist as an installed service.\n");
}

TEST(InstallTest, UninstallStopsARunningServiceFirst)
{
    CServiceSim service;
    service.InstallAndStart();
    EXPECT_EQ(service.RunCommand(L"-u"), 0);
    EXPECT_EQ(service.LastOutput(),
              L"Stopping Orvant Clone MAC Address Service.\nOrvant Clone MAC Address Service "
              L"stopped.\n\nOrvant Clone MAC Address Service removed.\n");
    EXPECT_FALSE(service.Sim().Registry().KeyExists(kServiceKey));
}

TEST(InstallTest, WithoutSwitchFromAConsoleTheDispatcherFails)
{
    CServiceSim service;
    // An empty command line, a switch in the wrong case and an unknown switch all fall through to
    // the dispatcher.
    for (const wchar_t* args : {L"", L"-U", L"-x install"})
    {
        // Records build up across passes in the one simulation, so each pass looks only at those
        // written since it began.
        size_t before = service.Sim().EventLog().RecordCount();
        EXPECT_EQ(service.RunCommand(args), static_cast<int>(kErrorFailedServiceControllerConnect));
        EXPECT_EQ(service.LastOutput(), L"");
        auto records = service.Sim().EventLog().RecordsSince(before);
        ASSERT_EQ(records.size(), 1u);
        // The failure is logged as an error record, and nothing is printed to the console.
        EXPECT_EQ(records[0].text, L"The service process could not connect to the service controller.");
        EXPECT_EQ(records[0].type, kEventLogErrorType);
    }
}

} // namespace
