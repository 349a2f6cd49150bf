// WMI access: connecting to a namespace, one-shot queries, and how CAdapter::Refresh reads an adapter's
// description (the query it sends, which object decides, and what every failure leaves behind).
#include "service/engine/WmiConnection.h"
#include "tests/unit/engine/EngineTest.h"

#include <gmock/gmock.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// Refresh's query is this prefix plus the adapter's PnP device ID as a single-quoted literal, with
// backslashes and quotes escaped.
constexpr wchar_t kQueryPrefix[] = L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = ";

class WmiAccessTest : public CEngineTest
{
  protected:
    // An adapter of the dock's kind with the given instance ID, MAC address and class index, cable out.
    void AddAdapter(const std::wstring& id, const std::wstring& mac, uint32_t index)
    {
        // The name is "Dock " plus the ID, so tests can check m_name against it. With the cable
        // out, the connection status reads as media disconnected.
        sim::SimAdapterConfig config{
            id, {L"USB\\VID_17E9&PID_4306&REV_0001"}, L"Dock " + id, mac, sim::kMediaTypeWired, index};
        config.cable = false;
        Sim().Devices().AddAdapter(config);
    }
};

// Connect keeps two WMI objects alive, the locator and the services. Close releases both and nulls
// the pointers, so the simulator counts no live objects afterwards.
TEST_F(WmiAccessTest, ConnectHoldsLocatorAndServicesUntilClose)
{
    CWmiConnection wmi(m_platform);
    ASSERT_TRUE(wmi.Connect(L"ROOT\\CIMV2"));
    EXPECT_TRUE(wmi.m_pLocator);
    EXPECT_TRUE(wmi.m_pServices);
    EXPECT_EQ(Sim().Wmi().LiveObjects(), 2u);
    wmi.Close();
    EXPECT_FALSE(wmi.m_pLocator);
    EXPECT_FALSE(wmi.m_pServices);
    EXPECT_EQ(Sim().Wmi().LiveObjects(), 0u);
}

// Names one step of Connect to fail, the text its fault rule matches, and the code it returns.
struct ConnectFault
{
    const wchar_t* operation;
    const wchar_t* detail;
    HResult code;
};

class WmiConnectFaultTest : public WmiAccessTest, public testing::WithParamInterface<ConnectFault>
{
};

