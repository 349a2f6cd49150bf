// The command line chooses the role: install, uninstall, or run as the service.
#include "service/Service.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct SwitchCase
{
    std::vector<const wchar_t*> args; // after the program name
    EServiceRole expected;
};

class SwitchesTest : public testing::TestWithParam<SwitchCase>
{
};

TEST_P(SwitchesTest, ChoosesTheRole)
{
    std::vector<const wchar_t*> argv{L"KDXSVC64.exe"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(ParseServiceSwitches(static_cast<int>(argv.size()), argv.data()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SwitchesTest,
    testing::Values(
        SwitchCase{{}, EServiceRole::Service}, SwitchCase{{L"-i"}, EServiceRole::Install},
        SwitchCase{{L"/i"}, EServiceRole::Install}, SwitchCase{{L"/install"}, EServiceRole::Install},
        SwitchCase{{L"-ix"}, EServiceRole::Install}, SwitchCase{{L"-u"}, EServiceRole::Uninstall},
        SwitchCase{{L"/uninstall"}, EServiceRole::Uninstall},
        // The later switch wins.
        SwitchCase{{L"-u", L"/i"}, EServiceRole::Install},
        SwitchCase{{L"-i", L"-u"}, EServiceRole::Uninstall},
        // Upper case, a bare dash, other letters and plain words are not switches.
        SwitchCase{{L"-U"}, EServiceRole::Service}, SwitchCase{{L"-I"}, EServiceRole::Service},
        SwitchCase{{L"-"}, EServiceRole::Service}, SwitchCase{{L"-x", L"install"}, EServiceRole::Service},
        SwitchCase{{L"i"}, EServiceRole::Service}, SwitchCase{{L"-i", L"-U"}, EServiceRole::Install},
        SwitchCase{{L""}, EServiceRole::Service}));

} // namespace
