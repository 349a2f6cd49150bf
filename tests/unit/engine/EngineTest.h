// The driver thread of the simulated notebook as a process of its own, with COM started on it, for tests that
// call the cloning engine's objects directly; and a service object on it whose signals can be watched.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "service/Service.h"
#include "service/engine/Adapter.h"
#include "tests/support/Notebook.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kdx::test
{

class CEngineTest : public testing::Test
{
  protected:
    CEngineTest() : m_platform(m_notebook.Sim().DriverPlatform())
    {
        EXPECT_TRUE(Succeeded(m_platform.Com().CoInitializeEx(kCoInitMultithreaded)));
    }
    ~CEngineTest() override { m_platform.Com().CoUninitialize(); }

    sim::CSimNotebook& Sim() { return m_notebook.Sim(); }
    int64_t Now() { return Sim().Scheduler().NowMs(); }

    // What an engine operation opens it must close, on every path.
    void ExpectNothingLeftOpen()
    {
        EXPECT_EQ(Sim().Devices().OpenSetCount(), 0u);
        EXPECT_EQ(Sim().Registry().OpenHandleCount(), 0u) << Paths(Sim().Registry().OpenHandlePaths());
        Sim().Wait(1); // WMI's deliveries (a cancel's SetStatus) hold their objects until they have run
        EXPECT_EQ(Sim().Wmi().LiveObjects(), 0u);
    }

    // A service object on the driver's process with its two counted signals at rest.
    std::unique_ptr<CService> MakeService()
    {
        auto service = std::make_unique<CService>(m_platform, m_notebook.Name().c_str());
        IKernel& kernel = m_platform.Kernel();
        service->m_hArrivalEvent.Reset(kernel.CreateEventW(true, false));
        service->m_hRemovalEvent.Reset(kernel.CreateEventW(true, false));
        service->m_arrivalCount = 0;
        service->m_removalCount = 0;
        return service;
    }
    bool IsSet(const CKernelHandle& event)
    {
        return m_platform.Kernel().WaitForSingleObject(event.Get(), 0) == kWaitObject0;
    }

    size_t LogSize() { return Sim().EventLog().RecordCount(); }
    std::vector<std::wstring> LogSince(size_t from) { return m_notebook.EventTexts(from); }

    CNotebook m_notebook;
    CPlatform& m_platform;

  private:
    static std::string Paths(const std::vector<std::wstring>& paths)
    {
        std::string text;
        for (const std::wstring& path : paths)
        {
            text.append(path.begin(), path.end()).append("\n");
        }
        return text;
    }
};

} // namespace kdx::test
