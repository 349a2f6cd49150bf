// The adapter record, and how the dock adapter and the source candidates are found.
#include "service/engine/Adapter.h"

#include "platform/Handles.h"
#include "platform/Text.h"
#include "service/engine/WmiConnection.h"

#include <string_view>
#include <vector>

using namespace kdx;

namespace
{

// The dock with an Intel Thunderbolt controller is recognised by this fragment only when the Thunderbolt
// software reports the dock model behind it.
constexpr std::wstring_view kThunderboltFragment = L"VEN_8086&DEV_1533&SUBSYS_900E1D40&REV_03";
// The supported dock adapters, by a fragment of their first hardware ID. Narrower than the device-event
// filter on purpose: this table decides which adapter is cloned, so it names the Realtek controller's
// supported revisions, where the filter only needs to notice that some dock adapter came or went.
constexpr std::wstring_view kDockFragments[] = {
    L"VID_17E9&PID_4306", L"VID_17E9&PID_4361",          L"VID_17E9&PID_434D",          L"VID_17E9&PID_4373",
    L"VID_17E9&PID_6001", L"VID_17E9&PID_6002",          L"VID_17E9&PID_6004",          L"VID_17E9&PID_6008",
    L"VID_17E9&PID_6019", L"VID_0BDA&PID_8153&REV_3001", L"VID_0BDA&PID_8153&REV_3000",
};
constexpr uint32_t kClassKeyReadAccess = kKeyRead | kKeyWow6464Key;
constexpr uint32_t kSubkeyNameSize = 128;

bool IsDockHardwareId(CPlatform& platform, const std::wstring& firstHardwareId)
{
    std::wstring id = AsciiUpper(firstHardwareId);
    if (id.find(kThunderboltFragment) != std::wstring::npos)
    {
        return CAdapter::IsThunderboltDock(platform);
    }
    for (std::wstring_view fragment : kDockFragments)
    {
        if (id.find(fragment) != std::wstring::npos)
        {
            return true;
        }
    }
    return false;
}

// Reads a device's property of variable size: the size first, then the value into a zeroed buffer one
// character longer, so that text always ends inside it.
template <class Read> bool ReadVariable(Read read, std::vector<uint8_t>& buffer)
{
    uint32_t required = 0;
    read(nullptr, 0, &required);
    if (required == 0)
    {
        return false;
    }
    buffer.assign(required + sizeof(wchar_t), 0);
    return read(buffer.data(), required, &required);
}

} // namespace

CAdapter::CAdapter(CPlatform& platform, const wchar_t* instanceId)
    : m_instanceId(instanceId), m_platform(platform)
{
    // An adapter whose state cannot be read is left as it is: enabled and disabled again on a guess, an
    // enabled one would end disabled.
    bool enabled = false;
    if (!ReadEnabled(&enabled))
    {
        return;
    }
    if (enabled)
    {
        Refresh();
    }
    else if (Enable())
    {
        Refresh();
        Disable();
    }
}

CAdapter::CAdapter(CPlatform& platform, const wchar_t* instanceId, SById)
    : m_instanceId(instanceId), m_platform(platform)
{
}

std::unique_ptr<CAdapter> CAdapter::ById(CPlatform& platform, const wchar_t* instanceId)
{
    return std::unique_ptr<CAdapter>(new CAdapter(platform, instanceId, SById{}));
}

const wchar_t* CAdapter::Name() const
{
    return m_name ? m_name->c_str() : L"(null)";
}

