// The idle tick's first two steps: giving back an adapter a previous run left disabled (DisabledAdapter), and
// polling the dock cable while the service waits for it to be plugged in.
#include "tests/unit/engine/EngineTest.h"

using namespace kdx;
using namespace kdx::test;

namespace
{

// Each test gets a fresh service from MakeService, with both counted signals at rest and no
// destination adapter.
class IdleTickTest : public CEngineTest
{
  protected:
    IdleTickTest() : m_pService(MakeService()) {}

    // Writes the DisabledAdapter value under the service's parameters key, as a previous run would
    // have left it.
    void SetDisabledAdapter(const std::wstring& id)
    {
        Sim().Registry().WriteString(m_notebook.ParametersKey(), L"DisabledAdapter", id);
    }
    // A disabled adapter of the notebook with an instance ID of the given length; the longer IDs begin with
    // the shorter ones.
    std::wstring AddDisabledAdapter(size_t length)
    {
        // The 9-character prefix is padded with '7' up to the requested length, so length must be
        // at least 9. For example, 128 gives 9 + 119, and every shorter ID is a prefix of every
        // longer one.
        std::wstring id = L"ROOT\\NET\\";
        id.append(length - id.size(), L'7');
        sim::SimAdapterConfig config{id,
                                     {L"ROOT\\NET"},
                                     L"Long " + std::to_wstring(length),
                                     L"02:00:00:00:00:77",
                                     sim::kMediaTypeWired,
                                     static_cast<uint32_t>(length)};
        // Added disabled, so a successful give-back shows up as enabled.
        config.enabled = false;
        Sim().Devices().AddAdapter(config);
        return id;
    }
    void WaitForCableIn()
    {
        // Reads the dock into a destination record. Callers unplug the cable first, so it must
        // report disconnected.
        m_pService->m_pDestinationAdapter = std::make_unique<CAdapter>(m_platform, kDockId);
        ASSERT_EQ(m_pService->m_pDestinationAdapter->m_connectionStatus, kConnectionMediaDisconnected);
        // Marks the service as waiting for the cable, which is the only state in which the poll
        // raises arrival.
        m_pService->m_bWaitingForMedia = 1;
    }

    std::unique_ptr<CService> m_pService;
};

TEST_F(IdleTickTest, ADisabledAdapterLeftOverIsEnabledAndTheValueDeleted)
{
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    SetDisabledAdapter(kWiredId);
    m_pService->IdleTick();
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    ExpectNothingLeftOpen();
}

TEST_F(IdleTickTest, AnEnabledAdapterLeftOverOnlyLosesTheValue)
{
    SetDisabledAdapter(kWiredId);
    // An unchanged installer call count shows that the already-enabled adapter is not enabled
    // again; only the value is deleted.
    uint64_t changes = Sim().Faults().Calls(L"SetupDiCallClassInstaller");
    m_pService->IdleTick();
    EXPECT_EQ(Sim().Faults().Calls(L"SetupDiCallClassInstaller"), changes);
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
}

TEST_F(IdleTickTest, AnAdapterThatCannotBeEnabledKeepsTheValueAndIsTriedAtEveryTick)
{
    // Disabled and undocked: the class installer refuses it.
    Sim().Devices().SetEnabledByHand(kDockId, false);
    Sim().Devices().SetPresent(kDockId, false);
    SetDisabledAdapter(kDockId);
    // Each of two ticks tries the installer again and keeps the value, so the give-back is retried
    // until it succeeds.
    for (int tick = 0; tick < 2; ++tick)
    {
        uint64_t attempts = Sim().Faults().Calls(L"SetupDiCallClassInstaller");
        m_pService->IdleTick();
        EXPECT_GT(Sim().Faults().Calls(L"SetupDiCallClassInstaller"), attempts) << tick;
        EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kDockId)) << tick;
    }
    Sim().Devices().SetPresent(kDockId, true);
    // Once the dock is present, the next tick enables it and deletes the value.
    m_pService->IdleTick();
    EXPECT_TRUE(m_notebook.Adapter(kDockId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    ExpectNothingLeftOpen();
}

TEST_F(IdleTickTest, AnUnknownOrStubbornAdapterKeepsTheValue)
{
    SetDisabledAdapter(L"PCI\\VEN_8086&DEV_15BB\\GONE");
    // An ID that matches no adapter is kept, not deleted.
    m_pService->IdleTick();
    EXPECT_EQ(m_notebook.DisabledAdapter(), L"PCI\\VEN_8086&DEV_15BB\\GONE");

    Sim().Devices().SetEnabledByHand(kWiredId, false);
    // The wired adapter ignores every enable, so it stays disabled and the value remains for a
    // later tick.
    Sim().Devices().SetIgnoredEnables(kWiredId, sim::kAlwaysStubborn);
    SetDisabledAdapter(kWiredId);
    m_pService->IdleTick();
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));
}

