// Looks at the adapters at every change the simulated devices make: two running adapters that carry one MAC
// address are recorded the moment it happens, not only when a test looks at the end.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "platform/sim/Utf16.h"

#include <string>
#include <vector>

namespace kdx::test
{

// Two running adapters with one current MAC address, named; empty when there are none.
inline std::string DuplicateMac(const std::vector<sim::SimAdapterState>& adapters)
{
    for (size_t i = 0; i < adapters.size(); ++i)
    {
        for (size_t j = i + 1; j < adapters.size(); ++j)
        {
            if (adapters[i].currentMac && adapters[i].currentMac == adapters[j].currentMac)
            {
                return sim::WideToUtf8(adapters[i].name) + " and " + sim::WideToUtf8(adapters[j].name) +
                       " both carry " + sim::WideToUtf8(*adapters[i].currentMac);
            }
        }
    }
    return {};
}

class CDuplicateMacWatch
{
  public:
    explicit CDuplicateMacWatch(sim::CSimNotebook& sim) : m_sim(sim)
    {
        m_sim.Devices().SetChangeObserver(
            [this]()
            {
                std::string duplicate = DuplicateMac(m_sim.Devices().Adapters());
                if (!duplicate.empty())
                {
                    std::string line =
                        "at " + std::to_string(m_sim.Scheduler().NowMs()) + " ms: " + duplicate;
                    if (m_seen.empty() || m_seen.back() != line)
                    {
                        m_seen.push_back(line);
                    }
                }
            });
    }
    ~CDuplicateMacWatch() { m_sim.Devices().SetChangeObserver({}); }
    CDuplicateMacWatch(const CDuplicateMacWatch&) = delete;
    CDuplicateMacWatch& operator=(const CDuplicateMacWatch&) = delete;

    // Every moment two adapters carried one address, as "at T ms: A and B both carry M".
    const std::vector<std::string>& Seen() const { return m_seen; }

  private:
    sim::CSimNotebook& m_sim;
    std::vector<std::string> m_seen;
};

} // namespace kdx::test