std::unique_ptr<CAdapter> CAdapter::FindDockAdapter(CPlatform& platform)
{
    IDeviceInstaller& devices = platform.Devices();
    CDevInfoSet set(devices, devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr,
                                                          kDigcfPresent | kDigcfDeviceInterface));
    if (!set)
    {
        return nullptr;
    }
    SpDevInfoData data;
    for (uint32_t index = 0; devices.SetupDiEnumDeviceInfo(set.Get(), index, &data);
         ++index, data = SpDevInfoData{})
    {
        std::vector<uint8_t> hardwareIds;
        auto readHardwareIds = [&](uint8_t* buffer, uint32_t size, uint32_t* required)
        {
            uint32_t type = 0;
            return devices.SetupDiGetDeviceRegistryPropertyW(set.Get(), &data, kSpdrpHardwareId, &type,
                                                             buffer, size, required);
        };
        if (!ReadVariable(readHardwareIds, hardwareIds))
        {
            continue;
        }
        std::wstring firstId(reinterpret_cast<const wchar_t*>(hardwareIds.data()));
        if (!IsDockHardwareId(platform, firstId))
        {
            continue;
        }

        // Only the first dock adapter counts, whether or not its instance ID can be read.
        std::vector<uint8_t> instanceId;
        auto readInstanceId = [&](uint8_t* buffer, uint32_t size, uint32_t* required)
        {
            uint32_t type = 0;
            return devices.SetupDiGetDevicePropertyW(set.Get(), &data, &kDevPKeyDeviceInstanceId, &type,
                                                     buffer, size, required);
        };
        if (!ReadVariable(readInstanceId, instanceId))
        {
            return nullptr;
        }
        return std::make_unique<CAdapter>(platform, reinterpret_cast<const wchar_t*>(instanceId.data()));
    }
    return nullptr;
}

bool CAdapter::IsThunderboltDock(CPlatform& platform)
{
    CWmiConnection wmi(platform);
    if (!wmi.Connect(L"ROOT\\Intel\\Thunderbolt"))
    {
        return false;
    }
    bool found = false;
    CComPtr<IEnumWbemClassObject> result = wmi.ExecQuery(L"SELECT * FROM Device WHERE Vendor = 'Orvant'");
    if (result)
    {
        ForEachWmiObject(result.Get(),
                         [&found](IWbemClassObject* object)
                         {
                             Variant model;
                             if (Succeeded(object->Get(L"Model", &model)) && model.vt == kVtBstr &&
                                 EqualsIgnoreCase(model.bstrVal.c_str(), L"VXR7340"))
                             {
                                 found = true;
                             }
                             return true;
                         });
    }
    result.Reset();
    wmi.Close();
    return found;
}

std::unique_ptr<CAdapter> CAdapter::GetSpecificAdapter(CPlatform& platform, const wchar_t* destinationId,
                                                       uint32_t mediaType)
{
    IRegistry& reg = platform.Registry();
    CRegKey classKey(reg);
    Win32Error error =
        reg.RegOpenKeyExW(kHKeyLocalMachine, kNetworkClassKey, 0, kClassKeyReadAccess, classKey.Put());
    if (error != kErrorSuccess)
    {
        throw static_cast<int32_t>(error);
    }
    for (uint32_t index = 0;; ++index)
    {
        wchar_t subkey[kSubkeyNameSize];
        uint32_t subkeySize = kSubkeyNameSize;
        error = reg.RegEnumKeyExW(classKey.Get(), index, subkey, &subkeySize);
        if (error == kErrorNoMoreItems)
        {
            return nullptr;
        }
        if (error != kErrorSuccess)
        {
            throw static_cast<int32_t>(error);
        }
        uint32_t media = 0;
        uint32_t size = sizeof(media);
        if (reg.RegGetValueW(classKey.Get(), subkey, L"*PhysicalMediaType", kRrfRtRegDword, nullptr, &media,
                             &size) != kErrorSuccess ||
            media != mediaType)
        {
            continue;
        }
        wchar_t instanceId[kInstanceIdSize];
        size = sizeof(instanceId);
        if (reg.RegGetValueW(classKey.Get(), subkey, L"DeviceInstanceID", kRrfRtRegSz, nullptr, instanceId,
                             &size) != kErrorSuccess)
        {
            continue;
        }
        if (EqualsIgnoreCase(instanceId, destinationId))
        {
            continue; // the dock adapter is never its own source
        }
        auto candidate = std::make_unique<CAdapter>(platform, instanceId);
        if (candidate->m_macAddress)
        {
            return candidate;
        }
    }
}