TEST_F(IdleTickTest, NothingIsRestoredWhileCloned)
{
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    SetDisabledAdapter(kWiredId);
    // With m_bCloned set, the tick leaves both the adapter and the value untouched.
    m_pService->m_bCloned = 1;
    m_pService->IdleTick();
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));
}

// Instance IDs reach 199 characters; the value is read with the room every recorded ID has (255), so that a
// source with a long ID is given back too.
TEST_F(IdleTickTest, AValueOfTheLongestInstanceIdIsReadBack)
{
    // Both lengths are enabled and the value deleted, so even a 199-character ID is read back
    // whole.
    for (size_t length : {128u, 199u})
    {
        std::wstring id = AddDisabledAdapter(length);
        SetDisabledAdapter(id);
        m_pService->IdleTick();
        EXPECT_TRUE(m_notebook.Adapter(id.c_str()).enabled) << length;
        EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt) << length;
    }
}

TEST_F(IdleTickTest, AValueLongerThanAnyRecordedIdIsNeverReadBack)
{
    std::wstring fits = AddDisabledAdapter(255);
    // The 256-character ID begins with the 255-character one, so a truncated read would name the
    // adapter that fits.
    std::wstring tooLong = AddDisabledAdapter(256); // fits with one more character
    SetDisabledAdapter(fits);
    m_pService->IdleTick();
    EXPECT_TRUE(m_notebook.Adapter(fits.c_str()).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);

    Sim().Devices().SetEnabledByHand(fits, false);
    SetDisabledAdapter(tooLong);
    m_pService->IdleTick();
    // Two ticks show the refusal lasts, not only on the first pass.
    m_pService->IdleTick();
    EXPECT_FALSE(m_notebook.Adapter(tooLong.c_str()).enabled);
    EXPECT_FALSE(m_notebook.Adapter(fits.c_str()).enabled); // nor is the value's first 255 characters used
    EXPECT_EQ(m_notebook.DisabledAdapter(), tooLong);
    ExpectNothingLeftOpen();
}

TEST_F(IdleTickTest, AnEmptyValueNamesNoAdapter)
{
    // The user switched the first adapter off; an empty value must not give it back.
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    SetDisabledAdapter(L"");
    m_pService->IdleTick();
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    // The empty value is left in place rather than deleted.
    EXPECT_EQ(m_notebook.DisabledAdapter(), L"");
    ExpectNothingLeftOpen();
}

TEST_F(IdleTickTest, TheCablePollRaisesArrivalWhenTheCableIsBack)
{
    Sim().Devices().SetCable(kDockId, false);
    WaitForCableIn();
    // With the cable still out, the tick neither counts an arrival nor sets the event.
    m_pService->IdleTick();
    EXPECT_EQ(m_pService->m_arrivalCount, 0);
    EXPECT_FALSE(IsSet(m_pService->m_hArrivalEvent));

    Sim().Devices().SetCable(kDockId, true);
    // With the cable back, one tick counts one arrival, sets the event and refreshes the
    // destination's connection status.
    m_pService->IdleTick();
    EXPECT_EQ(m_pService->m_arrivalCount, 1);
    EXPECT_TRUE(IsSet(m_pService->m_hArrivalEvent));
    EXPECT_EQ(m_pService->m_pDestinationAdapter->m_connectionStatus, sim::kNetConnectionConnected);
    ExpectNothingLeftOpen();
}

