// The choice of the source adapter: the configured media type first, then wired, wireless and Bluetooth,
// an entry equal to the one before it not tried again; every try logged, and a registry failure logged with
// its code and passed by.
#include "tests/unit/engine/EngineTest.h"

#include <gmock/gmock.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

// Reduces one event-log record to its type and text, so a whole sequence of records can be
// compared with ElementsAre. The defaulted == compares both fields.
struct LogLine
{
    uint16_t type;
    std::wstring text;
    bool operator==(const LogLine&) const = default;
};

// Prints the text narrowed character by character, which makes failure output readable for these
// ASCII messages.
void PrintTo(const LogLine& line, std::ostream* out)
{
    *out << line.type << " " << std::string(line.text.begin(), line.text.end());
}

// Builds the information record the service writes for each try. i is the position in the order,
// with 0 for the configured source type, and found tells whether an adapter of that media type was
// found.
LogLine Tried(int i, uint32_t type, bool found)
{
    wchar_t text[kMessageSize];
    swprintf(text, kMessageSize, L"CService::OnDeviceArrival() - preferred adapter %d media type 0x%08X %ls.",
             i, type, found ? L"found" : L"not found");
    return {kLogInformation, text};
}

// Builds the error record for a failure raised while looking up an adapter, with the code as eight
// hexadecimal digits, for example 0xE0000219.
LogLine Raised(uint32_t code)
{
    wchar_t text[kMessageSize];
    swprintf(text, kMessageSize,
             L"CAdapter::GetSpecificAdapter() has raised an exception with error code 0x%08X.", code);
    return {kLogError, text};
}

// One selection row. missing lists instance IDs made absent before selection, lines holds the
// exact records expected in order, and chosen is the instance ID expected in m_pSourceAdapter.
struct SelectionCase
{
    const char* name;
    uint32_t sourceType;
    std::vector<const wchar_t*> missing; // adapters undocked, so that WMI shows no MAC address for them
    std::vector<LogLine> lines;
    const wchar_t* chosen; // null: none
};

void PrintTo(const SelectionCase& row, std::ostream* out)
{
    *out << row.name;
}

class SourceSelectionTest : public CEngineTest, public testing::WithParamInterface<SelectionCase>
{
  protected:
    SourceSelectionTest() : m_pService(MakeService())
    {
        m_pService->m_pDestinationAdapter = std::make_unique<CAdapter>(m_platform, kDockId);
    }

    // Runs one selection and returns only the records it logged, by reading the log from the size
    // it had beforehand.
    std::vector<LogLine> Select()
    {
        size_t from = LogSize();
        m_pService->SelectSourceAdapter();
        std::vector<LogLine> lines;
        for (const auto& record : Sim().EventLog().RecordsSince(from))
        {
            lines.push_back({record.type, record.text});
        }
        return lines;
    }

    std::unique_ptr<CService> m_pService;
};

// Position 0 tries m_sourceTypes[0], and positions 1 to 3 try 14, 9 and 10. The rows show position
// 0 skipped when the type is 0, and position 1 skipped when it equals position 0. Position 2 is
// still tried when it equals position 0 (WirelessAndWiredMissing). A chosen adapter must carry a
// network address.
TEST_P(SourceSelectionTest, TheOrderIsTheSourceTypeThenWiredWirelessBluetooth)
{
    const SelectionCase& row = GetParam();
    for (const wchar_t* id : row.missing)
    {
        Sim().Devices().SetPresent(id, false);
    }
    m_pService->m_sourceTypes[0] = row.sourceType;

    EXPECT_THAT(Select(), testing::ElementsAreArray(row.lines));
    if (row.chosen == nullptr)
    {
        EXPECT_FALSE(m_pService->m_pSourceAdapter);
    }
    else
    {
        ASSERT_TRUE(m_pService->m_pSourceAdapter);
        EXPECT_EQ(m_pService->m_pSourceAdapter->m_instanceId, row.chosen);
        EXPECT_TRUE(m_pService->m_pSourceAdapter->m_networkAddress);
    }
    ExpectNothingLeftOpen();
}

