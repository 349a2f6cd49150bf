// A clone, an unclone, a pulled cable and an undock, each cut at every port call the service makes for it:
// the service crashes there (and is started again), or that one call fails. After the service has settled,
// what it leaves must be sound whatever the point:
// - at no moment, not only at the end, do two running adapters carry one MAC address;
// - an adapter the service disabled stays disabled only while a present dock adapter carries its MAC;
// - no dock adapter keeps a NetworkAddress while no clone is in force.
#include "tests/support/CallCut.h"
#include "tests/support/DuplicateMacWatch.h"
#include "tests/support/Notebook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kdx;
using namespace kdx::test;

namespace
{

constexpr int64_t kBeforeMs = 20000; // the start, and the first clone when docked
constexpr int64_t kActMs = 20000;    // the procedure the act starts, with its five-second waits
constexpr int64_t kSettleMs = 30000; // a start, its idle tick and the arrival it raises

struct MatrixCase
{
    const char* name;
    bool docked; // at the start; docked, the service clones before the act
    void (*act)(CNotebook&);
};

const MatrixCase kCases[] = {
    {"Clone", false, [](CNotebook& notebook) { notebook.Sim().Devices().SetPresent(kDockId, true); }},
    // The stop, whose unclone runs on the service's thread; a control the crash leaves unanswered ends, as
    // the system ends it, after 30 seconds.
    {"Unclone", true,
     [](CNotebook& notebook) { notebook.Sim().Scm().Control(notebook.Name(), kServiceControlStop); }},
    {"CablePull", true, [](CNotebook& notebook) { notebook.Sim().Devices().SetCable(kDockId, false); }},
    {"Undock", true, [](CNotebook& notebook) { notebook.Sim().Devices().SetPresent(kDockId, false); }},
};

// What one run left, in words; empty when sound.
std::string Unsound(CNotebook& notebook, const CDuplicateMacWatch& watch)
{
    std::string faults;
    for (const std::string& seen : watch.Seen())
    {
        faults += seen + "; ";
    }
    std::vector<sim::SimAdapterState> adapters = notebook.Sim().Devices().Adapters();
    const sim::SimAdapterState dock = notebook.Adapter(kDockId);
    for (const sim::SimAdapterState& adapter : adapters)
    {
        // Every adapter of this notebook is enabled until the service disables one.
        if (adapter.instanceId != kDockId && !adapter.enabled &&
            !(dock.present && dock.currentMac == adapter.permanentMac))
        {
            faults += sim::WideToUtf8(adapter.name) + " is disabled while no dock carries its MAC; ";
        }
    }
    CService* service = notebook.Service();
    bool cloned = service != nullptr && service->m_bCloned != 0;
    if (notebook.NetworkAddress() && !cloned)
    {
        faults += "the dock keeps NetworkAddress " + sim::WideToUtf8(*notebook.NetworkAddress()) +
                  " while no clone is in force; ";
    }
    return faults;
}

struct PointResult
{
    uint64_t calls = 0; // the service's port calls from the act to the end of its window
    std::string cutCall;
    std::string faults;
};

// One run: the service started (and cloned when docked), the act, the cut at call `at` of the service's
// calls from the act on (0: no cut), a new start when the service no longer runs, and the settling.
PointResult RunPoint(const MatrixCase& row, CCallCut::EKind kind, uint64_t at)
{
    CNotebook notebook(row.docked);
    CDuplicateMacWatch watch(notebook.Sim());
    notebook.RunCommand(L"-i");
    notebook.Sim().Scm().StartService(notebook.Name());
    notebook.Sim().Wait(kBeforeMs);

    PointResult result;
    {
        CCallCut cut(notebook.Sim(), notebook.ServicePid(), kind,
                     [at](uint64_t call) { return call == at; });
        row.act(notebook);
        notebook.Sim().Wait(kActMs);
        result.calls = cut.Calls();
        result.cutCall = sim::WideToUtf8(cut.CutCall());
        cut.EndCrashedProcess();
    }
    if (notebook.ServicePid() == 0)
    {
        notebook.Sim().Scm().StartService(notebook.Name());
    }
    notebook.Sim().Wait(kSettleMs);
    result.faults = Unsound(notebook, watch);
    return result;
}

struct MatrixParam
{
    const MatrixCase* row;
    CCallCut::EKind kind;
};

class CrashMatrixTest : public testing::TestWithParam<MatrixParam>
{
};

TEST_P(CrashMatrixTest, EveryPointLeavesOneOwnerOfEachAddress)
{
    const MatrixCase& row = *GetParam().row;
    PointResult whole = RunPoint(row, GetParam().kind, 0);
    ASSERT_EQ(whole.faults, "") << "without a cut";
    ASSERT_GT(whole.calls, 0u);
    for (uint64_t at = 1; at <= whole.calls; ++at)
    {
        PointResult point = RunPoint(row, GetParam().kind, at);
        EXPECT_EQ(point.faults, "") << "cut at call " << at << " of " << whole.calls << ", " << point.cutCall;
    }
    std::printf("%s, %s: %llu points tried\n", row.name,
                GetParam().kind == CCallCut::EKind::Crash ? "crash" : "one failure",
                static_cast<unsigned long long>(whole.calls));
}

std::vector<MatrixParam> AllParams()
{
    std::vector<MatrixParam> params;
    for (const MatrixCase& row : kCases)
    {
        params.push_back({&row, CCallCut::EKind::Crash});
        params.push_back({&row, CCallCut::EKind::FailOnce});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Acts, CrashMatrixTest, testing::ValuesIn(AllParams()),
                         [](const testing::TestParamInfo<MatrixParam>& info)
                         {
                             return std::string(info.param.row->name) +
                                    (info.param.kind == CCallCut::EKind::Crash ? "Crash" : "FailOnce");
                         });

} // namespace
