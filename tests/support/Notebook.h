// The built-in machine of kdxsim (a wired, a wireless and a Bluetooth adapter and a dock whose adapter the
// service knows) with the service program on its disk, for the docking stories. The names below are the
// machine's own, for the tests to address its adapters.
#pragma once

#include "tests/support/ServiceSim.h"

namespace kdx::test
{

inline constexpr wchar_t kWiredId[] = L"PCI\\VEN_8086&DEV_15BB&SUBSYS_08B51028&REV_10\\3&11583659&0&FE";
inline constexpr wchar_t kWiredName[] = L"Intel(R) Ethernet Connection (7) I219-LM";
inline constexpr wchar_t kWiredMac[] = L"8C:16:45:11:22:33";
inline constexpr wchar_t kWirelessId[] = L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A\\4&2F2A1C5E&0&00E4";
inline constexpr wchar_t kWirelessName[] = L"Intel(R) Wi-Fi 6 AX200 160MHz";
inline constexpr wchar_t kWirelessMac[] = L"34:C9:3D:44:55:66";
inline constexpr wchar_t kBluetoothId[] = L"BTH\\MS_BTHPAN\\6&2A4B5C11&0&2";
inline constexpr wchar_t kBluetoothName[] = L"Bluetooth Device (Personal Area Network)";
inline constexpr wchar_t kBluetoothMac[] = L"34:C9:3D:44:55:67";
inline constexpr wchar_t kDockId[] = L"USB\\VID_17E9&PID_4306\\0123456789AB";
inline constexpr wchar_t kDockName[] = L"Orvant USB 3.0 Dock Ethernet";
inline constexpr wchar_t kDockMac[] = L"00:0E:C6:AA:BB:CC";
inline constexpr uint32_t kDockIndex = 10;

class CNotebook : public CServiceSim
{
  public:
    explicit CNotebook(bool docked = true, sim::SimNotebookOptions options = {})
        : CServiceSim(L"KDXSVC64", std::move(options))
    {
        for (sim::SimAdapterConfig adapter : kdxsim::DefaultMachine().adapters)
        {
            if (adapter.instanceId == kDockId)
            {
                adapter.present = docked;
            }
            Sim().Devices().AddAdapter(adapter);
        }
    }

    sim::SimAdapterState Adapter(const wchar_t* id) { return *Sim().Devices().Adapter(id); }
    std::optional<std::wstring> NetworkAddress(uint32_t index = kDockIndex)
    {
        return Sim().Registry().ReadString(sim::CSimDevices::ClassSubkey(index), L"NetworkAddress");
    }
    std::optional<std::wstring> DisabledAdapter()
    {
        return Sim().Registry().ReadString(ParametersKey(), L"DisabledAdapter");
    }
    std::optional<std::wstring> ClonedAdapter()
    {
        return Sim().Registry().ReadString(ParametersKey(), L"ClonedAdapter");
    }

    // The running service's process, and its service object (null when none runs).
    uint32_t ServicePid() { return Sim().Scm().ServiceProcess(Name()); }
    CService* Service()
    {
        uint32_t pid = ServicePid();
        return pid == 0 ? nullptr
                        : static_cast<CService*>(
                              Sim().Scheduler().ProcessGlobal(pid, reinterpret_cast<void**>(&g_pService)));
    }
};

} // namespace kdx::test
