// Device-interface notifications to a service (RegisterDeviceNotificationW with a service status handle) and
// the broadcast records that come with device and power events.
#pragma once

#include "platform/WinTypes.h"

namespace kdx
{

inline constexpr uint32_t kDbtDevtypDeviceInterface = 5;
inline constexpr uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr uint32_t kDbtDeviceQueryRemove = 0x8001;
inline constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDeviceNotifyServiceHandle = 1;

inline constexpr uint32_t kPbtApmSuspend = 4;
inline constexpr uint32_t kPbtApmResumeCritical = 6;
inline constexpr uint32_t kPbtApmResumeSuspend = 7;
inline constexpr uint32_t kPbtApmResumeAutomatic = 18;

// {CAC88484-7515-4C03-82E6-71A87ABAC361}
inline constexpr Guid kGuidDevInterfaceNet = {
    0xCAC88484, 0x7515, 0x4C03, {0x82, 0xE6, 0x71, 0xA8, 0x7A, 0xBA, 0xC3, 0x61}};

// DEV_BROADCAST_HDR.
struct DevBroadcastHdr
{
    uint32_t dbch_size;
    uint32_t dbch_devicetype;
    uint32_t dbch_reserved;
};

// DEV_BROADCAST_DEVICEINTERFACE_W: the name runs on past the declared element, up to dbcc_size bytes.
struct DevBroadcastDeviceInterface
{
    uint32_t dbcc_size;
    uint32_t dbcc_devicetype;
    uint32_t dbcc_reserved;
    Guid dbcc_classguid;
    wchar_t dbcc_name[1];
};
static_assert(sizeof(DevBroadcastDeviceInterface) == 32); // as on Windows (2-byte wchar_t, padded to 4)

class IDeviceNotification
{
  public:
    virtual ~IDeviceNotification() = default;

    // RegisterDeviceNotificationW(recipient, filter, flags): with kDeviceNotifyServiceHandle the recipient is
    // the service's status handle and the events arrive at its control handler. Null on failure.
    KDX_NODISCARD virtual DevNotifyHandle RegisterDeviceNotificationW(StatusHandle recipient,
                                                                      const void* filter, uint32_t flags) = 0;
    KDX_NODISCARD virtual bool UnregisterDeviceNotification(DevNotifyHandle handle) = 0;
};

} // namespace kdx
