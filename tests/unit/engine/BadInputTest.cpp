// Text from outside the service, of any length and content, as instance IDs, adapter names, network
// addresses and DisabledAdapter values: nothing crashes, nothing writes past a buffer (run under a
// sanitizer), nothing selects or changes an adapter the text does not name, nothing stays open.
#include "service/engine/WmiConnection.h"
#include "tests/unit/engine/EngineTest.h"

using namespace kdx;
using namespace kdx::test;

namespace
{

struct Text
{
    const char* name;
    std::wstring text;
};

void PrintTo(const Text& text, std::ostream* out)
{
    *out << text.name;
}

std::wstring Repeat(const std::wstring& piece, size_t times)
{
    std::wstring text;
    for (size_t i = 0; i < times; ++i)
    {
        text += piece;
    }
    return text;
}

const Text kTexts[] = {
    {"Empty", L""}, // first: BadDeviceTest leaves it out
    {"Long", std::wstring(300, L'A')},
    {"Quote", L"'"},
    {"Backslash", L"\\"},
    {"Injection", L"X' OR Name = 'Y"},
    {"Quotes", Repeat(L"'\"", 150)},
    {"Backslashes", std::wstring(300, L'\\')},
    // Each escaped character doubles: the text ends at the edge of the 256-character buffers.
    {"EscapesAtTheEdge", Repeat(L"A\\'", 64) + L"A"},
    {"NonAscii", L"\u00C4\u00D6\u00DC-\u30CD\u30C3\u30C8-\U0001F642-\u00DF"},
    {"ControlCharacters", L"\t\r\n\x7F\x01"},
};

class BadInputTest : public CEngineTest, public testing::WithParamInterface<Text>
{
  protected:
    // What the notebook's adapters look like; no operation on a text that names none may change it.
    std::vector<std::wstring> Adapters()
    {
        std::vector<std::wstring> states;
        for (const sim::SimAdapterState& adapter : Sim().Devices().Adapters())
        {
            states.push_back(adapter.instanceId + L" enabled " + std::to_wstring(adapter.enabled) +
                             L" starts " + std::to_wstring(adapter.starts) + L" mac " +
                             adapter.currentMac.value_or(L"-"));
        }
        return states;
    }
    void ExpectNoNetworkAddress()
    {
        for (uint32_t index : {1u, 2u, 3u, kDockIndex})
        {
            EXPECT_EQ(m_notebook.NetworkAddress(index), std::nullopt) << index;
        }
    }
};

TEST_P(BadInputTest, AsInstanceIdOfNoDeviceItNamesNothing)
{
    Sim().Devices().SetEnabledByHand(kWiredId, false); // a disabled first adapter is the easiest to hit
    std::vector<std::wstring> before = Adapters();
    const std::wstring& id = GetParam().text;

    CAdapter adapter(m_platform, id.c_str());
    EXPECT_FALSE(adapter.m_macAddress);
    EXPECT_FALSE(adapter.m_name);
    EXPECT_EQ(adapter.Refresh(), nullptr);
    EXPECT_FALSE(adapter.IsPresent());
    EXPECT_FALSE(adapter.IsEnabled());
    EXPECT_FALSE(adapter.Disable());
    EXPECT_FALSE(adapter.Enable());
    int64_t start = Now();
    EXPECT_FALSE(adapter.Reload());
    EXPECT_EQ(Now(), start);
    EXPECT_FALSE(adapter.SetNetworkAddress(L"001122334455"));
    EXPECT_EQ(adapter.m_lastError, kErrorNoMoreItems);

    EXPECT_EQ(Adapters(), before);
    ExpectNoNetworkAddress();
    ExpectNothingLeftOpen();
}

TEST_P(BadInputTest, AsDeviceInstanceIdInTheClassKeyItIsNoCandidate)
{
    // Sorted first: a subkey of the asked media type whose ID names no device.
    Sim().Registry().WriteString(sim::CSimDevices::ClassSubkey(0), L"DeviceInstanceID", GetParam().text);
    Sim().Registry().WriteDword(sim::CSimDevices::ClassSubkey(0), L"*PhysicalMediaType",
                                sim::kMediaTypeWired);
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    uint32_t starts = m_notebook.Adapter(kWiredId).starts;

    std::unique_ptr<CAdapter> source =
        CAdapter::GetSpecificAdapter(m_platform, kDockId, sim::kMediaTypeWired);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->m_instanceId, kWiredId);
    // Enabled once, for its own query, and disabled again.
    EXPECT_EQ(m_notebook.Adapter(kWiredId).starts, starts + 1);
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    ExpectNothingLeftOpen();
}

