#include "platform/win32/Win32DeviceNotification.h"

#include "platform/win32/Win32Convert.h"
#include "platform/win32/Windows.h"

#include <dbt.h>

#include <cstddef>

namespace kdx::win32
{

// The portable broadcast records are the system's: the filter goes to the system as it is, and the records
// the system hands to the control handler are read through the portable declarations.
static_assert(sizeof(DevBroadcastHdr) == sizeof(DEV_BROADCAST_HDR));
static_assert(offsetof(DevBroadcastHdr, dbch_size) == offsetof(DEV_BROADCAST_HDR, dbch_size));
static_assert(offsetof(DevBroadcastHdr, dbch_devicetype) == offsetof(DEV_BROADCAST_HDR, dbch_devicetype));
static_assert(offsetof(DevBroadcastHdr, dbch_reserved) == offsetof(DEV_BROADCAST_HDR, dbch_reserved));
static_assert(sizeof(DevBroadcastDeviceInterface) == sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
static_assert(offsetof(DevBroadcastDeviceInterface, dbcc_size) ==
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_size));
static_assert(offsetof(DevBroadcastDeviceInterface, dbcc_devicetype) ==
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_devicetype));
static_assert(offsetof(DevBroadcastDeviceInterface, dbcc_reserved) ==
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_reserved));
static_assert(offsetof(DevBroadcastDeviceInterface, dbcc_classguid) ==
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid));
static_assert(offsetof(DevBroadcastDeviceInterface, dbcc_name) ==
              offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(kDbtDevtypDeviceInterface == DBT_DEVTYP_DEVICEINTERFACE &&
              kDbtDeviceArrival == DBT_DEVICEARRIVAL &&
              kDbtDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE &&
              kDeviceNotifyServiceHandle == DEVICE_NOTIFY_SERVICE_HANDLE);

DevNotifyHandle CWin32DeviceNotification::RegisterDeviceNotificationW(StatusHandle recipient,
                                                                      const void* filter, uint32_t flags)
{
    // With DEVICE_NOTIFY_SERVICE_HANDLE the recipient is the service's status handle; the system only reads
    // the filter, which its declaration leaves non-const.
    return HandleCast<DevNotifyHandle>(
        ::RegisterDeviceNotificationW(HandleCast<HANDLE>(recipient), const_cast<void*>(filter), flags));
}

bool CWin32DeviceNotification::UnregisterDeviceNotification(DevNotifyHandle handle)
{
    return ::UnregisterDeviceNotification(HandleCast<HDEVNOTIFY>(handle)) != FALSE;
}

} // namespace kdx::win32
