// One network adapter: its identity and WMI description, the operations that test and change it, and how dock
// adapters and source candidates are found.
#pragma once

#include "platform/Handles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The network adapter class key.
inline constexpr wchar_t kNetworkClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr uint32_t kConnectionMediaDisconnected = 7;
// The room of a device instance ID in characters, terminator included: the class key's DeviceInstanceID is
// read into this much, so every ID the service records fits it.
inline constexpr size_t kInstanceIdSize = 256;

class CAdapter
{
  public:
    // Reads the adapter's description from WMI. A disabled adapter shows no MAC address, so it is enabled for
    // the query and disabled again.
    CAdapter(kdx::CPlatform& platform, const wchar_t* instanceId);
    CAdapter(const CAdapter&) = delete;
    CAdapter& operator=(const CAdapter&) = delete;
    // An adapter known by its instance ID alone: nothing is read and the device is left as it is. For an
    // adapter that is only reset or restarted, whose MAC address does not matter.
    static std::unique_ptr<CAdapter> ById(kdx::CPlatform& platform, const wchar_t* instanceId);

    // Discovery.
    static std::unique_ptr<CAdapter> FindDockAdapter(kdx::CPlatform& platform);
    static bool IsThunderboltDock(kdx::CPlatform& platform);
    // Throws the registry's Win32 error code (as int32_t) when the class key cannot be opened or enumerated.
    static std::unique_ptr<CAdapter> GetSpecificAdapter(kdx::CPlatform& platform,
                                                        const wchar_t* destinationId, uint32_t mediaType);

    // Re-reads name, MAC address, index and connection status; answers the MAC address or null.
    const wchar_t* Refresh();

    bool IsPresent();
    bool IsEnabled();
    // Whether the adapter is enabled, as far as its configuration flags can be read: a failed read answers
    // false and leaves *enabled alone, so that it is not taken for a disabled adapter.
    bool ReadEnabled(bool* enabled);
    // Present and enabled: its driver runs, with the address it read at its last start.
    bool IsRunning();
    bool Disable();
    bool Enable();
    bool Reload();
    bool SetNetworkAddress(const wchar_t* value);
    kdx::Win32Error ResetNetworkAddress();

    // The name as messages show it.
    const wchar_t* Name() const;

    uint32_t m_disabledByService = 0;
    std::wstring m_instanceId;
    std::optional<std::wstring> m_macAddress;
    std::optional<std::wstring> m_name;
    std::optional<std::wstring> m_networkAddress;
    uint32_t m_lastError = 0;
    uint32_t m_connectionStatus = 0;
    uint32_t m_index = 0;

  private:
    struct SById
    {
    };
    CAdapter(kdx::CPlatform& platform, const wchar_t* instanceId, SById);
    bool OpenDevice(uint32_t flags, kdx::CDevInfoSet& set, kdx::SpDevInfoData& data);
    bool SetState(kdx::DevInfoSet set, kdx::SpDevInfoData& data, uint32_t stateChange, uint32_t scope);
    bool ReadConfigFlags(kdx::DevInfoSet set, kdx::SpDevInfoData& data, uint32_t* flags);

    kdx::CPlatform& m_platform;
};
