// The fixture of the docking stories: a docked notebook with the service installed, started from the test,
// and what a story reads afterwards.
#pragma once

#include "tests/support/StoryLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kdx::test
{

class CDockingStory : public testing::Test
{
  protected:
    // Installs the service and starts it; the story's records begin at the run's first line.
    void Start(const std::vector<std::wstring>& args = {})
    {
        m_notebook.RunCommand(L"-i");
        m_start = Log().RecordCount();
        m_notebook.Sim().Scm().StartService(m_notebook.Name(), args);
    }
    // Starts docked and lets the first clone finish; the records from here on are the story's.
    void StartCloned()
    {
        Start();
        Wait(20000);
        ASSERT_THAT(Lines(), testing::ElementsAre(Info(0, kRunLine), Info(0, msg::Arrived(kDockName)),
                                                  Info(0, msg::Preferred(0, kMediaWired, true)),
                                                  Info(0, msg::WillUse(kWiredName)),
                                                  Info(0, msg::Disabled(kWiredName)),
                                                  Info(5000, msg::Replaced(kDockName, kWiredName))));
        ExpectCloned();
        Mark();
    }
    void Wait(int64_t ms) { m_notebook.Sim().Wait(ms); }
    void Mark() { m_start = Log().RecordCount(); }
    std::vector<LogLine> Lines() { return LinesSince(Log(), m_start); }
    sim::CSimEventLog& Log() { return m_notebook.Sim().EventLog(); }
    sim::CSimDevices& Devices() { return m_notebook.Sim().Devices(); }

    void ExpectCloned()
    {
        EXPECT_FALSE(m_notebook.Adapter(kWiredId).enabled);
        EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kWiredMac));
        EXPECT_EQ(m_notebook.NetworkAddress(), kWiredAddress);
        EXPECT_EQ(m_notebook.DisabledAdapter(), std::wstring(kWiredId));
        EXPECT_EQ(m_notebook.Service()->m_bCloned, 1u);
    }
    // The dock (when present) uses its own address and the source is back on the network.
    void ExpectGivenBack()
    {
        EXPECT_TRUE(m_notebook.Adapter(kWiredId).enabled);
        if (m_notebook.Adapter(kDockId).present)
        {
            EXPECT_EQ(m_notebook.Adapter(kDockId).currentMac, std::wstring(kDockMac));
        }
        EXPECT_EQ(m_notebook.NetworkAddress(), std::nullopt);
    }

    CNotebook m_notebook;
    size_t m_start = 0;
};

} // namespace kdx::test
