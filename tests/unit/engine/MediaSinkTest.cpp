// The media sink and the service's one media subscription: reference counting and interfaces of the sink, the
// signal an event raises (and drops while the dock adapter restarts), the query sent, the failures reported,
// and that a cancel leaves no WMI object behind.
#include "service/engine/ConnectSink.h"
#include "service/engine/WmiConnection.h"
#include "tests/unit/engine/EngineTest.h"

#include <gmock/gmock.h>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;

namespace
{

// The two query prefixes. A subscription's query is one of these followed by the destination
// adapter's name as a single-quoted literal, and MediaQueryTest matches that whole text.
constexpr wchar_t kConnectQuery[] = L"SELECT * FROM MSNdis_StatusMediaConnect WHERE InstanceName = ";
constexpr wchar_t kDisconnectQuery[] = L"SELECT * FROM MSNdis_StatusMediaDisconnect WHERE InstanceName = ";

// Each test gets its own service. The destructor cancels the subscription, so a sink still
// registered with the simulated WMI never signals a destroyed service.
class MediaSinkTest : public CEngineTest
{
  protected:
    MediaSinkTest() : m_pService(MakeService()) {}
    ~MediaSinkTest() override
    {
        m_pService->CancelMediaSink(); // a subscription must not outlive the service it signals
    }

    // Replaces the service's destination adapter with one built from the given instance ID.
    // SubscribeMediaEvent reads this adapter's name for its query and subscribes nothing without
    // it.
    void SetDestination(const wchar_t* id)
    {
        m_pService->m_pDestinationAdapter = std::make_unique<CAdapter>(m_platform, id);
    }