// One state under which the poll must stay quiet: the waiting, cloned and reloading flags given to
// the service.
struct PollCase
{
    const char* name;
    uint32_t waitingForMedia;
    uint32_t cloned;
    uint32_t reloading;
};

void PrintTo(const PollCase& row, std::ostream* out)
{
    *out << row.name;
}

class CablePollTest : public IdleTickTest, public testing::WithParamInterface<PollCase>
{
};

TEST_P(CablePollTest, NoArrivalIsRaisedOutsideTheWaitForTheCable)
{
    Sim().Devices().SetCable(kDockId, false);
    WaitForCableIn();
    m_pService->m_bWaitingForMedia = GetParam().waitingForMedia;
    m_pService->m_bCloned = GetParam().cloned;
    m_pService->m_bReloading = GetParam().reloading;
    Sim().Devices().SetCable(kDockId, true);
    m_pService->IdleTick();
    EXPECT_EQ(m_pService->m_arrivalCount, 0);
    EXPECT_FALSE(IsSet(m_pService->m_hArrivalEvent));
}

// The rows cover not waiting, waiting while cloned, and waiting while reloading. Each blocks the
// poll even though the cable is in.
INSTANTIATE_TEST_SUITE_P(Table, CablePollTest,
                         testing::Values(PollCase{"NotWaiting", 0, 0, 0}, PollCase{"Cloned", 1, 1, 0},
                                         PollCase{"Reloading", 1, 0, 1}),
                         [](const testing::TestParamInfo<PollCase>& info)
                         { return std::string(info.param.name); });

TEST_F(IdleTickTest, ACablePollThatCannotAskWmiRaisesNothing)
{
    Sim().Devices().SetCable(kDockId, false);
    WaitForCableIn();
    Sim().Devices().SetCable(kDockId, true);
    // The poll cannot reach WMI, so it sees no cable change and raises nothing.
    Sim().Faults().FailAlways(L"ConnectServer", static_cast<uint32_t>(kWbemEAccessDenied));
    m_pService->IdleTick();
    EXPECT_EQ(m_pService->m_arrivalCount, 0);
}

TEST_F(IdleTickTest, WithoutADestinationThereIsNoPoll)
{
    m_pService->m_bWaitingForMedia = 1;
    uint64_t queries = Sim().Faults().Calls(L"ExecQuery");
    m_pService->IdleTick();
    // With no destination record, the tick sends no WMI query at all.
    EXPECT_EQ(Sim().Faults().Calls(L"ExecQuery"), queries);
    EXPECT_EQ(m_pService->m_arrivalCount, 0);
}

// The running service: the first pass of its loop is an idle tick.
class IdleTickStoryTest : public CEngineTest
{
};

TEST_F(IdleTickStoryTest, AtStartTheLeftOverAdapterIsGivenBackBeforeAnyWait)
{
    Sim().Devices().SetPresent(kDockId, false);
    Sim().Devices().SetEnabledByHand(kWiredId, false);
    Sim().Registry().WriteString(m_notebook.ParametersKey(), L"DisabledAdapter", kWiredId);
    m_notebook.InstallAndStart();
    // The clock still reads 0, so the give-back ran before any wait of the service loop.
    EXPECT_EQ(Now(), 0);
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    m_notebook.Stop();
}

TEST_F(IdleTickStoryTest, ThePollClonesWhenTheCableEventIsMissed)
{
    Sim().Devices().SetCable(kDockId, false);
    // The media-connect subscription fails: only the poll can see the cable come back.
    Sim().Faults().FailAlways(L"ExecNotificationQueryAsync", static_cast<uint32_t>(kWbemEAccessDenied));
    m_notebook.InstallAndStart();
    // Twenty seconds pass with the cable out: no clone yet, since the network address is still
    // unset.
    Sim().Wait(20000);
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);

    Sim().Devices().SetCable(kDockId, true);
    Sim().Wait(5000 + 5000 + 1); // the next idle tick, and the restart of the dock adapter
    // The network address is set and the dock carries the wired MAC, so the poll alone led to the
    // clone.
    EXPECT_EQ(m_notebook.NetworkAddress(), L"8C1645112233");
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
    m_notebook.Stop();
}

} // namespace
