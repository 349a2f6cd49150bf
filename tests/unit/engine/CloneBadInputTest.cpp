// Adapter names, instance IDs and MAC strings of any length and content: empty, longer than any buffer,
// with quotes, backslashes, format directives and characters beyond ASCII. The service must neither crash nor
// write past a buffer, and its messages are cut to the 256 characters their buffers hold.
#include "service/engine/Adapter.h"
#include "tests/support/StoryLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAreArray;

namespace
{

// The source's address; after a clone the dock reports it as currentMac, and the dock's
// NetworkAddress holds it with the colons dropped: "8C:16:45:11:22:33" becomes "8C1645112233".
constexpr wchar_t kSourceMac[] = L"8C:16:45:11:22:33";
// The dock's own address, which it shows again once NetworkAddress is gone and it has restarted.
constexpr wchar_t kDockOwnMac[] = L"00:0E:C6:AA:BB:CC";
// Instance-ID prefixes; each test appends a suffix, such as "1", a parameter or 300 letters, to
// build the instance ID.
constexpr wchar_t kDockPrefix[] = L"USB\\VID_17E9&PID_4306\\";
constexpr wchar_t kSourcePrefix[] = L"PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10\\";

// Three hundred characters, more than the 256 a message buffer holds.
const std::wstring kLong(300, L'N');
const std::wstring kQuotes = L"Dock \"Ethernet\" 'LAN'";
const std::wstring kBackslashes = L"\\Dock\\\\Ethernet\\";
// The expected lines carry these directives as written, so a name must reach the log as text.
const std::wstring kDirectives = L"100% Dock %s%n%ls%08X%";
// Letters with diacritics, CJK characters, one character outside the Basic Multilingual Plane and
// a directional control character.
const std::wstring kNonAscii = L"Dockstation \u00c4\u00f6\u00df \u65e5\u672c\u8a9e \U0001F50C \u202e";
// The string has 150 backslashes, 150 single quotes and one accented letter, 301 characters in
// all; the backslashes and quotes are the characters a query escapes, so the escaped form is
// longer still.
const std::wstring kLongMixed = std::wstring(150, L'\\') + std::wstring(150, L'\'') + L"\u00e9";

// A notebook with one wired source, a wireless adapter and a dock, the source's and the dock's names and
// instance IDs chosen by the test.
class CBadInputNotebook : public CServiceSim
{
  public:
    // The parameters are moved into the members first, so the body reads m_sourceId and m_dockId
    // and not the moved-from arguments. The last field of each adapter is its index; for the dock
    // that index is kDockIndex, whose class subkey NetworkAddress reads.
    CBadInputNotebook(std::wstring sourceId, std::wstring sourceName, std::wstring dockId,
                      std::wstring dockName)
        : m_sourceId(std::move(sourceId)), m_dockId(std::move(dockId))
    {
        sim::CSimDevices& devices = Sim().Devices();
        devices.AddAdapter({m_sourceId,
                            {L"PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10"},
                            sourceName,
                            kSourceMac,
                            sim::kMediaTypeWired,
                            1});
        devices.AddAdapter({kWirelessId,
                            {L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A"},
                            kWirelessName,
                            kWirelessMac,
                            sim::kMediaTypeWireless,
                            2});
        devices.AddAdapter({m_dockId,
                            {L"USB\\VID_17E9&PID_4306&REV_0001", L"USB\\VID_17E9&PID_4306"},
                            dockName,
                            kDockOwnMac,
                            sim::kMediaTypeWired,
                            kDockIndex});
    }

    // Each call looks the adapter up again and returns a copy, so a check made after Wait sees the
    // simulated effects.
    sim::SimAdapterState Source() { return *Sim().Devices().Adapter(m_sourceId); }
    sim::SimAdapterState Dock() { return *Sim().Devices().Adapter(m_dockId); }
    std::optional<std::wstring> NetworkAddress()
    {
        // Reads the dock's class subkey; the result is nullopt while the value is absent, as
        // before a clone and after an unclone.
        return Sim().Registry().ReadString(sim::CSimDevices::ClassSubkey(kDockIndex), L"NetworkAddress");
    }
    std::optional<std::wstring> DisabledAdapter()
    {
        // The service's parameters key; after a clone this holds the source's full instance ID, as
        // the check at 189 shows.
        return Sim().Registry().ReadString(ParametersKey(), L"DisabledAdapter");
    }
    void Start()
    {
        // The install runs before the mark is taken, so Lines() leaves out the install's records
        // and begins with the run line.
        RunCommand(L"-i");
        m_start = Sim().EventLog().RecordCount();
        Sim().Scm().StartService(Name());
    }
    // Every event-log line written since the last Start or Mark.
    std::vector<LogLine> Lines() { return LinesSince(Sim().EventLog(), m_start); }
    // Moves the mark so that the next Lines() covers only the phase that follows.
    void Mark() { m_start = Sim().EventLog().RecordCount(); }

    const std::wstring m_sourceId;
    const std::wstring m_dockId;

  private:
    // Record count at the last Start or Mark; it stays 0 until one of them is called.
    size_t m_start = 0;
};

// This checks every record in the log, not only those since the mark. The bound is strict, so a
// text exactly kMessageSize long fails.
void ExpectEveryMessageFits(CServiceSim& sim)
{
    for (const auto& record : sim.Sim().EventLog().Records())
    {
        // The failing text is printed as UTF-8 so the message of a failed check can be read.
        EXPECT_LT(record.text.size(), kMessageSize) << sim::WideToUtf8(record.text);
    }
}

// --- Names: the whole story, clone, undock, stop, with every message as the event log shows it. ---

struct NameCase
{
    // Used as the instance name by the generator at 148.
    const char* label;
    std::wstring sourceName;
    std::wstring dockName;
};

class BadNameTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(BadNameTest, TheStoryRunsAndEveryMessageIsCutToItsBuffer)
{
    // In every row the source and the dock share the same bad name, so each message that names
    // either one gets the bad text.
    const NameCase& row = GetParam();
    CBadInputNotebook notebook(std::wstring(kSourcePrefix) + L"1", row.sourceName,
                               std::wstring(kDockPrefix) + L"1", row.dockName);
    notebook.Start();
    // The simulated clock runs 20 s; Replaced is stamped 5000 because the dock's restart takes
    // five seconds.
    notebook.Sim().Wait(20000);
    // The expected texts are built from the raw names by the msg helpers, so a name is compared
    // exactly as the service formats it.
    std::vector<LogLine> clone{Info(0, kRunLine),
                               Info(0, msg::Arrived(row.dockName)),
                               Info(0, msg::Preferred(0, kMediaWired, true)),
                               Info(0, msg::WillUse(row.sourceName)),
                               Info(0, msg::Disabled(row.sourceName)),
                               Info(5000, msg::Replaced(row.dockName, row.sourceName))};
    EXPECT_THAT(notebook.Lines(), ElementsAreArray(clone));
    EXPECT_FALSE(notebook.Source().enabled);
    EXPECT_EQ(notebook.Dock().currentMac, std::wstring(kSourceMac));
    EXPECT_EQ(notebook.NetworkAddress(), L"8C1645112233");
    // The disconnect query holds the dock's whole name, escaped, however long.
    EXPECT_EQ(notebook.Sim().Wmi().Subscriptions(), 1u);

