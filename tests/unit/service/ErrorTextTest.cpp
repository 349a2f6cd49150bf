// The system's text for the last error, as the console and the event log show it.
#include "tests/support/ServiceSim.h"

#include <gtest/gtest.h>

using namespace kdx;
using namespace kdx::test;

namespace
{

class ErrorTextTest : public testing::Test
{
  protected:
    std::wstring TextFor(Win32Error error)
    {
        m_sim.Sim().Kernel().SetLastError(error);
        wchar_t buffer[kTextSize];
        std::wstring text = m_service.FormatLastError(buffer);
        EXPECT_EQ(m_sim.Sim().Kernel().GetLastError(), error) << "the last error must survive";
        return text;
    }

    CServiceSim m_sim;
    CService m_service{m_sim.Sim().DriverPlatform(), L"KDXSVC64"};
};

TEST_F(ErrorTextTest, SystemTextWithoutItsLineBreak)
{
    EXPECT_EQ(TextFor(kErrorAccessDenied), L"Access is denied.");
    EXPECT_EQ(TextFor(kErrorServiceExists), L"The specified service already exists.");
    EXPECT_EQ(m_sim.Sim().DriverProcess().OutstandingAllocations(), 0u);
}

TEST_F(ErrorTextTest, NoTextForAnUnknownCodeOrAFailedLookup)
{
    EXPECT_EQ(TextFor(0x12345), L"");
    m_sim.Sim().Faults().FailNth(L"FormatMessageW", 1, kErrorNotEnoughMemory);
    EXPECT_EQ(TextFor(kErrorAccessDenied), L"");
}

TEST_F(ErrorTextTest, TextTooLongForTheBufferIsDropped)
{
    // The system's text is the message plus its two-character line break; with 14 more it must fit 512.
    m_sim.Sim().SystemMessages().Set(0x20000001, std::wstring(496, L'a')); // 498 + 14 = 512: fits
    m_sim.Sim().SystemMessages().Set(0x20000002, std::wstring(497, L'b')); // 499 + 14 = 513: does not
    EXPECT_EQ(TextFor(0x20000001), std::wstring(496, L'a'));
    EXPECT_EQ(TextFor(0x20000002), L"");
}

} // namespace