    std::unique_ptr<CService> m_pService;
};

// Checks the COM reference count by hand. Creation starts it at 1, and each of the two successful
// QueryInterface calls adds one, so it reaches 3. The three Release calls at the end must then
// bring it to exactly 0.
TEST_F(MediaSinkTest, TheSinkCountsItsReferencesAndAnswersOnlyItsInterfaces)
{
    CConnectSink* sink = new CConnectSink(m_pService.get(), kMediaConnectSink); // the creator's reference
    EXPECT_EQ(sink->References(), 1u);

    void* object = nullptr;
    EXPECT_EQ(sink->QueryInterface(kIidIUnknown, &object), kSOk);
    EXPECT_EQ(object, static_cast<IWbemObjectSink*>(sink));
    object = nullptr;
    EXPECT_EQ(sink->QueryInterface(kIidIWbemObjectSink, &object), kSOk);
    EXPECT_EQ(object, static_cast<IWbemObjectSink*>(sink));

    // Setting the out-pointer to a non-null value beforehand lets the check below show that a
    // refused QueryInterface overwrites it with null rather than leaving it as it was.
    int marker = 0;
    object = &marker;
    EXPECT_EQ(sink->QueryInterface(kIidIWbemLocator, &object), kENoInterface);
    EXPECT_EQ(object, nullptr); // a refused interface hands out nothing
    EXPECT_EQ(sink->QueryInterface(kIidIWbemObjectSink, nullptr), kEPointer);

    // The count here is 3: 1 from creation plus 2 from the successful queries. A first Release
    // returning 2 shows that neither the refused interface nor the null out-pointer added one.
    EXPECT_EQ(sink->Release(), 2u); // the refused QueryInterface took no reference
    EXPECT_EQ(sink->Release(), 1u);
    EXPECT_EQ(sink->Release(), 0u); // gone: a sanitizer run finds a use after this
}

// One row of the Indicate table: the sink's kind, the value written to m_bReloading, and the
// arrival and removal counts expected afterwards.
struct Indication
{
    uint32_t kind;
    uint32_t reloading;
    int32_t arrivals;
    int32_t removals;
};

class SinkIndicateTest : public MediaSinkTest, public testing::WithParamInterface<Indication>
{
};

// Indicate must raise only the signal named by the sink's kind, both its counter and its event.
// With m_bReloading set it must raise nothing at all.
TEST_P(SinkIndicateTest, AnEventRaisesTheSignalOfItsKindUnlessTheDockRestarts)
{
    const Indication& row = GetParam();
    m_pService->m_bReloading = row.reloading;
    CComPtr<CConnectSink> sink;
    // Attach takes over the creator's reference without adding one, so the CComPtr's single
    // release at the end frees the sink. Plain assignment would leave the count at 2.
    sink.Attach(new CConnectSink(m_pService.get(), row.kind));

    EXPECT_EQ(sink->Indicate(0, nullptr), kWbemSNoError);
    EXPECT_EQ(m_pService->m_arrivalCount, row.arrivals);
    EXPECT_EQ(m_pService->m_removalCount, row.removals);
    EXPECT_EQ(IsSet(m_pService->m_hArrivalEvent), row.arrivals != 0);
    EXPECT_EQ(IsSet(m_pService->m_hRemovalEvent), row.removals != 0);

    // A SetStatus reporting a cancelled call is not an event: both counts must stay as Indicate
    // left them.
    EXPECT_EQ(sink->SetStatus(0, kWbemECallCancelled, nullptr, nullptr), kWbemSNoError);
    EXPECT_EQ(m_pService->m_arrivalCount, row.arrivals);
    EXPECT_EQ(m_pService->m_removalCount, row.removals);
}

// A connect sink raises arrival and a disconnect sink raises removal. Either kind raises nothing
// while reloading is 1.
INSTANTIATE_TEST_SUITE_P(KindAndRestart, SinkIndicateTest,
                         testing::Values(Indication{kMediaConnectSink, 0, 1, 0},
                                         Indication{kMediaDisconnectSink, 0, 0, 1},
                                         Indication{kMediaConnectSink, 1, 0, 0},
                                         Indication{kMediaDisconnectSink, 1, 0, 0}));

// A sink built with a null owner must still accept Indicate and return no-error without touching
// any service. The fixture's removal count staying 0 shows nothing reached it.
TEST_F(MediaSinkTest, ASinkWithoutOwnerSignalsNothing)
{
    CComPtr<CConnectSink> sink;
    sink.Attach(new CConnectSink(nullptr, kMediaDisconnectSink));
    EXPECT_EQ(sink->Indicate(0, nullptr), kWbemSNoError);
    EXPECT_EQ(m_pService->m_removalCount, 0);
}

// Cancel with nothing subscribed must make no CancelAsyncCall. After a subscription, the first
// cancel makes exactly one call and the second none. That first cancel also clears both the
// connection and the sink and leaves no WMI object.
TEST_F(MediaSinkTest, CancelIsHarmlessWithNothingSubscribedAndTwice)
{
    m_pService->CancelMediaSink();
    m_pService->CancelMediaSink();
    EXPECT_EQ(Sim().Faults().Calls(L"CancelAsyncCall"), 0u);

    SetDestination(kDockId);
    m_pService->SubscribeMediaEvent(kMediaDisconnectSink);
    ASSERT_EQ(Sim().Wmi().Subscriptions(), 1u);
    m_pService->CancelMediaSink();
    m_pService->CancelMediaSink();
    EXPECT_EQ(Sim().Faults().Calls(L"CancelAsyncCall"), 1u);
    EXPECT_EQ(Sim().Wmi().Subscriptions(), 0u);
    EXPECT_FALSE(m_pService->m_pMediaConnection);
    EXPECT_FALSE(m_pService->m_pSink);
    ExpectNothingLeftOpen();
}

// With no destination adapter there is no name for the query, so SubscribeMediaEvent must not even
// create the connection.
TEST_F(MediaSinkTest, WithoutADestinationNothingIsSubscribed)
{
    m_pService->SubscribeMediaEvent(kMediaConnectSink);
    EXPECT_FALSE(m_pService->m_pMediaConnection);
    EXPECT_EQ(Sim().Wmi().Subscriptions(), 0u);
}

// This runs through the simulator end to end. SetCable changes the adapter's media state, WMI
// delivers the indication on its own thread, and Sim().Wait(1) lets it arrive before the counts
// are read.
TEST_F(MediaSinkTest, PullingTheCableRaisesRemovalAndPluggingItRaisesArrival)
{
    SetDestination(kDockId);
    m_pService->SubscribeMediaEvent(kMediaDisconnectSink);
    Sim().Devices().SetCable(kDockId, false);
    Sim().Wait(1); // delivered on a WMI thread
    EXPECT_EQ(m_pService->m_removalCount, 1);
    EXPECT_TRUE(IsSet(m_pService->m_hRemovalEvent));
    EXPECT_EQ(m_pService->m_arrivalCount, 0);

    // A new subscription replaces the old one: pulling or plugging now raises only arrival.
    m_pService->SubscribeMediaEvent(kMediaConnectSink);
    // Subscriptions() stays at 1 after the second subscribe, so subscribing again must drop the
    // earlier query. The removal count staying at 1 afterwards confirms the disconnect sink no
    // longer receives events.
    EXPECT_EQ(Sim().Wmi().Subscriptions(), 1u);
    Sim().Devices().SetCable(kDockId, true);
    Sim().Wait(1);
    EXPECT_EQ(m_pService->m_arrivalCount, 1);
    EXPECT_TRUE(IsSet(m_pService->m_hArrivalEvent));
    EXPECT_EQ(m_pService->m_removalCount, 1);

    m_pService->CancelMediaSink();
    ExpectNothingLeftOpen();
}

// Unlike the table test, the event here comes through WMI. The drop must happen when the delivered
// indication reaches the sink, since the subscription was made before m_bReloading was set.
TEST_F(MediaSinkTest, CableEventsWhileTheDockRestartsAreDropped)
{
    SetDestination(kDockId);
    m_pService->SubscribeMediaEvent(kMediaDisconnectSink);
    m_pService->m_bReloading = 1;
    Sim().Devices().SetCable(kDockId, false);
    Sim().Wait(1);
    EXPECT_EQ(m_pService->m_removalCount, 0);
    EXPECT_FALSE(IsSet(m_pService->m_hRemovalEvent));
}

struct SubscriptionQuery
{
    uint32_t kind;
    const wchar_t* prefix;
};

class MediaQueryTest : public MediaSinkTest, public testing::WithParamInterface<SubscriptionQuery>
{
};

// The dock's name holds single quotes, a backslash and double quotes. The fault rule matches only
// the text in which each single quote and each backslash is preceded by a backslash, with the
// double quotes left as they are.
TEST_P(MediaQueryTest, TheQueryNamesTheDestinationWithQuoteAndBackslashEscaped)
{
    sim::SimAdapterConfig dock{L"USB\\VID_17E9&PID_4306\\QUOTED",
                               {L"USB\\VID_17E9&PID_4306"},
                               L"Dock 'A' \\ \"2\"",
                               L"02:11:22:33:44:55",
                               sim::kMediaTypeWired,
                               77};
    Sim().Devices().AddAdapter(dock);
    SetDestination(dock.instanceId.c_str());
    ASSERT_EQ(m_pService->m_pDestinationAdapter->m_name, dock.name);

    // The rule fires for exactly this text, and fails the call.
    int rule = Sim().Faults().FailAlways(L"ExecNotificationQueryAsync", static_cast<uint32_t>(kWbemEFailed),
                                         std::wstring(GetParam().prefix) + L"'Dock \\'A\\' \\\\ \"2\"'");
    // Fired() equal to 1 shows that exactly this text was sent. A query escaped any other way
    // would miss the rule, and the subscription would go through instead.
    m_pService->SubscribeMediaEvent(GetParam().kind);
    EXPECT_EQ(Sim().Faults().Fired(), 1u);
    Sim().Faults().Remove(rule);

    // Sent for real, the query selects this adapter's events.
    m_pService->SubscribeMediaEvent(GetParam().kind);
    // The adapter is both unplugged and plugged in, but the subscription is for one kind only. The
    // combined count is therefore 1 whichever kind the row chose.
    Sim().Devices().SetCable(dock.instanceId, false);
    Sim().Devices().SetCable(dock.instanceId, true);
    Sim().Wait(1);
    EXPECT_EQ(m_pService->m_arrivalCount + m_pService->m_removalCount, 1);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, MediaQueryTest,
                         testing::Values(SubscriptionQuery{kMediaConnectSink, kConnectQuery},
                                         SubscriptionQuery{kMediaDisconnectSink, kDisconnectQuery}));

// One subscription-fault row: the operation to fail, the text the rule matches, the result code it
// returns, and the exact event-log message expected.
struct SubscriptionFault
{
    const wchar_t* operation;
    const wchar_t* detail;
    HResult code;
    const wchar_t* message;
};

class MediaSubscriptionFaultTest : public MediaSinkTest, public testing::WithParamInterface<SubscriptionFault>
{
};

// A failure after the connection is made is logged once as an error, but the connection and sink
// are kept. A cable event then raises nothing. Only the next CancelMediaSink releases them and
// leaves no WMI object open.
TEST_P(MediaSubscriptionFaultTest, AFailedSubscriptionIsLoggedAndCancelledLater)
{
    SetDestination(kDockId);
    const SubscriptionFault& fault = GetParam();
    Sim().Faults().FailAlways(fault.operation, static_cast<uint32_t>(fault.code), fault.detail);
    size_t from = LogSize();
    m_pService->SubscribeMediaEvent(kMediaDisconnectSink);

    auto records = Sim().EventLog().RecordsSince(from);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, fault.message);
    EXPECT_EQ(records[0].type, kLogError);
    EXPECT_TRUE(m_pService->m_pMediaConnection); // kept until the next cancel
    EXPECT_TRUE(m_pService->m_pSink);

