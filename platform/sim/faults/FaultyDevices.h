// The device installer behind the fault layer. Every call asks by its Windows name with the device instance
// ID it names as detail (the enumerator for SetupDiGetClassDevsW; none for SetupDiDestroyDeviceInfoList) and
// fails with kInvalidDevInfoSet or false and the code as the last error. A faulted
// SetupDiDestroyDeviceInfoList still frees the set.
#pragma once

#include "platform/sim/SimDevices.h"
#include "platform/sim/faults/FaultLayer.h"

namespace kdx::sim
{

// Each override hands the fault layer the call's Windows name, a detail string, the value to
// return when a rule fails the call, the IDeviceInstaller member to run on the model otherwise,
// and the caller's arguments unchanged. The base is private, so the layer's helpers stay off the
// installer interface.
class CFaultyDevices final : public IDeviceInstaller, private CFaultLayer<CSimDevices>
{
  public:
    using CFaultLayer::CFaultLayer;

    DevInfoSet SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator, uint32_t flags) override
    {
        // DetailText turns the enumerator pointer into the detail, so a rule can fail one
        // enumerator's listing and let the others through.
        return LastError(L"SetupDiGetClassDevsW", DetailText(enumerator), kInvalidDevInfoSet,
                         &IDeviceInstaller::SetupDiGetClassDevsW, classGuid, enumerator, flags);
    }
    bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override
    {
        // The detail stays empty because a whole set names no single device. The release form of
        // the helper is used here, as with the other frees in the layer.
        return ReleaseLastError(L"SetupDiDestroyDeviceInfoList", {}, false,
                                &IDeviceInstaller::SetupDiDestroyDeviceInfoList, set);
    }
    bool SetupDiEnumDeviceInfo(DevInfoSet set, uint32_t index, SpDevInfoData* data) override
    {
        // The detail is the instance ID found at index in set. It is looked up before the call
        // runs, so a rule keyed on one device fails its enumeration step alone.
        return LastError(L"SetupDiEnumDeviceInfo", m_model.InstanceIdAt(set, index), false,
                         &IDeviceInstaller::SetupDiEnumDeviceInfo, set, index, data);
    }
    bool SetupDiGetDeviceRegistryPropertyW(DevInfoSet set, SpDevInfoData* data, uint32_t property,
                                           uint32_t* regType, uint8_t* buffer, uint32_t bufferSize,
                                           uint32_t* requiredSize) override
    {
        // InstanceIdOf resolves the device from set and data. The four methods from here down all
        // use it, so one rule on an instance ID can fail every property read and installer step
        // for that device.
        return LastError(L"SetupDiGetDeviceRegistryPropertyW", m_model.InstanceIdOf(set, data), false,
                         &IDeviceInstaller::SetupDiGetDeviceRegistryPropertyW, set, data, property, regType,
                         buffer, bufferSize, requiredSize);
    }
    bool SetupDiGetDevicePropertyW(DevInfoSet set, SpDevInfoData* data, const DevPropKey* key,
                                   uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize,
                                   uint32_t* requiredSize) override
    {
        // Same device lookup as the registry property read above, so a rule on one instance ID
        // covers both property families.
        return LastError(L"SetupDiGetDevicePropertyW", m_model.InstanceIdOf(set, data), false,
                         &IDeviceInstaller::SetupDiGetDevicePropertyW, set, data, key, propertyType, buffer,
                         bufferSize, requiredSize);
    }
    bool SetupDiSetClassInstallParamsW(DevInfoSet set, SpDevInfoData* data,
                                       const SpClassInstallHeader* params, uint32_t paramsSize) override
    {
        // The detail is the target device's instance ID, so a rule can fail setting parameters for
        // one device only.
        return LastError(L"SetupDiSetClassInstallParamsW", m_model.InstanceIdOf(set, data), false,
                         &IDeviceInstaller::SetupDiSetClassInstallParamsW, set, data, params, paramsSize);
    }
    bool SetupDiCallClassInstaller(uint32_t installFunction, DevInfoSet set, SpDevInfoData* data) override
    {
        // installFunction is forwarded but not part of the detail. A rule on a device's ID
        // therefore fails every installer function called on it.
        return LastError(L"SetupDiCallClassInstaller", m_model.InstanceIdOf(set, data), false,
                         &IDeviceInstaller::SetupDiCallClassInstaller, installFunction, set, data);
    }
};

} // namespace kdx::sim
