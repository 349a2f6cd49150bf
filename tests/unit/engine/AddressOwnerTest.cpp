// One owner of a MAC address: the stories in which a clone could leave two adapters on the network with one
// address, or the notebook's own adapter disabled. Throughout each story the adapters are looked at after
// every change: no two running adapters may ever carry one address.
#include "tests/support/CallCut.h"
#include "tests/support/DockingStory.h"
#include "tests/support/DuplicateMacWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{

class AddressOwnerTest : public CDockingStory
{
  protected:
    ~AddressOwnerTest() override { EXPECT_THAT(m_watch.Seen(), IsEmpty()); }

    // No clone in force and nothing left of one: the source back, the dock (when there) on its own address,
    // neither record left.
    void ExpectNothingLeft()
    {
        ExpectGivenBack();
        EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
        EXPECT_EQ(m_notebook.ClonedAdapter(), std::nullopt);
    }
    void StartService(const std::vector<std::wstring>& args = {})
    {
        Mark();
        m_notebook.Sim().Scm().StartService(m_notebook.Name(), args);
    }
    void Crash()
    {
        m_notebook.Sim().CrashProcess(m_notebook.ServicePid());
        ASSERT_EQ(m_notebook.ServicePid(), 0u);
    }

    CDuplicateMacWatch m_watch{m_notebook.Sim()};
};

// --- A clone that a run could not undo is undone by the next start, whatever that start finds. ---

struct LeftCloneCase
{
    const char* name;
    bool undock;
    std::vector<std::wstring> args;
};

class LeftCloneTest : public AddressOwnerTest, public testing::WithParamInterface<LeftCloneCase>
{
};

TEST_P(LeftCloneTest, TheNextStartRemovesTheAddressBeforeTheSourceReturns)
{
    StartCloned();
    Crash();
    if (GetParam().undock)
    {
        Devices().SetPresent(kDockId, false);
    }
    CSnapshotRecorder recorder(m_notebook);
    StartService(GetParam().args);
    Wait(20000);
    ExpectNothingLeft();
    EXPECT_EQ(m_notebook.Service()->m_bCloned, 0u);
    if (!GetParam().undock)
    {
        EXPECT_EQ(m_notebook.Adapter(kDockId).starts, 3u); // docked, the clone's restart, the release's
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, LeftCloneTest,
                         testing::Values(LeftCloneCase{"CloningSwitchedOff", false, {L"-disable"}},
                                         LeftCloneCase{"Undocked", true, {}}),
                         [](const testing::TestParamInfo<LeftCloneCase>& info)
                         { return std::string(info.param.name); });

// --- What happens during the clone's own restart of the dock, whose events are not listened to. ---

struct DuringRestartCase
{
    const char* name;
    void (*act)(sim::CSimDevices&);
    std::vector<LogLine> lines; // from the restart's end
};

class DuringRestartTest : public AddressOwnerTest, public testing::WithParamInterface<DuringRestartCase>
{
};

TEST_P(DuringRestartTest, IsFoundByLookingAgainAndUndone)
{
    Start();
    Wait(2000);
    GetParam().act(Devices());
    Wait(20000);
    std::vector<LogLine> lines{Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                               Info(0, msg::Preferred(0, kMediaWired, true)), Info(0, msg::WillUse(kWiredName)),
                               Info(0, msg::Disabled(kWiredName))};
    lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(Lines(), lines); // no report of a clone that is not in force
    ExpectNothingLeft();
    EXPECT_EQ(m_notebook.Service()->m_bCloned, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DuringRestartTest,
    testing::Values(
        DuringRestartCase{"Undocked",
                          [](sim::CSimDevices& devices) { devices.SetPresent(kDockId, false); },
                          {Info(5000, msg::Removed(kDockName)), Info(5000, msg::kEntering),
                           Info(5000, msg::kResetDone),
                           Warning(5000, msg::UncloneReloadFailed(kErrorNoSuchDevinst)),
                           Info(5000, msg::ReEnabled(kWiredName)), Info(5000, msg::kLeaving),
                           Info(5000, msg::kRemovalReset)}},
        // The removal procedure's second look at the cable is five seconds later.
        DuringRestartCase{"CablePulled",
                          [](sim::CSimDevices& devices) { devices.SetCable(kDockId, false); },
                          {Info(10000, msg::CableOut(kDockName)), Info(10000, msg::kEntering),
                           Info(10000, msg::kResetDone), Info(15000, msg::kReloadDone),
                           Info(15000, msg::ReEnabled(kWiredName)), Info(15000, msg::kLeaving),
                           Info(15000, msg::kRemovalReset)}}),
    [](const testing::TestParamInfo<DuringRestartCase>& info) { return std::string(info.param.name); });

// A state of the source that cannot be read is not taken for "disabled": the source is not used while its
// state is unknown.
struct UnreadableStateCase
{
    const char* name;
    uint64_t failingRead; // of the source's configuration flags
    std::vector<LogLine> lines;
    const wchar_t* clonedMac; // the dock's MAC afterwards
};

class UnreadableStateTest : public AddressOwnerTest, public testing::WithParamInterface<UnreadableStateCase>
{
};

TEST_P(UnreadableStateTest, IsNoReasonToCloneBesideAnEnabledSource)
{
    m_notebook.Sim().Faults().FailNth(L"SetupDiGetDevicePropertyW", GetParam().failingRead, kErrorInvalidData,
                                      kWiredId);
    Start();
    Wait(20000);
    std::vector<LogLine> lines{Info(0, kRunLine), Info(0, msg::Arrived(kDockName))};
    lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(Lines(), lines);
    EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(GetParam().clonedMac));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, UnreadableStateTest,
    testing::Values(
        // While it is a candidate: it is left as it is, and the next kind of adapter is used.
        UnreadableStateCase{"AsACandidate",
                            1,
                            {Info(0, msg::Preferred(0, kMediaWired, false)),
                             Info(0, msg::Preferred(2, kMediaWireless, true)),
                             Info(0, msg::WillUse(kWirelessName)), Info(0, msg::Disabled(kWirelessName)),
                             Info(5000, msg::Replaced(kDockName, kWirelessName))},
                            kWirelessMac},
        // Once chosen: the clone does not go on.
        UnreadableStateCase{"OnceChosen",
                            2,
                            {Info(0, msg::Preferred(0, kMediaWired, true)), Info(0, msg::WillUse(kWiredName)),
                             Error(0, msg::DisableError(kErrorInvalidData, kWiredName))},
                            kDockMac}),
    [](const testing::TestParamInfo<UnreadableStateCase>& info) { return std::string(info.param.name); });

// An unclone whose address removal fails keeps the source disabled and recorded, and the idle tick tries
// again until the address is gone.
TEST_F(AddressOwnerTest, AnAddressThatCannotBeRemovedKeepsTheSourceOffTheNetwork)
{
    StartCloned();
    int rule =
        m_notebook.Sim().Faults().FailAlways(L"RegDeleteValueW", kErrorAccessDenied, L"NetworkAddress");
    Devices().SetCable(kDockId, false);
    Wait(16000);
    EXPECT_THAT(Lines(), ElementsAre(Info(25000, msg::CableOut(kDockName)), Info(25000, msg::kEntering),
                                     Error(25000, msg::ResetFailed(kErrorAccessDenied)),
                                     Warning(25000, msg::ReEnableError(kErrorAccessDenied, kWiredName)),
                                     Info(25000, msg::kLeaving), Info(25000, msg::kRemovalReset)));
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));
    EXPECT_EQ(m_notebook.ClonedAdapter(), std::wstring(kDockId));
    EXPECT_EQ(m_notebook.NetworkAddress(), kWiredAddress);
    EXPECT_EQ(m_notebook.Service()->m_bWaitingForMedia, 1u);

    m_notebook.Sim().Faults().Remove(rule);
    Wait(15000);
    ExpectNothingLeft();
}

