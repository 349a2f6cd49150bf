// The notebook hands its processes the ports behind the fault layer, while its own parts use the models.
#include "platform/sim/SimNotebook.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

SimAdapterConfig Adapter(const wchar_t* instanceId, const wchar_t* hardwareId, const wchar_t* name,
                         const wchar_t* mac, uint32_t classIndex)
{
    SimAdapterConfig adapter;
    adapter.instanceId = instanceId;
    adapter.hardwareIds = {hardwareId};
    adapter.name = name;
    adapter.permanentMac = mac;
    adapter.classIndex = classIndex;
    return adapter;
}

TEST(SimNotebookFaultsTest, ProgramsMeetTheFaultsAndTheMachineDoesNot)
{
    CSimNotebook notebook;
    SimAdapterConfig dock =
        Adapter(L"USB\\VID_17E9&PID_4306\\0123456789AB", L"USB\\VID_17E9&PID_4306&REV_0001",
                L"Dock USB Ethernet", L"00:50:B6:11:22:33", 7);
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

// A test's own fault: the call hook sees each call as the layer asks (before the rules, which it can
// overrule), and the devices' observer sees each change as it is made, on the thread that made it.
TEST(SimNotebookFaultsTest, AHookDecidesPerCallAndTheObserverSeesEveryChange)
{
    CSimNotebook notebook;
    SimAdapterConfig adapter =
        Adapter(L"PCI\\VEN_8086&DEV_15BB\\1", L"PCI\\VEN_8086&DEV_15BB", L"Wired", L"8C:16:45:11:22:33", 1);
    notebook.Devices().AddAdapter(adapter);
    std::vector<bool> seen;
    notebook.Devices().SetChangeObserver(
        [&]() { seen.push_back(notebook.Devices().Adapter(adapter.instanceId)->enabled); });

    std::vector<std::wstring> calls;
    notebook.Faults().FailAlways(L"RegOpenKeyExW", kErrorAccessDenied);
    notebook.Faults().SetCallHook(
        [&](std::wstring_view operation, std::wstring_view detail) -> std::optional<uint32_t>
        {
            calls.push_back(std::wstring(operation) + L" " + std::wstring(detail));
            if (operation == L"RegOpenKeyExW")
            {
                return kErrorFileNotFound;
            }
            return std::nullopt;
        });
    CPlatform& platform = notebook.DriverPlatform();
    RegKey key = nullptr;
    EXPECT_EQ(platform.Registry().RegOpenKeyExW(kHKeyLocalMachine, L"SYSTEM", 0, kKeyRead, &key),
              kErrorFileNotFound);
    EXPECT_EQ(notebook.Faults().Fired(), 1u);
    notebook.Devices().SetEnabledByHand(adapter.instanceId, false);
    notebook.Devices().SetEnabledByHand(adapter.instanceId, true);
    EXPECT_EQ(calls, std::vector<std::wstring>{L"RegOpenKeyExW HKEY_LOCAL_MACHINE\\SYSTEM"});
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));

    // Removed, the hook sees nothing more and the rules decide again.
    notebook.Faults().SetCallHook({});
    notebook.Devices().SetChangeObserver({});
    EXPECT_EQ(platform.Registry().RegOpenKeyExW(kHKeyLocalMachine, L"SYSTEM", 0, kKeyRead, &key),
              kErrorAccessDenied);
    notebook.Devices().SetEnabledByHand(adapter.instanceId, false);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
} // namespace kdx::sim
