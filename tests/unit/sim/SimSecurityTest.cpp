// Processes' own tokens on the simulated notebook: each shows the account its process runs as (a service's:
// the account its record names), and a process that has ended can no longer be opened.
#include "platform/Handles.h"
#include "platform/sim/RegTree.h"
#include "platform/sim/SimNotebook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

// The program image the fixture registers and StartWaiter launches by its quoted path.
constexpr wchar_t kWaiterPath[] = L"C:\\Tests\\waiter.exe";
constexpr wchar_t kServiceName[] = L"Waiter";
// Registry key the service manager reads for the Waiter service; tests write ImagePath, ObjectName
// and other values here before starting or querying it.
constexpr wchar_t kServiceRecord[] = L"SYSTEM\\CurrentControlSet\\Services\\Waiter";

class SimSecurityTest : public testing::Test
{
  protected:
    SimSecurityTest()
    {
        // Manual-reset and unsignalled, so every waiter the test starts keeps running until one
        // SetEvent releases them all; the program returns its wait result as its exit code.
        m_hGo = m_notebook.Kernel().CreateEventW(true, false);
        // Runs until the test lets it end.
        m_notebook.AddProgram(
            {kWaiterPath,
             [this](CPlatform& platform)
             { return static_cast<int>(platform.Kernel().WaitForSingleObject(m_hGo, kInfinite)); },
             {},
             {}});
    }
    // Unchecked discards the close result.
    ~SimSecurityTest() override { Unchecked(m_notebook.Kernel().CloseHandle(m_hGo)); }

    uint32_t StartWaiter(const std::wstring& account)
    {
        // Starts the registered program by its quoted path as the identity the notebook gives for
        // the account name, and returns the new process id.
        return m_notebook.StartProcess(std::wstring(L"\"") + kWaiterPath + L"\"",
                                       m_notebook.Security().IdentityOf(account));
    }

    // The user SID of the process's token, read as a program reads it; empty when a step fails (its error in
    // m_error).
    std::vector<uint8_t> ProcessAccount(uint32_t pid)
    {
        // Goes through m_platform, the driver's platform, so the lookup takes the same calls a
        // program would.
        ISecurity& security = m_platform.Security();
        ISessions& sessions = m_platform.Sessions();
        // CKernelHandle closes the process and token handles when they leave scope, on the failure
        // path too.
        CKernelHandle process(m_platform.Kernel(),
                              sessions.OpenProcess(kProcessQueryLimitedInformation, false, pid));
        CKernelHandle token(m_platform.Kernel());
        // Room for the record plus the largest SID, aligned for TokenUser, so one call is enough.
        alignas(TokenUser) uint8_t record[sizeof(TokenUser) + kSecurityMaxSidSize];
        uint32_t length = 0;
        // The steps short-circuit: a failed open skips the rest, and m_error takes the last error
        // of the step that failed.
        if (!process || !sessions.OpenProcessToken(process.Get(), kTokenQuery, token.Put()) ||
            !security.GetTokenInformation(token.Get(), kTokenUser, record, sizeof(record), &length))
        {
            m_error = m_platform.Kernel().GetLastError();
            return {};
        }
        const auto* sid = static_cast<const uint8_t*>(reinterpret_cast<const TokenUser*>(record)->Sid);
        // length is the bytes written, record plus SID, so the copy keeps length -
        // sizeof(TokenUser) bytes from where Sid points, e.g. 28 for the console user.
        return std::vector<uint8_t>(sid, sid + length - sizeof(TokenUser));
    }

    CSimNotebook m_notebook;
    // Bound after m_notebook, which is declared first.
    CPlatform& m_platform = m_notebook.DriverPlatform();
    KernelHandle m_hGo = nullptr;
    // Error of the last failed ProcessAccount; it stays 0 until one fails.
    Win32Error m_error = 0;
};

TEST_F(SimSecurityTest, EachProcessesTokenShowsTheAccountItRunsAs)
{
    const uint32_t user = StartWaiter(kSimConsoleUser);
    const uint32_t localService = StartWaiter(kSimLocalService);
    const uint32_t system = StartWaiter(kSimLocalSystem);

    // Three processes run at once as three accounts, and each token must name its own.
    std::vector<uint8_t> userSid = ProcessAccount(user);
    EXPECT_EQ(userSid, m_notebook.Security().AccountSid(kSimConsoleUser));
    ASSERT_EQ(userSid.size(), 28u) << "S-1-5-21-X-Y-Z-RID";
    EXPECT_EQ(userSid[8], 21);
    EXPECT_EQ(ProcessAccount(localService), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0}));
    std::vector<uint8_t> systemSid = ProcessAccount(system);
    // LocalSystem's SID must equal the platform's well-known one.
    EXPECT_EQ(systemSid, WellKnownSid(kWinLocalSystemSid));

    // The second read returns a temporary vector that lives until the end of the full expression,
    // so its data() stays valid for EqualSid.
    EXPECT_TRUE(m_platform.Security().EqualSid(userSid.data(), ProcessAccount(user).data()));
    EXPECT_FALSE(m_platform.Security().EqualSid(userSid.data(), systemSid.data()));
    // Different accounts get different SIDs, here the console user and NetworkService.
    EXPECT_NE(m_notebook.Security().AccountSid(kSimConsoleUser),
              m_notebook.Security().AccountSid(kSimNetworkService));
}

