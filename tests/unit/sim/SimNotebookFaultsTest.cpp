// The notebook hands its processes the ports behind the fault layer, while its own parts use the models.
#include "platform/sim/SimNotebook.h"

#include <gtest/gtest.h>

#include <string>

namespace kdx::sim
{
namespace
{

TEST(SimNotebookFaultsTest, ProgramsMeetTheFaultsAndTheMachineDoesNot)
{
    CSimNotebook notebook;
    SimAdapterConfig dock;
    dock.instanceId = L"USB\\VID_17E9&PID_4306\\0123456789AB";
    dock.hardwareIds = {L"USB\\VID_17E9&PID_4306&REV_0001"};
    dock.name = L"Dock USB Ethernet";
    dock.permanentMac = L"00:50:B6:11:22:33";
    dock.classIndex = 7;
    notebook.Devices().AddAdapter(dock);
    notebook.Registry().WriteString(std::wstring(kSimNetworkClassKey) + L"\\0007", L"NetworkAddress",
                                    L"8C1645112233");
    notebook.Faults().FailAlways(L"*", kErrorAccessDenied);

    // A program's call meets the rule...
    CPlatform& platform = notebook.DriverPlatform();
    RegKey key = nullptr;
    EXPECT_EQ(platform.Registry().RegOpenKeyExW(kHKeyLocalMachine, L"SYSTEM", 0, kKeyRead, &key),
              kErrorAccessDenied);
    EXPECT_EQ(key, nullptr);
    const uint64_t calls = notebook.Faults().Calls(L"*");

    // ...while the driver, started again, still reads its setting, and is not counted.
    notebook.Devices().SetEnabledByHand(dock.instanceId, false);
    notebook.Devices().SetEnabledByHand(dock.instanceId, true);
    EXPECT_EQ(notebook.Devices().Adapter(dock.instanceId)->currentMac, L"8C:16:45:11:22:33");
    EXPECT_EQ(notebook.Faults().Calls(L"*"), calls);
}

} // namespace
} // namespace kdx::sim