// Each row is named after its case, so a failure names the row. In UnknownSourceType, 0x1234 is
// tried at position 0 and not found, and the fixed order takes over from position 1.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceSelectionTest,
    testing::Values(
        SelectionCase{"Wired", 14, {}, {Tried(0, 14, true)}, kWiredId},
        SelectionCase{"Wireless", 9, {}, {Tried(0, 9, true)}, kWirelessId},
        SelectionCase{"Bluetooth", 10, {}, {Tried(0, 10, true)}, kBluetoothId},
        SelectionCase{"NoSourceType", 0, {}, {Tried(1, 14, true)}, kWiredId},
        SelectionCase{
            "WirelessMissing", 9, {kWirelessId}, {Tried(0, 9, false), Tried(1, 14, true)}, kWiredId},
        // 9 is looked up twice: as the source type and in its place in the order.
        SelectionCase{"WirelessAndWiredMissing",
                      9,
                      {kWirelessId, kWiredId},
                      {Tried(0, 9, false), Tried(1, 14, false), Tried(2, 9, false), Tried(3, 10, true)},
                      kBluetoothId},
        SelectionCase{
            "BluetoothMissing", 10, {kBluetoothId}, {Tried(0, 10, false), Tried(1, 14, true)}, kWiredId},
        // The wired entry right after a wired source type is not tried again.
        SelectionCase{"NoneWired",
                      14,
                      {kWiredId, kWirelessId, kBluetoothId},
                      {Tried(0, 14, false), Tried(2, 9, false), Tried(3, 10, false)},
                      nullptr},
        SelectionCase{"NoneWithoutSourceType",
                      0,
                      {kWiredId, kWirelessId, kBluetoothId},
                      {Tried(1, 14, false), Tried(2, 9, false), Tried(3, 10, false)},
                      nullptr},
        SelectionCase{
            "UnknownSourceType", 0x1234, {}, {Tried(0, 0x1234, false), Tried(1, 14, true)}, kWiredId}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// Only the first registry open fails. Its error is logged before position 0's record and selection
// goes on. Position 1 is skipped because it equals 14, and position 2 finds the wireless adapter.
TEST_F(SourceSelectionTest, ARegistryFailureIsLoggedWithItsCodeAndTheNextTypeIsTried)
{
    m_pService->m_sourceTypes[0] = 14;
    int rule = Sim().Faults().FailNth(L"RegOpenKeyExW", 1, kErrorAccessDenied, L"{4D36E972");
    EXPECT_THAT(Select(),
                testing::ElementsAre(Raised(kErrorAccessDenied), Tried(0, 14, false), Tried(2, 9, true)));
    ASSERT_TRUE(m_pService->m_pSourceAdapter);
    EXPECT_EQ(m_pService->m_pSourceAdapter->m_instanceId, kWirelessId);
    Sim().Faults().Remove(rule);

    // Clears the adapter chosen above, so the check below shows that the second selection chose
    // none.
    m_pService->m_pSourceAdapter.reset();
    // Enumeration now fails on every call. Each of the three positions tried logs the code before
    // its own record, and the code, whose top bit is set, must print in full as eight hexadecimal
    // digits.
    Sim().Faults().FailAlways(L"RegEnumKeyExW", 0xE0000219, L"{4D36E972"); // a code with the high bit set
    EXPECT_THAT(Select(), testing::ElementsAre(Raised(0xE0000219), Tried(0, 14, false), Raised(0xE0000219),
                                               Tried(2, 9, false), Raised(0xE0000219), Tried(3, 10, false)));
    EXPECT_FALSE(m_pService->m_pSourceAdapter);
    ExpectNothingLeftOpen();
}

} // namespace