TEST_F(SimSecurityTest, ATokensUserNeedsRoomForTheRecordAndItsSid)
{
    CKernelHandle process(m_platform.Kernel(),
                          m_platform.Sessions().OpenProcess(kProcessQueryLimitedInformation, false,
                                                            StartWaiter(kSimConsoleUser)));
    CKernelHandle token(m_platform.Kernel());
    ASSERT_TRUE(m_platform.Sessions().OpenProcessToken(process.Get(), kTokenQuery, token.Put()));
    TokenUser record;
    uint32_t length = 0;
    // A buffer holding only the record leaves no room for the SID, so the call fails with
    // insufficient buffer and sets length to the full size needed, record plus the 28-byte SID.
    EXPECT_FALSE(
        m_platform.Security().GetTokenInformation(token.Get(), kTokenUser, &record, sizeof(record), &length));
    EXPECT_EQ(m_platform.Kernel().GetLastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(length, sizeof(TokenUser) + 28);
}

TEST_F(SimSecurityTest, AProcessThatHasEndedCannotBeOpened)
{
    const uint32_t pid = StartWaiter(kSimConsoleUser);
    // While the process runs it can be opened.
    ASSERT_FALSE(ProcessAccount(pid).empty());
    Unchecked(m_notebook.Kernel().SetEvent(m_hGo));
    // Setting the event lets the waiter's wait return and its process end; WaitProcess returns
    // after that.
    m_notebook.WaitProcess(pid);
    EXPECT_TRUE(ProcessAccount(pid).empty());
    // An ended process fails to open with invalid parameter, and so does an id never given out.
    EXPECT_EQ(m_error, kErrorInvalidParameter);
    EXPECT_TRUE(ProcessAccount(4242).empty()) << "a process id never given out";
}

// One parameter row: the ObjectName written to the service's record and the notebook account
// expected for it.
struct ServiceAccountCase
{
    const wchar_t* objectName; // as the service's record holds it
    const wchar_t* account;    // the notebook's account its process runs as
};

class SimServiceAccountTest : public SimSecurityTest, public testing::WithParamInterface<ServiceAccountCase>
{
};

TEST_P(SimServiceAccountTest, AServiceRunsAsTheAccountItsRecordNamesInTheServicesSession)
{
    // The least the record needs here: image path and account name.
    m_notebook.Registry().WriteString(kServiceRecord, L"ImagePath", kWaiterPath);
    m_notebook.Registry().WriteString(kServiceRecord, L"ObjectName", GetParam().objectName);
    ASSERT_EQ(m_notebook.Scm().StartService(kServiceName), kErrorSuccess);
    const uint32_t pid = m_notebook.Scm().ServiceProcess(kServiceName);
    // ServiceProcess gives the started process's id; 0 would mean no process.
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(ProcessAccount(pid), m_notebook.Security().AccountSid(GetParam().account));
    // The service runs in the services session whatever its account.
    EXPECT_EQ(m_notebook.Security().ProcessIdentity(pid).session, kSimServicesSession);

    // The service's process as the manager reports it, and none once it has ended.
    CScHandle manager(m_platform.Scm(),
                      m_platform.Scm().OpenSCManagerW(nullptr, nullptr, kScManagerEnumerateService));
    CScHandle service(m_platform.Scm(),
                      m_platform.Scm().OpenServiceW(manager.Get(), kServiceName, kServiceQueryStatus));
    ServiceStatusProcess status;
    ASSERT_TRUE(m_platform.Scm().QueryServiceStatusEx(service.Get(), &status));
    // While the process runs the manager reports its pid; once it has ended, 0 and the stopped
    // state.
    EXPECT_EQ(status.dwProcessId, pid);
    Unchecked(m_notebook.Kernel().SetEvent(m_hGo));
    m_notebook.WaitProcess(pid);
    ASSERT_TRUE(m_platform.Scm().QueryServiceStatusEx(service.Get(), &status));
    EXPECT_EQ(status.dwProcessId, 0u);
    EXPECT_EQ(status.dwCurrentState, kServiceStopped);
}

// Four spellings of ObjectName: bare LocalSystem, two NT AUTHORITY names, and a local user written
// with ".\".
INSTANTIATE_TEST_SUITE_P(Accounts, SimServiceAccountTest,
                         testing::Values(ServiceAccountCase{L"LocalSystem", kSimLocalSystem},
                                         ServiceAccountCase{L"NT AUTHORITY\\LocalService", kSimLocalService},
                                         ServiceAccountCase{L"NT AUTHORITY\\NetworkService",
                                                            kSimNetworkService},
                                         ServiceAccountCase{L".\\User", kSimConsoleUser}));

// The configuration as a program reads it: the record's values, its strings packed after it.
TEST_F(SimSecurityTest, AServicesConfigurationNamesItsAccount)
{
    // The image path is stored as an expandable string with its quotes and must come back
    // unchanged.
    m_notebook.Registry().WriteString(kServiceRecord, L"ImagePath", L"\"C:\\Tests\\waiter.exe\"",
                                      kRegExpandSz);
    m_notebook.Registry().WriteString(kServiceRecord, L"ObjectName", L"NT AUTHORITY\\LocalService");
    m_notebook.Registry().WriteString(kServiceRecord, L"DisplayName", L"Waiter");
    m_notebook.Registry().WriteDword(kServiceRecord, L"Start", 2);
    // A multi-string; the configuration returns it as "RPCSS\0Tcpip\0\0", 5 + 1 + 5 + 1 + 1 = 13
    // characters.
    m_notebook.Registry().WriteValue(kServiceRecord, RegTreeValue{L"DependOnService", kRegMultiSz,
                                                                  RegMultiStringBytes({L"RPCSS", L"Tcpip"})});
    IServiceManager& scm = m_platform.Scm();
    CScHandle manager(scm, scm.OpenSCManagerW(nullptr, nullptr, kScManagerEnumerateService));
    CScHandle service(scm, scm.OpenServiceW(manager.Get(), kServiceName, kServiceQueryConfig));

    uint32_t needed = 0;
    // With no buffer the call fails with insufficient buffer and fills needed with the size
    // required.
    EXPECT_FALSE(scm.QueryServiceConfigW(service.Get(), nullptr, 0, &needed));
    EXPECT_EQ(m_platform.Kernel().GetLastError(), kErrorInsufficientBuffer);
    std::vector<uint8_t> buffer(needed);
    auto* config = reinterpret_cast<ServiceConfig*>(buffer.data());
    // One byte short still fails; the exact size then succeeds.
    EXPECT_FALSE(scm.QueryServiceConfigW(service.Get(), config, needed - 1, &needed));
    ASSERT_TRUE(scm.QueryServiceConfigW(service.Get(), config, needed, &needed));
    EXPECT_EQ(std::wstring(config->lpServiceStartName), L"NT AUTHORITY\\LocalService");
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"C:\\Tests\\waiter.exe\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"Waiter");
    // No load order group was written, so it reads as an empty string.
    EXPECT_EQ(std::wstring(config->lpLoadOrderGroup), L"");
    EXPECT_EQ(std::wstring(config->lpDependencies, 13), std::wstring(L"RPCSS\0Tcpip\0\0", 13));
    EXPECT_EQ(config->dwStartType, 2u);
    // "Waiter" is 6 characters plus its terminator, so lpDisplayName + 7 landing on buffer.data()
    // + needed shows the display name is packed last and needed has no slack.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(config->lpDisplayName + 7), buffer.data() + needed)
        << "the strings end where the size needed says";

    // The account's SID is the system's well-known one.
    alignas(8) uint8_t sid[kSecurityMaxSidSize];
    // size goes in as the buffer's capacity and comes back as the SID's length.
    uint32_t size = sizeof(sid);
    ASSERT_TRUE(m_platform.Security().CreateWellKnownSid(kWinLocalServiceSid, sid, &size));
    EXPECT_EQ(std::vector<uint8_t>(sid, sid + size), m_notebook.Security().AccountSid(kSimLocalService));
}

TEST_F(SimSecurityTest, AServiceOfAnAccountTheNotebookLacksDoesNotStart)
{
    // ".\Nobody" names no account the notebook has, so StartService returns an error and no
    // process is recorded.
    m_notebook.Registry().WriteString(kServiceRecord, L"ImagePath", kWaiterPath);
    m_notebook.Registry().WriteString(kServiceRecord, L"ObjectName", L".\\Nobody");
    EXPECT_NE(m_notebook.Scm().StartService(kServiceName), kErrorSuccess);
    EXPECT_EQ(m_notebook.Scm().ServiceProcess(kServiceName), 0u);
}

} // namespace
} // namespace kdx::sim
