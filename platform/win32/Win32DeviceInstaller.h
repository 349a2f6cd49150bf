// IDeviceInstaller with the real SetupAPI calls.
#pragma once

#include "platform/DeviceInstaller.h"

namespace kdx::win32
{

// Each method passes its arguments to the SetupAPI call of the same name and reports the system's
// BOOL as bool.
class CWin32DeviceInstaller final : public IDeviceInstaller
{
  public:
    DevInfoSet SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator,
                                    uint32_t flags) override;
    bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override;
    // Callers increase index from 0 until the call answers false.
    bool SetupDiEnumDeviceInfo(DevInfoSet set, uint32_t index, SpDevInfoData* data) override;
    bool SetupDiGetDeviceRegistryPropertyW(DevInfoSet set, SpDevInfoData* data, uint32_t property,
                                           uint32_t* regType, uint8_t* buffer, uint32_t bufferSize,
                                           uint32_t* requiredSize) override;
    // Reads a property by DEVPROPKEY rather than by SPDRP code; propertyType answers the
    // DEVPROP_TYPE of the bytes written.
    bool SetupDiGetDevicePropertyW(DevInfoSet set, SpDevInfoData* data, const DevPropKey* key,
                                   uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize,
                                   uint32_t* requiredSize) override;
    bool SetupDiSetClassInstallParamsW(DevInfoSet set, SpDevInfoData* data,
                                       const SpClassInstallHeader* params, uint32_t paramsSize) override;
    // Acts on one device when data is given, or on the whole set otherwise.
    bool SetupDiCallClassInstaller(uint32_t installFunction, DevInfoSet set, SpDevInfoData* data) override;
};

} // namespace kdx::win32
