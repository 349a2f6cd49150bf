// The device installer (SetupAPI): sets of devices by interface class, their registry and device properties,
// and property changes (enable, disable, restart) through the class installer.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

inline constexpr uint32_t kDigcfPresent = 0x02;
inline constexpr uint32_t kDigcfDeviceInterface = 0x10;

inline constexpr uint32_t kSpdrpHardwareId = 0x01;

inline constexpr uint32_t kDifPropertyChange = 0x12;
inline constexpr uint32_t kDicsEnable = 1;
inline constexpr uint32_t kDicsDisable = 2;
inline constexpr uint32_t kDicsPropChange = 3;
inline constexpr uint32_t kDicsFlagGlobal = 1;
inline constexpr uint32_t kDicsFlagConfigSpecific = 2;

inline constexpr uint32_t kConfigFlagDisabled = 0x1;

inline constexpr uint32_t kDevPropTypeUint32 = 0x07;
inline constexpr uint32_t kDevPropTypeString = 0x12;

// DEVPROPKEY.
struct DevPropKey
{
    Guid fmtid;
    uint32_t pid;
};

// DEVPKEY_Device_InstanceId and DEVPKEY_Device_ConfigFlags.
inline constexpr DevPropKey kDevPKeyDeviceInstanceId = {
    {0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}}, 256};
inline constexpr DevPropKey kDevPKeyDeviceConfigFlags = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 12};

// SP_DEVINFO_DATA; cbSize must be set by the caller.
struct SpDevInfoData
{
    uint32_t cbSize = sizeof(SpDevInfoData);
    Guid ClassGuid{};
    uint32_t DevInst = 0;
    uintptr_t Reserved = 0;
};

// SP_CLASSINSTALL_HEADER and SP_PROPCHANGE_PARAMS.
struct SpClassInstallHeader
{
    uint32_t cbSize;
    uint32_t InstallFunction;
};
struct SpPropChangeParams
{
    SpClassInstallHeader ClassInstallHeader;
    uint32_t StateChange;
    uint32_t Scope;
    uint32_t HwProfile;
};
static_assert(sizeof(SpClassInstallHeader) == 8 && sizeof(SpPropChangeParams) == 20);

class IDeviceInstaller
{
  public:
    virtual ~IDeviceInstaller() = default;

    // SetupDiGetClassDevsW(classGuid, enumerator, NULL, flags); kInvalidDevInfoSet on failure.
    KDX_NODISCARD virtual DevInfoSet SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator,
                                                          uint32_t flags) = 0;
    KDX_NODISCARD virtual bool SetupDiDestroyDeviceInfoList(DevInfoSet set) = 0;
    // False with kErrorNoMoreItems past the end.
    KDX_NODISCARD virtual bool SetupDiEnumDeviceInfo(DevInfoSet set, uint32_t index, SpDevInfoData* data) = 0;

    // Registry property (REG_MULTI_SZ for the hardware IDs); a null or small buffer answers false with
    // kErrorInsufficientBuffer and the size needed in *requiredSize.
    KDX_NODISCARD virtual bool SetupDiGetDeviceRegistryPropertyW(DevInfoSet set, SpDevInfoData* data,
                                                                 uint32_t property, uint32_t* regType,
                                                                 uint8_t* buffer, uint32_t bufferSize,
                                                                 uint32_t* requiredSize) = 0;
    // Device property, flags 0; same buffer rules.
    KDX_NODISCARD virtual bool SetupDiGetDevicePropertyW(DevInfoSet set, SpDevInfoData* data,
                                                         const DevPropKey* key, uint32_t* propertyType,
                                                         uint8_t* buffer, uint32_t bufferSize,
                                                         uint32_t* requiredSize) = 0;

    KDX_NODISCARD virtual bool SetupDiSetClassInstallParamsW(DevInfoSet set, SpDevInfoData* data,
                                                             const SpClassInstallHeader* params,
                                                             uint32_t paramsSize) = 0;
    KDX_NODISCARD virtual bool SetupDiCallClassInstaller(uint32_t installFunction, DevInfoSet set,
                                                         SpDevInfoData* data) = 0;
};

} // namespace kdx