    // The removal procedure writes into a buffer of its own.
    notebook.Mark();
    // The dock leaves at 20000. Its restart then fails with kErrorNoSuchDevinst, yet the unclone
    // still re-enables the source.
    notebook.Sim().Devices().SetPresent(notebook.m_dockId, false);
    notebook.Sim().Wait(10000);
    // The stop comes at 30000. The removal has already forgotten the dock, so the stop's unclone
    // warns that there is no destination.
    notebook.Sim().Scm().Control(notebook.Name(), kServiceControlStop);
    // Waiting for the stopped state makes sure kTerminated is logged before Lines() is read.
    notebook.Sim().Scm().WaitForState(notebook.Name(), kServiceStopped);
    EXPECT_THAT(notebook.Lines(),
                ElementsAreArray({Info(20000, msg::Removed(row.dockName)), Info(20000, msg::kEntering),
                                  Info(20000, msg::kResetDone),
                                  Warning(20000, msg::UncloneReloadFailed(kErrorNoSuchDevinst)),
                                  Info(20000, msg::ReEnabled(row.sourceName)), Info(20000, msg::kLeaving),
                                  Info(20000, msg::kRemovalReset), Info(30000, msg::kEntering),
                                  Warning(30000, msg::kNoDestination), Info(30000, msg::kLeaving),
                                  Info(30000, msg::kTerminated)}));
    EXPECT_TRUE(notebook.Source().enabled);
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
    ExpectEveryMessageFits(notebook);
}

INSTANTIATE_TEST_SUITE_P(Names, BadNameTest,
                         testing::Values(NameCase{"Empty", L"", L""}, NameCase{"Long", kLong, kLong},
                                         NameCase{"Quotes", kQuotes, kQuotes},
                                         NameCase{"Backslashes", kBackslashes, kBackslashes},
                                         NameCase{"FormatDirectives", kDirectives, kDirectives},
                                         NameCase{"NonAscii", kNonAscii, kNonAscii},
                                         NameCase{"LongMixed", kLongMixed, kLongMixed}),
                         [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// A dock whose name, escaped, is longer than a message: its pulled cable is noticed and the clone undone.
TEST(LongDockNameTest, APulledCableIsNoticedWhileCloned)
{
    // Only the dock's name is bad here; the source keeps a plain name.
    CBadInputNotebook notebook(std::wstring(kSourcePrefix) + L"1", L"Source", std::wstring(kDockPrefix) + L"1",
                               kLongMixed);
    notebook.Start();
    notebook.Sim().Wait(20000);
    // ASSERT stops the test here if no clone took place, since the rest depends on it.
    ASSERT_EQ(notebook.Dock().currentMac, std::wstring(kSourceMac));
    // The cable pull reaches the service as a media event.
    notebook.Sim().Devices().SetCable(notebook.m_dockId, false);
    notebook.Sim().Wait(20000);
    EXPECT_TRUE(notebook.Source().enabled);
    EXPECT_EQ(notebook.Dock().currentMac, std::wstring(kDockOwnMac));
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
    EXPECT_EQ(notebook.DisabledAdapter(), std::nullopt);
}

// --- Instance IDs that fit the service's buffers: the same story, found by the same IDs. ---

class BadIdTest : public testing::TestWithParam<std::wstring>
{
};

TEST_P(BadIdTest, TheAdaptersAreFoundClonedAndGivenBack)
{
    // The same suffix goes on both prefixes. With seventy 7s the source ID has 45 + 70 = 115
    // characters and the dock ID 22 + 70 = 92.
    CBadInputNotebook notebook(kSourcePrefix + GetParam(), kWiredName, kDockPrefix + GetParam(), kDockName);
    notebook.Start();
    notebook.Sim().Wait(20000);
    EXPECT_THAT(notebook.Lines(),
                ElementsAreArray({Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                                  Info(0, msg::Preferred(0, kMediaWired, true)),
                                  Info(0, msg::WillUse(kWiredName)), Info(0, msg::Disabled(kWiredName)),
                                  Info(5000, msg::Replaced(kDockName, kWiredName))}));
    // The recorded value is the whole source ID, odd suffix included.
    EXPECT_EQ(notebook.DisabledAdapter(), notebook.m_sourceId);
    EXPECT_EQ(notebook.Dock().currentMac, std::wstring(kSourceMac));

    // The cable (media events by the dock's name) and the device events (by its interface path) still reach
    // the service.
    notebook.Mark();
    // The cable goes out at 20000; the lines show it noticed at 25000 and the dock's restart done
    // five seconds later, at 30000.
    notebook.Sim().Devices().SetCable(notebook.m_dockId, false);
    notebook.Sim().Wait(16000);
    EXPECT_THAT(notebook.Lines(),
                ElementsAreArray({Info(25000, msg::CableOut(kDockName)), Info(25000, msg::kEntering),
                                  Info(25000, msg::kResetDone), Info(30000, msg::kReloadDone),
                                  Info(30000, msg::ReEnabled(kWiredName)), Info(30000, msg::kLeaving),
                                  Info(30000, msg::kRemovalReset)}));
    EXPECT_TRUE(notebook.Source().enabled);
    EXPECT_EQ(notebook.DisabledAdapter(), std::nullopt);
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ids, BadIdTest,
                         testing::Values(L"", L"'quoted\"", L"back\\\\slash\\", L"100%s%n", kNonAscii,
                                         std::wstring(70, L'7')));

// --- Instance IDs that do not fit. ---

TEST(BadInputTest, ADockWhoseIdFitsNoBufferIsNotCloned)
{
    // The dock ID becomes 22 + 300 = 322 characters.
    const std::wstring suffix(300, L'D');
    CBadInputNotebook notebook(std::wstring(kSourcePrefix) + L"1", kWiredName, kDockPrefix + suffix,
                               kDockName);
    notebook.Start();
    notebook.Sim().Wait(20000);
    // Too long for a WMI query: the dock has no name; too long for the class key's buffer: no subkey is its
    // own.
    EXPECT_THAT(notebook.Lines(),
                ElementsAreArray({Info(0, kRunLine), Info(0, msg::Arrived(L"(null)")),
                                  Info(0, msg::Preferred(0, kMediaWired, true)),
                                  Info(0, msg::WillUse(kWiredName)), Info(0, msg::Disabled(kWiredName)),
                                  Error(0, msg::SetAddressError(kErrorNoMoreItems, L"(null)"))}));
    EXPECT_EQ(notebook.Dock().currentMac, std::wstring(kDockOwnMac));
    EXPECT_TRUE(notebook.Source().enabled); // given back by the idle tick
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);

    notebook.Mark();
    // There is no NetworkAddress to remove, so the stop's reset fails with kErrorFileNotFound, and
    // it still logs re-enabling the source.
    notebook.Sim().Scm().Control(notebook.Name(), kServiceControlStop);
    notebook.Sim().Scm().WaitForState(notebook.Name(), kServiceStopped);
    EXPECT_THAT(
        notebook.Lines(),
        ElementsAreArray({Info(20000, msg::kEntering), Error(20000, msg::ResetFailed(kErrorFileNotFound)),
                          Info(20000, msg::ReEnabled(kWiredName)), Info(20000, msg::kLeaving),
                          Info(20000, msg::kTerminated)}));
    EXPECT_TRUE(notebook.Source().enabled);
    ExpectEveryMessageFits(notebook);
}

TEST(BadInputTest, ASourceWhoseIdFitsNoBufferIsPassedOver)
{
    // The source ID becomes 45 + 300 = 345 characters. The wired choice is logged as not
    // preferred, and the wireless adapter is used instead.
    CBadInputNotebook notebook(kSourcePrefix + std::wstring(300, L'S'), kWiredName,
                               std::wstring(kDockPrefix) + L"1", kDockName);
    notebook.Start();
    notebook.Sim().Wait(20000);
    EXPECT_THAT(notebook.Lines(),
                ElementsAreArray({Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                                  Info(0, msg::Preferred(0, kMediaWired, false)),
                                  Info(0, msg::Preferred(2, kMediaWireless, true)),
                                  Info(0, msg::WillUse(kWirelessName)), Info(0, msg::Disabled(kWirelessName)),
                                  Info(5000, msg::Replaced(kDockName, kWirelessName))}));
    EXPECT_TRUE(notebook.Source().enabled);
    // The dock takes the wireless adapter's address, because that adapter was the source.
    EXPECT_EQ(notebook.Dock().currentMac, std::wstring(kWirelessMac));
}

// A DisabledAdapter value left by an earlier run, of any content: it names no adapter the service can enable,
// so it stays, and the service runs on.
class LeftOverValueTest : public testing::TestWithParam<std::wstring>
{
};

TEST_P(LeftOverValueTest, StaysAndHarmsNothing)
{
    CBadInputNotebook notebook(std::wstring(kSourcePrefix) + L"1", kWiredName,
                               std::wstring(kDockPrefix) + L"1", kDockName);
    // The value is written before Start so that the service finds it when it runs.
    notebook.Sim().Registry().WriteString(notebook.ParametersKey(), L"DisabledAdapter", GetParam());
    // With the dock absent no clone takes place, and the run line is the only line logged.
    notebook.Sim().Devices().SetPresent(notebook.m_dockId, false);
    notebook.Start();
    notebook.Sim().Wait(20000);
    EXPECT_THAT(notebook.Lines(), ElementsAreArray({Info(0, kRunLine)}));
    // Each value, empty and 300 characters alike, is read back unchanged.
    EXPECT_EQ(notebook.DisabledAdapter(), GetParam());
    EXPECT_TRUE(notebook.Source().enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, LeftOverValueTest,
                         testing::Values(L"", kLong, kQuotes, kBackslashes, kDirectives, kNonAscii));

// --- MAC strings: whatever the source's address reads, the dock's setting holds exactly that text, its
// driver takes only twelve hexadecimal digits, and the unclone removes it. ---

class BadMacTest : public testing::TestWithParam<std::wstring>
{
};

TEST_P(BadMacTest, TheSettingIsWrittenWholeAndRemovedAgain)
{
    CBadInputNotebook notebook(std::wstring(kSourcePrefix) + L"1", kWiredName,
                               std::wstring(kDockPrefix) + L"1", kDockName);
    // The service is only installed, never started through the SCM, so only the calls below touch
    // the dock.
    notebook.RunCommand(L"-i");
    CPlatform& platform = notebook.Sim().DriverPlatform(L"\"" + notebook.ImagePath() + L"\"");
    // COM is initialized for the multithreaded apartment before CAdapter makes any call.
    ASSERT_TRUE(Succeeded(platform.Com().CoInitializeEx(kCoInitMultithreaded)));
    CService service(platform, L"KDXSVC64");
    // The destination is set by hand and m_pSourceAdapter stays null, which is why the unclone
    // warns kNoSourceObject.
    service.m_pDestinationAdapter = std::make_unique<CAdapter>(platform, notebook.m_dockId.c_str());

    // Any text is written whole, and the call returns true even for text the driver will not take.
    ASSERT_TRUE(service.m_pDestinationAdapter->SetNetworkAddress(GetParam().c_str()));
    EXPECT_EQ(notebook.NetworkAddress(), GetParam());
    // None of the values is twelve hex digits alone. "8C:16:45:11:22:33" has colons and
    // "8C16451122333" has thirteen digits, so after the restart the dock keeps its own address.
    ASSERT_TRUE(service.m_pDestinationAdapter->Reload());
    EXPECT_EQ(notebook.Dock().currentMac, std::wstring(kDockOwnMac));

    // The first Reload took five simulated seconds, so the unclone begins at 5000 and its own
    // restart ends at 10000.
    size_t start = notebook.Sim().EventLog().RecordCount();
    {
        // Unclone runs with service.m_lock held, and the lock is released when the block ends.
        CCriticalSectionLock lock(platform.Kernel(), service.m_lock);
        service.Unclone();
    }
    EXPECT_THAT(LinesSince(notebook.Sim().EventLog(), start),
                ElementsAreArray({Info(5000, msg::kEntering), Info(5000, msg::kResetDone),
                                  Info(10000, msg::kReloadDone), Warning(10000, msg::kNoSourceObject),
                                  Info(10000, msg::kLeaving)}));
    // The unclone removes the setting whatever its content.
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
}

// The values cover empty text, 300 characters, colons, a quote, leading backslashes, a directive,
// a leading non-ASCII letter and thirteen digits.
INSTANTIATE_TEST_SUITE_P(Values, BadMacTest,
                         testing::Values(L"", std::wstring(300, L'A'), L"8C:16:45:11:22:33", L"8C16451122\"3",
                                         L"\\\\8C1645112233", L"8C16451122%n", L"\u00c48C1645112233",
                                         L"8C16451122333"));

} // namespace
