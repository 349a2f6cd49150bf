// The time of one source choice (CService::SelectSourceAdapter) by the number of subkeys of the network class
// key. The source is the last subkey, so that every choice walks the whole key: the time should grow in
// proportion to the subkeys.
#include "platform/sim/SimNotebook.h"
#include "service/Service.h"
#include "service/engine/Adapter.h"
#include "tests/support/ServiceSim.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace kdx;

namespace
{

constexpr wchar_t kDockId[] = L"USB\\VID_17E9&PID_4306\\0123456789AB";
constexpr wchar_t kSourceId[] = L"PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10\\3&11583659&0&FE";
constexpr uint32_t kDockIndex = 9998;
constexpr uint32_t kSourceIndex = 9999; // enumerated last

// A notebook whose class key holds `subkeys` subkeys: virtual adapters of no physical medium, then the dock
// adapter (the destination, itself wired) and the wired source.
class CBenchNotebook
{
  public:
    explicit CBenchNotebook(uint32_t subkeys)
    {
        sim::CSimNotebook& notebook = m_sim.Sim();
        for (uint32_t index = 0; index + 2 < subkeys; ++index)
        {
            wchar_t id[64];
            swprintf(id, 64, L"SWD\\MSRRAS\\MS_NDISWAN_%u", index);
            notebook.Registry().WriteString(sim::CSimDevices::ClassSubkey(index), L"DeviceInstanceID", id);
            notebook.Registry().WriteDword(sim::CSimDevices::ClassSubkey(index), L"*PhysicalMediaType", 0);
        }
        notebook.Devices().AddAdapter({kDockId,
                                       {L"USB\\VID_17E9&PID_4306&REV_0001"},
                                       L"Orvant USB 3.0 Dock Ethernet",
                                       L"00:0E:C6:AA:BB:CC",
                                       sim::kMediaTypeWired,
                                       kDockIndex});
        notebook.Devices().AddAdapter({kSourceId,
                                       {L"PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10"},
                                       L"Intel(R) Ethernet Connection (7) I219-LM",
                                       L"8C:16:45:11:22:33",
                                       sim::kMediaTypeWired,
                                       kSourceIndex});

        CPlatform& platform = notebook.DriverPlatform();
        Unchecked(
            platform.Com().CoInitializeEx(kCoInitMultithreaded)); // the driver thread's first: no refusal
        m_pService = std::make_unique<CService>(platform, m_sim.Name().c_str());
        m_pService->m_sourceTypes[0] = sim::kMediaTypeWired;
        m_pService->m_pDestinationAdapter = std::make_unique<CAdapter>(platform, kDockId);
    }

    CService& Service() { return *m_pService; }

  private:
    test::CServiceSim m_sim;
    std::unique_ptr<CService> m_pService;
};

void BM_SelectSourceAdapter(benchmark::State& state)
{
    const auto subkeys = static_cast<uint32_t>(state.range(0));
    CBenchNotebook notebook(subkeys);
    CService& service = notebook.Service();
    for (auto _ : state)
    {
        service.m_pSourceAdapter.reset();
        service.SelectSourceAdapter();
        benchmark::DoNotOptimize(service.m_pSourceAdapter.get());
    }
    if (!service.m_pSourceAdapter || service.m_pSourceAdapter->m_instanceId != kSourceId)
    {
        state.SkipWithError("the source was not chosen");
    }
    state.SetComplexityN(subkeys);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * subkeys);
}

BENCHMARK(BM_SelectSourceAdapter)
    ->RangeMultiplier(4)
    ->Range(4, 1024)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace
