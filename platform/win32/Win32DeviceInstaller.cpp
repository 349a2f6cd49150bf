/*
 * Hands each IDeviceInstaller call to the SetupAPI function of the same name, turning portable
 * handles into HDEVINFO with HandleCast and portable records into the system's by pointer
 * reinterpretation. The static_asserts make those reinterpretations and the pass-through of flag
 * values fail the build if either architecture's layout or constants differ. A set obtained from
 * SetupDiGetClassDevsW is walked with SetupDiEnumDeviceInfo, queried per device, and released with
 * SetupDiDestroyDeviceInfoList. A state change is made by storing parameters with
 * SetupDiSetClassInstallParamsW and then calling SetupDiCallClassInstaller.
 */
#include "platform/win32/Win32DeviceInstaller.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <devpropdef.h>
#include <setupapi.h>

#include <cstddef>

namespace kdx::win32
{

// The portable records are the system's, field for field, on both architectures: the system reads and writes
// the caller's records directly.
static_assert(sizeof(Guid) == sizeof(GUID));
// Equal sizes alone would pass with fields reordered, so each field's offset is checked as well.
static_assert(sizeof(SpDevInfoData) == sizeof(SP_DEVINFO_DATA));
static_assert(offsetof(SpDevInfoData, cbSize) == offsetof(SP_DEVINFO_DATA, cbSize));
static_assert(offsetof(SpDevInfoData, ClassGuid) == offsetof(SP_DEVINFO_DATA, ClassGuid));
static_assert(offsetof(SpDevInfoData, DevInst) == offsetof(SP_DEVINFO_DATA, DevInst));
static_assert(offsetof(SpDevInfoData, Reserved) == offsetof(SP_DEVINFO_DATA, Reserved));
static_assert(sizeof(SpClassInstallHeader) == sizeof(SP_CLASSINSTALL_HEADER));
static_assert(offsetof(SpClassInstallHeader, cbSize) == offsetof(SP_CLASSINSTALL_HEADER, cbSize));
static_assert(offsetof(SpClassInstallHeader, InstallFunction) ==
              offsetof(SP_CLASSINSTALL_HEADER, InstallFunction));
static_assert(sizeof(SpPropChangeParams) == sizeof(SP_PROPCHANGE_PARAMS));
static_assert(offsetof(SpPropChangeParams, ClassInstallHeader) ==
              offsetof(SP_PROPCHANGE_PARAMS, ClassInstallHeader));
static_assert(offsetof(SpPropChangeParams, StateChange) == offsetof(SP_PROPCHANGE_PARAMS, StateChange));
static_assert(offsetof(SpPropChangeParams, Scope) == offsetof(SP_PROPCHANGE_PARAMS, Scope));
static_assert(offsetof(SpPropChangeParams, HwProfile) == offsetof(SP_PROPCHANGE_PARAMS, HwProfile));
static_assert(sizeof(DevPropKey) == sizeof(DEVPROPKEY));
static_assert(offsetof(DevPropKey, fmtid) == offsetof(DEVPROPKEY, fmtid));
static_assert(offsetof(DevPropKey, pid) == offsetof(DEVPROPKEY, pid));
// Callers' flags and codes go to the system unchanged, so each portable constant must equal the
// system's.
static_assert(kDigcfPresent == DIGCF_PRESENT && kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE &&
              kSpdrpHardwareId == SPDRP_HARDWAREID && kDifPropertyChange == DIF_PROPERTYCHANGE &&
              kDicsEnable == DICS_ENABLE && kDicsDisable == DICS_DISABLE &&
              kDicsPropChange == DICS_PROPCHANGE && kDicsFlagGlobal == DICS_FLAG_GLOBAL &&
              kDicsFlagConfigSpecific == DICS_FLAG_CONFIGSPECIFIC);
// Property types come back through propertyType without translation, so these must match too.
static_assert(kDevPropTypeUint32 == DEVPROP_TYPE_UINT32 && kDevPropTypeString == DEVPROP_TYPE_STRING);

namespace
{

// Sound only because of the layout asserts above; a null pointer stays null.
SP_DEVINFO_DATA* ToDevInfoData(SpDevInfoData* data)
{
    return reinterpret_cast<SP_DEVINFO_DATA*>(data);
}

} // namespace

// No parent window is given. On failure the system answers INVALID_HANDLE_VALUE rather than null,
// and that is what HandleCast receives.
DevInfoSet CWin32DeviceInstaller::SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator,
                                                       uint32_t flags)
{
    return HandleCast<DevInfoSet>(
        ::SetupDiGetClassDevsW(reinterpret_cast<const GUID*>(classGuid), enumerator, nullptr, flags));
}