TEST_P(BadInputTest, AsDisabledAdapterValueItChangesNoAdapter)
{
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    std::vector<std::wstring> before = Adapters();
    Sim().Registry().WriteString(m_notebook.ParametersKey(), L"DisabledAdapter", GetParam().text);
    std::unique_ptr<CService> service = MakeService();
    service->IdleTick();
    EXPECT_EQ(Adapters(), before);
    ExpectNothingLeftOpen();
}

TEST_P(BadInputTest, AsNetworkAddressItIsWrittenAsItIs)
{
    CAdapter adapter(m_platform, kDockId);
    ASSERT_TRUE(adapter.SetNetworkAddress(GetParam().text.c_str()));
    EXPECT_EQ(m_notebook.NetworkAddress(), GetParam().text);
    auto value = Sim().Registry().ReadValue(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data.size(), (GetParam().text.size() + 1) * sizeof(wchar_t));
    // The driver refuses what is not twelve hexadecimal digits and keeps its own address.
    ASSERT_TRUE(adapter.Reload());
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
    EXPECT_EQ(adapter.ResetNetworkAddress(), kErrorSuccess);
    ExpectNothingLeftOpen();
}

// A dock adapter that carries the text as its instance ID and as its name.
class BadDeviceTest : public BadInputTest
{
  protected:
    void SetUp() override
    {
        Sim().Devices().SetPresent(kDockId, false);
        sim::SimAdapterConfig config{GetParam().text,      {L"USB\\VID_17E9&PID_4306&REV_0001"},
                                     GetParam().text,      L"02:00:00:00:00:42",
                                     sim::kMediaTypeWired, 42};
        Sim().Devices().AddAdapter(config);
    }
};

TEST_P(BadDeviceTest, ItIsFoundAndItsOwnSettingIsWritten)
{
    std::unique_ptr<CAdapter> dock = CAdapter::FindDockAdapter(m_platform);
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->m_instanceId, GetParam().text);
    // Read when its query fits the query buffer; never another adapter's description.
    if (dock->m_macAddress)
    {
        EXPECT_EQ(*dock->m_macAddress, L"02:00:00:00:00:42");
        EXPECT_EQ(dock->m_name, GetParam().text);
    }
    else
    {
        EXPECT_GT(GetParam().text.size(), 150u);
    }
    // Found by DeviceInstanceID when it fits the 256-character buffer.
    bool fits = GetParam().text.size() < 256;
    EXPECT_EQ(dock->SetNetworkAddress(L"8C1645112233"), fits);
    EXPECT_EQ(m_notebook.NetworkAddress(42).has_value(), fits);
    EXPECT_EQ(m_notebook.NetworkAddress(1), std::nullopt);
    ExpectNothingLeftOpen();
}

TEST_P(BadDeviceTest, ItsMediaEventsReachTheServiceOrTheFailureIsLogged)
{
    std::unique_ptr<CService> service = MakeService();
    service->m_pDestinationAdapter = std::make_unique<CAdapter>(m_platform, GetParam().text.c_str());
    service->m_pDestinationAdapter->m_name = GetParam().text; // also where the query cannot read it
    size_t from = LogSize();
    service->SubscribeMediaEvent(kMediaDisconnectSink);
    size_t logged = LogSize() - from;
    Sim().Devices().SetCable(GetParam().text, false);
    Sim().Wait(1);
    // Either the event arrives, or the subscription failed and said so.
    EXPECT_EQ(service->m_removalCount + static_cast<int32_t>(logged), 1);
    service->CancelMediaSink();
    ExpectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(Texts, BadInputTest, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<Text>& info)
                         { return std::string(info.param.name); });
// A device always has an instance ID and a name: the empty text, the first, is left out.
INSTANTIATE_TEST_SUITE_P(Texts, BadDeviceTest, testing::ValuesIn(std::begin(kTexts) + 1, std::end(kTexts)),
                         [](const testing::TestParamInfo<Text>& info)
                         { return std::string(info.param.name); });

} // namespace