    Sim().Devices().SetCable(kDockId, false);
    Sim().Wait(1);
    EXPECT_EQ(m_pService->m_removalCount, 0);
    m_pService->CancelMediaSink();
    EXPECT_FALSE(m_pService->m_pMediaConnection);
    ExpectNothingLeftOpen();
}

// Both rows expect the logged message to name ExecNotificationQueryAsync, even when
// CoCreateInstance is the step that failed. The message carries that step's own code in
// hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    EachStep, MediaSubscriptionFaultTest,
    testing::Values(SubscriptionFault{L"CoCreateInstance", L"UnsecuredApartment", kREGDBEClassNotReg,
                                      L"ExecNotificationQueryAsync() failed with result 0x80040154"},
                    SubscriptionFault{L"ExecNotificationQueryAsync", L"", kWbemEAccessDenied,
                                      L"ExecNotificationQueryAsync() failed with result 0x80041003"}));

// A failed ConnectServer logs nothing and creates no sink or subscription. m_pMediaConnection is
// already set by then, so the next cancel must still delete it.
TEST_F(MediaSinkTest, AFailedConnectionIsSilentAndTheNextCancelDeletesIt)
{
    SetDestination(kDockId);
    Sim().Faults().FailAlways(L"ConnectServer", static_cast<uint32_t>(kWbemEAccessDenied), L"ROOT\\WMI");
    size_t from = LogSize();
    m_pService->SubscribeMediaEvent(kMediaDisconnectSink);
    EXPECT_THAT(LogSince(from), ElementsAre());
    EXPECT_TRUE(m_pService->m_pMediaConnection);
    EXPECT_FALSE(m_pService->m_pSink);
    EXPECT_EQ(Sim().Wmi().Subscriptions(), 0u);

    m_pService->CancelMediaSink();
    EXPECT_FALSE(m_pService->m_pMediaConnection);
    ExpectNothingLeftOpen();
}

} // namespace
