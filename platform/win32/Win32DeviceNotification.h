// IDeviceNotification with the real calls.
#pragma once

#include "platform/DeviceNotification.h"

namespace kdx::win32
{

class CWin32DeviceNotification final : public IDeviceNotification
{
  public:
    DevNotifyHandle RegisterDeviceNotificationW(StatusHandle recipient, const void* filter,
                                                uint32_t flags) override;
    // Takes a handle answered by RegisterDeviceNotificationW, after which no more device
    // broadcasts arrive for it.
    bool UnregisterDeviceNotification(DevNotifyHandle handle) override;
};

} // namespace kdx::win32
