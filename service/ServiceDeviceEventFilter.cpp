#include "service/DeviceEventFilter.h"

#include "platform/DeviceNotification.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kdx
{

namespace
{
// Fragments of the device paths of the dock adapters' network interfaces, tried in this order. The list is
// wider than the dock table of the adapter discovery on purpose: an event that passes here only wakes the
// arrival or removal handling, which identifies the adapter itself (it tells the revisions of the Realtek
// controller apart and asks the Thunderbolt software which dock stands behind the Intel controller). A
// missed event would leave a dock uncloned; an extra one costs a look.
constexpr std::wstring_view kDockFragments[] = {
    L"VID_17E9&PID_4306", L"VID_17E9&PID_4361", L"VID_17E9&PID_434D", L"VID_17E9&PID_4373",
    L"VID_17E9&PID_6001", L"VID_17E9&PID_6002", L"VID_17E9&PID_6004", L"VID_17E9&PID_6008",
    L"VID_17E9&PID_6019", L"VID_0BDA&PID_8153", L"VEN_8086&DEV_1533",
};
} // namespace

bool IsDockAdapterEvent(const void* eventData)
{
    if (eventData == nullptr)
    {
        return false;
    }
    DevBroadcastHdr header;
    std::memcpy(&header, eventData, sizeof(header));
    constexpr size_t nameOffset = offsetof(DevBroadcastDeviceInterface, dbcc_name);
    if (header.dbch_devicetype != kDbtDevtypDeviceInterface || header.dbch_size < nameOffset)
    {
        return false;
    }
    const auto* record = static_cast<const DevBroadcastDeviceInterface*>(eventData);
    Guid classGuid;
    std::memcpy(&classGuid, &record->dbcc_classguid, sizeof(classGuid));
    if (!(classGuid == kGuidDevInterfaceNet))
    {
        return false;
    }
    // The name must end inside the record.
    const size_t maxChars = (header.dbch_size - nameOffset) / sizeof(wchar_t);
    const wchar_t* name = record->dbcc_name;
    size_t length = 0;
    while (length < maxChars && name[length] != L'\0')
    {
        ++length;
    }
    if (length == maxChars)
    {
        return false;
    }
    std::wstring_view path(name, length);
    for (std::wstring_view fragment : kDockFragments)
    {
        if (path.find(fragment) != std::wstring_view::npos)
        {
            return true;
        }
    }
    return false;
}

} // namespace kdx
