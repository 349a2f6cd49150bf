// Whole docking stories on the simulated notebook: the event log in order and the state left behind.
#include "tests/support/Notebook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

// One event log record as simulated time in milliseconds and text. The defaulted == lets
// ElementsAre compare whole records.
struct Line
{
    int64_t timeMs;
    std::wstring text;
    bool operator==(const Line&) const = default;
};

// Copies the records from index from onward, so a check sees only what happened after that point.
std::vector<Line> LinesSince(CNotebook& notebook, size_t from)
{
    std::vector<Line> lines;
    for (const auto& record : notebook.Sim().EventLog().RecordsSince(from))
    {
        lines.push_back({record.timeMs, record.text});
    }
    return lines;
}

TEST(DockingStoryTest, StartDockedClonesTheWiredAdapterAndStopGivesItBack)
{
    CNotebook notebook;
    notebook.RunCommand(L"-i");
    // Taken after the install command, so its records are left out of the expected list.
    size_t start = notebook.Sim().EventLog().RecordCount();
    notebook.Sim().Scm().StartService(notebook.Name());
    // Advances simulated time by 20 seconds. The log shows the MAC replacement at 5000 ms, after
    // the source was disabled at 0.
    notebook.Sim().Wait(20000);

    EXPECT_THAT(
        LinesSince(notebook, start),
        ElementsAre(
            Line{0, L"CService::Run() called with 1 parameter(s): KDXSVC64."},
            Line{0, L"Rpc Server started."},
            Line{0, L"Adapter \"Orvant USB 3.0 Dock Ethernet\" has been arrived."},
            Line{0, L"CService::OnDeviceArrival() - preferred adapter 0 media type 0x0000000E found."},
            Line{0, L"Will use adapter \"Intel(R) Ethernet Connection (7) I219-LM\" as source for cloning."},
            Line{0, L"Network adapter \"Intel(R) Ethernet Connection (7) I219-LM\" has been disabled."},
            Line{5000, L"MAC Address of adapter \"Orvant USB 3.0 Dock Ethernet\" has been replaced by MAC "
                       L"Address of \"Intel(R) Ethernet Connection (7) I219-LM\"."}));
    EXPECT_FALSE(notebook.Adapter(kWiredId).enabled);
    // The dock now reports the wired adapter's MAC, and the wired adapter stays disabled while
    // cloned.
    EXPECT_EQ(notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
    EXPECT_EQ(notebook.NetworkAddress(), L"8C1645112233");
    EXPECT_EQ(notebook.DisabledAdapter(), std::wstring(kWiredId));

    // Stop runs at 20000 ms, so the unclone's records start there. The reload finishes 5000 ms
    // later.
    size_t beforeStop = notebook.Sim().EventLog().RecordCount();
    notebook.Stop();
    EXPECT_THAT(
        LinesSince(notebook, beforeStop),
        ElementsAre(Line{20000, L"Entering CService::Unclone()"},
                    Line{20000, L"Destination adapter network address has been reset successfully."},
                    Line{25000, L"Destination adapter has been reloaded successfully."},
                    Line{25000, L"Network adapter \"Intel(R) Ethernet Connection (7) I219-LM\" has been "
                                L"re-enabled."},
                    Line{25000, L"Leaving CService::Unclone()"}, Line{25000, L"Rpc Server terminated."},
                    Line{25000, L"CService::Run() - service terminated."}));
    EXPECT_TRUE(notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
    // The network address value is removed, and the dock reports its own MAC again.
    EXPECT_EQ(notebook.NetworkAddress(), std::nullopt);
    // Once the unclone has enabled the source, the records have served: a later start finds nothing to give
    // back, and leaves the adapter as the user may have set it meanwhile.
    EXPECT_EQ(notebook.DisabledAdapter(), std::nullopt);
    EXPECT_EQ(notebook.ClonedAdapter(), std::nullopt);
}

} // namespace