// Whichever of the three steps fails, Connect returns false and releases what earlier steps
// created. After a failed ConnectServer or CoSetProxyBlanket, no live object may remain.
TEST_P(WmiConnectFaultTest, AFailedStepLeavesNothingHeld)
{
    const ConnectFault& fault = GetParam();
    Sim().Faults().FailAlways(fault.operation, static_cast<uint32_t>(fault.code), fault.detail);
    CWmiConnection wmi(m_platform);
    EXPECT_FALSE(wmi.Connect(L"ROOT\\CIMV2"));
    EXPECT_EQ(Sim().Faults().Fired(), 1u);
    EXPECT_FALSE(wmi.m_pLocator);
    EXPECT_FALSE(wmi.m_pServices);
    EXPECT_EQ(Sim().Wmi().LiveObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachStep, WmiConnectFaultTest,
                         testing::Values(ConnectFault{L"CoCreateInstance", L"WbemLocator",
                                                      kREGDBEClassNotReg},
                                         ConnectFault{L"ConnectServer", L"ROOT\\CIMV2", kWbemEAccessDenied},
                                         ConnectFault{L"CoSetProxyBlanket", L"", kEAccessDenied}));

// A namespace the simulated machine lacks fails Connect like a failing step does, holding nothing
// afterwards.
TEST_F(WmiAccessTest, ANamespaceThatDoesNotExistIsNoConnection)
{
    CWmiConnection wmi(m_platform);
    EXPECT_FALSE(wmi.Connect(L"ROOT\\Intel\\Thunderbolt")); // no Thunderbolt software on this notebook
    EXPECT_FALSE(wmi.m_pServices);
    EXPECT_EQ(Sim().Wmi().LiveObjects(), 0u);
}

// ExecQuery gives null both for a class that does not exist and for a failing call. FailNth with 1
// fails only the next call, so the same query succeeds right after.
TEST_F(WmiAccessTest, AFailedQueryIsAnEmptyResult)
{
    CWmiConnection wmi(m_platform);
    ASSERT_TRUE(wmi.Connect(L"ROOT\\CIMV2"));
    EXPECT_FALSE(wmi.ExecQuery(L"SELECT * FROM Win32_NoSuchClass"));
    Sim().Faults().FailNth(L"ExecQuery", 1, static_cast<uint32_t>(kWbemEFailed));
    EXPECT_FALSE(wmi.ExecQuery(L"SELECT * FROM Win32_NetworkAdapter"));
    EXPECT_TRUE(wmi.ExecQuery(L"SELECT * FROM Win32_NetworkAdapter"));
}

// Refresh returns a pointer into m_macAddress rather than a copy, which is why addresses are
// compared. The network address is the MAC without colons, so 00:11:22:AA:BB:CC becomes
// 001122AABBCC.
TEST_F(WmiAccessTest, RefreshReadsNameIndexStatusAndMacWithAndWithoutColons)
{
    AddAdapter(L"USB\\VID_17E9&PID_4306\\X", L"00:11:22:AA:BB:CC", 42);
    CAdapter adapter(m_platform, L"USB\\VID_17E9&PID_4306\\X");

    const wchar_t* mac = adapter.Refresh();
    ASSERT_TRUE(adapter.m_macAddress);
    EXPECT_EQ(mac, adapter.m_macAddress->c_str());
    EXPECT_EQ(*adapter.m_macAddress, L"00:11:22:AA:BB:CC");
    EXPECT_EQ(adapter.m_networkAddress, L"001122AABBCC");
    EXPECT_EQ(adapter.m_name, L"Dock USB\\VID_17E9&PID_4306\\X");
    EXPECT_EQ(adapter.m_index, 42u);
    EXPECT_EQ(adapter.m_connectionStatus, kConnectionMediaDisconnected);
    ExpectNothingLeftOpen();
}

// Every backslash in the ID is doubled in the query text. The rule matches only that text, so
// Fired() equal to 1 together with a null result shows the query was sent exactly so.
TEST_F(WmiAccessTest, RefreshQueriesThePnpDeviceIdWithEveryBackslashDoubled)
{
    AddAdapter(L"USB\\VID_17E9&PID_4306\\X", L"00:11:22:AA:BB:CC", 42);
    CAdapter adapter(m_platform, L"USB\\VID_17E9&PID_4306\\X");
    // The rule fires only for exactly this query text: 'USB\\VID_17E9&PID_4306\\X'.
    Sim().Faults().FailAlways(L"ExecQuery", static_cast<uint32_t>(kWbemEFailed),
                              std::wstring(kQueryPrefix) + L"'USB\\\\VID_17E9&PID_4306\\\\X'");
    EXPECT_EQ(adapter.Refresh(), nullptr);
    EXPECT_EQ(Sim().Faults().Fired(), 1u);
}

TEST_F(WmiAccessTest, AQuoteInTheInstanceIdStaysInsideTheLiteral)
{
    // The decoy's ID is where an unescaped quote would end the literal.
    AddAdapter(L"USB\\VID_17E9&PID_4306\\DOCK", L"02:00:00:00:00:01", 41);
    AddAdapter(L"USB\\VID_17E9&PID_4306\\DOCK'A", L"02:00:00:00:00:02", 42);
    int rule =
        Sim().Faults().FailAlways(L"ExecQuery", static_cast<uint32_t>(kWbemEFailed),
                                  std::wstring(kQueryPrefix) + L"'USB\\\\VID_17E9&PID_4306\\\\DOCK\\'A'");
    // The constructor already runs the query, so the rule must be set before it and fires here.
    // Once the rule is removed, Refresh must read index 42, not the decoy's 41.
    CAdapter quoted(m_platform, L"USB\\VID_17E9&PID_4306\\DOCK'A");
    EXPECT_EQ(Sim().Faults().Fired(), 1u);
    Sim().Faults().Remove(rule);

    EXPECT_NE(quoted.Refresh(), nullptr);
    EXPECT_EQ(quoted.m_macAddress, L"02:00:00:00:00:02");
    EXPECT_EQ(quoted.m_index, 42u);
}

// A disabled adapter still answers the query with its name, but no MAC can be read. Refresh
// returns null and clears both address fields while keeping the name.
TEST_F(WmiAccessTest, ADisabledAdapterHasANameButNoMac)
{
    CAdapter adapter(m_platform, kWiredId);
    ASSERT_TRUE(adapter.m_macAddress);
    Sim().Devices().SetEnabledByHand(kWiredId, false);

    EXPECT_EQ(adapter.Refresh(), nullptr);
    EXPECT_FALSE(adapter.m_macAddress);
    EXPECT_FALSE(adapter.m_networkAddress);
    EXPECT_EQ(adapter.m_name, std::wstring(kWiredName));
}

// When no object matches, Refresh clears the name, MAC and network address but keeps the index and
// connection status from the constructor's read.
TEST_F(WmiAccessTest, AnAbsentAdapterClearsTheTextsAndKeepsIndexAndStatus)
{
    CAdapter adapter(m_platform, kDockId);
    ASSERT_TRUE(adapter.m_macAddress);
    Sim().Devices().SetPresent(kDockId, false);

    EXPECT_EQ(adapter.Refresh(), nullptr);
    EXPECT_FALSE(adapter.m_name);
    EXPECT_FALSE(adapter.m_macAddress);
    EXPECT_FALSE(adapter.m_networkAddress);
    EXPECT_EQ(adapter.m_index, kDockIndex);
    EXPECT_EQ(adapter.m_connectionStatus, sim::kNetConnectionConnected);
}

struct RefreshFault
{
    const wchar_t* operation;
    const wchar_t* detail;
    HResult code;
};

class RefreshFaultTest : public WmiAccessTest, public testing::WithParamInterface<RefreshFault>
{
};

// Failing any call on Refresh's path, from creating the locator to enumerating, must clear the
// three texts and keep the index. Every object must be released. Fired() is checked as at least 1.
TEST_P(RefreshFaultTest, AFailureYieldsNoDescriptionAndLeaksNothing)
{
    CAdapter adapter(m_platform, kDockId);
    ASSERT_TRUE(adapter.m_name);
    const RefreshFault& fault = GetParam();
    Sim().Faults().FailAlways(fault.operation, static_cast<uint32_t>(fault.code), fault.detail);

    EXPECT_EQ(adapter.Refresh(), nullptr);
    EXPECT_GE(Sim().Faults().Fired(), 1u);
    EXPECT_FALSE(adapter.m_name);
    EXPECT_FALSE(adapter.m_macAddress);
    EXPECT_FALSE(adapter.m_networkAddress);
    EXPECT_EQ(adapter.m_index, kDockIndex);
    ExpectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(EachCall, RefreshFaultTest,
                         testing::Values(RefreshFault{L"CoCreateInstance", L"WbemLocator",
                                                      kREGDBEClassNotReg},
                                         RefreshFault{L"ConnectServer", L"ROOT\\CIMV2", kWbemEAccessDenied},
                                         RefreshFault{L"CoSetProxyBlanket", L"", kEAccessDenied},
                                         RefreshFault{L"ExecQuery", L"Win32_NetworkAdapter", kWbemEFailed},
                                         RefreshFault{L"Next", L"", kWbemEFailed}));

// Once one object yields a readable MAC, Refresh stops asking for more, so Next is called once.
TEST_F(WmiAccessTest, TheFirstObjectWithAReadableMacEndsTheEnumeration)
{
    CAdapter adapter(m_platform, kDockId);
    uint64_t before = Sim().Faults().Calls(L"Next");
    EXPECT_NE(adapter.Refresh(), nullptr);
    EXPECT_EQ(Sim().Faults().Calls(L"Next") - before, 1u); // not asked for another object

    // An object whose MAC address cannot be read is passed over: the enumeration goes on to its end.
    Sim().Faults().FailNth(L"Get", 1, static_cast<uint32_t>(kWbemEFailed), L"MACAddress");
    before = Sim().Faults().Calls(L"Next");
    EXPECT_EQ(adapter.Refresh(), nullptr);
    EXPECT_EQ(Sim().Faults().Calls(L"Next") - before, 2u);
    EXPECT_EQ(adapter.m_name, std::wstring(kDockName)); // read before the MAC address
    EXPECT_FALSE(adapter.m_networkAddress);
}

// A failed read of PhysicalAdapter does not count as false, so the object is still used and its
// MAC read.
TEST_F(WmiAccessTest, OnlyAnExplicitFalsePhysicalAdapterPassesAnObjectOver)
{
    CAdapter adapter(m_platform, kDockId);
    Sim().Faults().FailNth(L"Get", 1, static_cast<uint32_t>(kWbemEFailed), L"PhysicalAdapter");
    EXPECT_NE(adapter.Refresh(), nullptr);
    EXPECT_EQ(adapter.m_macAddress, std::wstring(kDockMac));
}

// The name is read apart from the MAC. Its failure leaves m_name null while the network address is
// still built from the dock's MAC.
TEST_F(WmiAccessTest, AnUnreadableNameLeavesTheNameNullAndTheMacRead)
{
    CAdapter adapter(m_platform, kDockId);
    Sim().Faults().FailNth(L"Get", 1, static_cast<uint32_t>(kWbemEFailed), L"Name");
    EXPECT_NE(adapter.Refresh(), nullptr);
    EXPECT_FALSE(adapter.m_name);
    EXPECT_EQ(adapter.m_networkAddress, L"000EC6AABBCC");
}

} // namespace