// Each set from SetupDiGetClassDevsW needs exactly one call here.
bool CWin32DeviceInstaller::SetupDiDestroyDeviceInfoList(DevInfoSet set)
{
    return ::SetupDiDestroyDeviceInfoList(HandleCast<HDEVINFO>(set)) != FALSE;
}

// index counts from 0; past the last device the call fails with ERROR_NO_MORE_ITEMS. data->cbSize
// must be set before the call.
bool CWin32DeviceInstaller::SetupDiEnumDeviceInfo(DevInfoSet set, uint32_t index, SpDevInfoData* data)
{
    return ::SetupDiEnumDeviceInfo(HandleCast<HDEVINFO>(set), index, ToDevInfoData(data)) != FALSE;
}

// Called first with a null buffer and size 0, it fails with ERROR_INSUFFICIENT_BUFFER and sets
// requiredSize for the second call.
bool CWin32DeviceInstaller::SetupDiGetDeviceRegistryPropertyW(DevInfoSet set, SpDevInfoData* data,
                                                              uint32_t property, uint32_t* regType,
                                                              uint8_t* buffer, uint32_t bufferSize,
                                                              uint32_t* requiredSize)
{
    return ::SetupDiGetDeviceRegistryPropertyW(HandleCast<HDEVINFO>(set), ToDevInfoData(data), property,
                                               AsDword(regType), buffer, bufferSize,
                                               AsDword(requiredSize)) != FALSE;
}

// The trailing 0 is the flags argument, which the system requires to be zero.
bool CWin32DeviceInstaller::SetupDiGetDevicePropertyW(DevInfoSet set, SpDevInfoData* data,
                                                      const DevPropKey* key, uint32_t* propertyType,
                                                      uint8_t* buffer, uint32_t bufferSize,
                                                      uint32_t* requiredSize)
{
    return ::SetupDiGetDevicePropertyW(HandleCast<HDEVINFO>(set), ToDevInfoData(data),
                                       reinterpret_cast<const DEVPROPKEY*>(key), AsUlong(propertyType),
                                       buffer, bufferSize, AsDword(requiredSize), 0) != FALSE;
}

// paramsSize covers the whole record, for example sizeof(SpPropChangeParams), while the header's
// cbSize holds only the header's size.
bool CWin32DeviceInstaller::SetupDiSetClassInstallParamsW(DevInfoSet set, SpDevInfoData* data,
                                                          const SpClassInstallHeader* params,
                                                          uint32_t paramsSize)
{
    // The system only reads the parameters, which its declaration leaves non-const.
    auto* header =
        const_cast<SP_CLASSINSTALL_HEADER*>(reinterpret_cast<const SP_CLASSINSTALL_HEADER*>(params));
    return ::SetupDiSetClassInstallParamsW(HandleCast<HDEVINFO>(set), ToDevInfoData(data), header,
                                           paramsSize) != FALSE;
}

// Runs installFunction with the parameters that SetupDiSetClassInstallParamsW stored for this set
// and device, so those must be set first.
bool CWin32DeviceInstaller::SetupDiCallClassInstaller(uint32_t installFunction, DevInfoSet set,
                                                      SpDevInfoData* data)
{
    return ::SetupDiCallClassInstaller(installFunction, HandleCast<HDEVINFO>(set), ToDevInfoData(data)) !=
           FALSE;
}

} // namespace kdx::win32
