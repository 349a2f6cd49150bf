// The live view: time format, adapter changes shown once each, console lines kept whole.
#include "tools/kdxsim/LiveView.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kdx;
using namespace kdx::kdxsim;

namespace
{

// Builds an adapter snapshot holding only the fields the view compares and prints.
sim::SimAdapterState State(const wchar_t* id, const wchar_t* name, bool present, bool enabled,
                           std::optional<std::wstring> mac)
{
    sim::SimAdapterState state;
    state.instanceId = id;
    state.name = name;
    state.present = present;
    state.enabled = enabled;
    state.currentMac = std::move(mac);
    return state;
}

// The view writes to out and asks the two lambdas for the time and the adapter list on each call.
// A test drives it by changing now and adapters between calls, and Take returns what was printed
// so far and empties the stream.
struct ViewFixture : testing::Test
{
    std::ostringstream out;
    int64_t now = 0;
    std::vector<sim::SimAdapterState> adapters;
    CLiveView view{out, [this]() { return now; }, [this]() { return adapters; }};

    std::string Take()
    {
        std::string text = out.str();
        out.str("");
        return text;
    }
};

// Times are in milliseconds, so 12345 prints as 12.345s. The field is padded to nine characters,
// and a longer value such as 12345678 widens it rather than being cut. FormatTimeInText drops the
// padding.
TEST(LiveViewFormatTest, TimeIsSecondsAndMilliseconds)
{
    EXPECT_EQ(FormatTime(0), "   0.000s");
    EXPECT_EQ(FormatTime(7), "   0.007s");
    EXPECT_EQ(FormatTime(12345), "  12.345s");
    EXPECT_EQ(FormatTime(9999999), "9999.999s");
    EXPECT_EQ(FormatTime(12345678), "12345.678s");
    EXPECT_EQ(FormatTimeInText(12345), "12.345s");
}

TEST(LiveViewFormatTest, EventTypesAreNamedAsTheirLevel)
{
    EXPECT_EQ(EventTypeName(1), "error");
    EXPECT_EQ(EventTypeName(2), "warning");
    EXPECT_EQ(EventTypeName(4), "info");
}

// The first check prints every adapter in full. Later checks print only the fields that changed,
// and a changed MAC also shows its old value in parentheses. An unchanged list prints nothing.
TEST_F(ViewFixture, EveryAdapterFirstThenOnlyWhatChanged)
{
    adapters = {State(L"A", L"Wired", true, true, L"8C:16:45:11:22:33"),
                State(L"B", L"Dock", false, true, {})};
    view.CheckAdapters();
    EXPECT_EQ(Take(), "   0.000s  adapter  \"Wired\": present, enabled, MAC 8C:16:45:11:22:33\n"
                      "   0.000s  adapter  \"Dock\": absent, enabled, no MAC\n");

    view.CheckAdapters();
    EXPECT_EQ(Take(), "");

    now = 5000;
    adapters[0].enabled = false;
    adapters[0].currentMac.reset();
    adapters[1].present = true;
    adapters[1].currentMac = L"00:0E:C6:AA:BB:CC";
    view.CheckAdapters();
    EXPECT_EQ(Take(), "   5.000s  adapter  \"Wired\": disabled, no MAC (was MAC 8C:16:45:11:22:33)\n"
                      "   5.000s  adapter  \"Dock\": present, MAC 00:0E:C6:AA:BB:CC (was no MAC)\n");

    now = 10000;
    adapters[1].currentMac = L"8C:16:45:11:22:33";
    view.CheckAdapters();
    EXPECT_EQ(Take(), "  10.000s  adapter  \"Dock\": MAC 8C:16:45:11:22:33 (was MAC 00:0E:C6:AA:BB:CC)\n");
}

TEST_F(ViewFixture, RecordShowsTheChangesBeforeItAtItsOwnTime)
{
    adapters = {State(L"A", L"Wired", true, true, L"8C:16:45:11:22:33")};
    view.CheckAdapters();
    Take();

    adapters[0].enabled = false;
    now = 5003; // a paced clock moves on while the record is delivered
    sim::EventRecord record;
    record.timeMs = 5001;
    record.type = 2;
    record.text = L"Network adapter \"Wired\" has been disabled.";
    view.Record(record);
    EXPECT_EQ(Take(), "   5.001s  adapter  \"Wired\": disabled\n"
                      "   5.001s  warning  Network adapter \"Wired\" has been disabled.\n");
}

// Console text is held per first argument until a newline. The partial text for 1000 waits while
// 1004's line prints, the carriage return before a newline is dropped, and an empty line still
// prints. FlushConsole prints what is left, and a second flush prints nothing.
TEST_F(ViewFixture, ConsoleTextIsShownLineByLine)
{
    now = 16000;
    view.Console(1000, L"Stopping the service.");
    view.Console(1004, L"other\r\n");
    EXPECT_EQ(Take(), "  16.000s  console  other\n");

    now = 17000;
    view.Console(1000, L".\nStopped.\n\nRemoved.");
    EXPECT_EQ(Take(), "  17.000s  console  Stopping the service..\n"
                      "  17.000s  console  Stopped.\n"
                      "  17.000s  console  \n");
    view.FlushConsole(1000);
    EXPECT_EQ(Take(), "  17.000s  console  Removed.\n");
    view.FlushConsole(1000);
    EXPECT_EQ(Take(), "");
}

// Each call prints the interface, the procedure, the client's name and session, and the status.
// The nonzero statuses 5 and 1753 are followed by the text shown in parentheses.
TEST_F(ViewFixture, ACallShowsWhoCalledWhatAndItsStatus)
{
    now = 20000;
    sim::SimRpcCall call;
    call.interfaceName = L"ServiceControl";
    call.procedure = L"GetStatusEx";
    call.client = {{L"User", false, true, true}, 1};
    view.Call(call);
    call.procedure = L"DisableCloning";
    call.client = {{L"NETWORK SERVICE", false, false, false}, 0};
    call.status = 5;
    view.Call(call);
    call.status = 1753;
    view.Call(call);
    EXPECT_EQ(Take(),
              "  20.000s  rpc      ServiceControl.GetStatusEx from User (session 1): status 0\n"
              "  20.000s  rpc      ServiceControl.DisableCloning from NETWORK SERVICE (session 0): status 5 "
              "(access denied)\n"
              "  20.000s  rpc      ServiceControl.DisableCloning from NETWORK SERVICE (session 0): status "
              "1753 (no process serves the interface)\n");
}

} // namespace