// --- The records: written before what they cover, and kept only as long as it lasts. ---

TEST_F(AddressOwnerTest, UninstallAfterACrashWhileClonedGivesTheCloneBackFirst)
{
    StartCloned();
    Crash();
    EXPECT_EQ(m_notebook.RunCommand(L"-u"), 0);
    ExpectNothingLeft();
    EXPECT_FALSE(m_notebook.Sim().Registry().KeyExists(m_notebook.ParametersKey()));
}

TEST_F(AddressOwnerTest, ACrashRightAfterTheSourceIsDisabledLeavesItRecorded)
{
    m_notebook.RunCommand(L"-i");
    bool sourceDisabled = false;
    m_notebook.Sim().Devices().SetChangeObserver([&]()
                                                 { sourceDisabled = !m_notebook.Adapter(kWiredId).enabled; });
    StartService();
    {
        CCallCut crash(m_notebook.Sim(), m_notebook.ServicePid(), CCallCut::EKind::Crash,
                       [&](uint64_t) { return sourceDisabled; });
        Wait(1000);
        ASSERT_TRUE(crash.Crashed());
        crash.EndCrashedProcess();
    }
    m_notebook.Sim().Devices().SetChangeObserver({});
    EXPECT_EQ(Lines().back().text, msg::WillUse(kWiredName));
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));

    // The next start gives the source back before it clones afresh; the stop gives it back again.
    StartService();
    Wait(20000);
    ExpectCloned();
    m_notebook.Stop();
    ExpectNothingLeft();
}

TEST_F(AddressOwnerTest, ASourceTheUserDisablesAfterACleanStopStaysDisabled)
{
    StartCloned();
    m_notebook.Stop();
    ExpectNothingLeft();
    Devices().SetEnabledByHand(kWiredId, false);
    Devices().SetPresent(kDockId, false);
    StartService();
    Wait(20000);
    EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
}

// Instance IDs reach 199 characters: the record of such a source is read back whole, so the source is given
// back after a crash.
TEST_F(AddressOwnerTest, ASourceWithTheLongestInstanceIdIsGivenBackAfterACrash)
{
    std::wstring id = L"PCI\\VEN_10EC&DEV_8168\\";
    id.append(199 - id.size(), L'4');
    // Class subkey 0000: the first wired candidate.
    Devices().AddAdapter({id,
                          {L"PCI\\VEN_10EC&DEV_8168"},
                          L"Realtek PCIe GbE",
                          L"00:E0:4C:68:01:02",
                          sim::kMediaTypeWired,
                          0});
    Start();
    Wait(20000);
    ASSERT_EQ(m_notebook.DisabledAdapter(), id);
    Crash();

    StartService();
    Wait(20000);
    m_notebook.Stop();
    EXPECT_TRUE(m_notebook.Adapter(id.c_str()).enabled);
    EXPECT_EQ(m_notebook.DisabledAdapter(), std::nullopt);
    EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
}

} // namespace
