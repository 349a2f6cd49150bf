// Which device events wake the arrival and removal handling.
#include "service/DeviceEventFilter.h"

#include "platform/DeviceNotification.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using namespace kdx;

namespace
{

// A broadcast record as the system delivers it: header, class, then the name up to the declared size.
std::vector<uint8_t> Broadcast(const std::wstring& name, const Guid& classGuid = kGuidDevInterfaceNet,
                               uint32_t deviceType = kDbtDevtypDeviceInterface, bool terminate = true)
{
    const size_t nameOffset = offsetof(DevBroadcastDeviceInterface, dbcc_name);
    const size_t nameBytes = (name.size() + (terminate ? 1 : 0)) * sizeof(wchar_t);
    std::vector<uint8_t> record(nameOffset + nameBytes, 0);
    DevBroadcastDeviceInterface header{};
    header.dbcc_size = static_cast<uint32_t>(record.size());
    header.dbcc_devicetype = deviceType;
    header.dbcc_classguid = classGuid;
    std::memcpy(record.data(), &header, nameOffset);
    std::memcpy(record.data() + nameOffset, name.c_str(), name.size() * sizeof(wchar_t));
    return record;
}

std::wstring InterfacePath(const std::wstring& hardware)
{
    return L"\\\\?\\USB#" + hardware + L"#0123456789AB#{cac88484-7515-4c03-82e6-71a87abac361}";
}

struct FilterCase
{
    std::wstring hardware;
    bool passes;
};

class FragmentTest : public testing::TestWithParam<FilterCase>
{
};

TEST_P(FragmentTest, PassesExactlyTheDockFragments)
{
    std::vector<uint8_t> record = Broadcast(InterfacePath(GetParam().hardware));
    EXPECT_EQ(IsDockAdapterEvent(record.data()), GetParam().passes)
        << std::string(GetParam().hardware.begin(), GetParam().hardware.end());
}

INSTANTIATE_TEST_SUITE_P(
    Fragments, FragmentTest,
    testing::Values(FilterCase{L"VID_17E9&PID_4306", true}, FilterCase{L"VID_17E9&PID_4361", true},
                    FilterCase{L"VID_17E9&PID_434D", true}, FilterCase{L"VID_17E9&PID_4373", true},
                    FilterCase{L"VID_17E9&PID_6001", true}, FilterCase{L"VID_17E9&PID_6002", true},
                    FilterCase{L"VID_17E9&PID_6004", true}, FilterCase{L"VID_17E9&PID_6008", true},
                    FilterCase{L"VID_17E9&PID_6019", true}, FilterCase{L"VID_0BDA&PID_8153&REV_3100", true},
                    FilterCase{L"PCI\\VEN_8086&DEV_1533&SUBSYS_00001028", true},
                    // Case matters; other adapters do not pass.
                    FilterCase{L"vid_17e9&pid_4306", false}, FilterCase{L"VID_17E9&PID_4307", false},
                    FilterCase{L"VID_8086&PID_1533", false}, FilterCase{L"VID_0BDA&PID_8152", false},
                    FilterCase{L"", false}));

TEST(DeviceEventFilterTest, OtherClassOrTypeIsIgnored)
{
    const Guid otherClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    std::wstring path = InterfacePath(L"VID_17E9&PID_4306");
    EXPECT_FALSE(IsDockAdapterEvent(Broadcast(path, otherClass).data()));
    EXPECT_FALSE(IsDockAdapterEvent(Broadcast(path, kGuidDevInterfaceNet, 2).data())); // a volume, say
}

TEST(DeviceEventFilterTest, MalformedRecordsAreIgnoredWithoutReadingPastThem)
{
    EXPECT_FALSE(IsDockAdapterEvent(nullptr));

    // A name without its terminator inside the declared size: the record is exactly as long as it says, so a
    // read past it would be caught by a memory checker.
    std::vector<uint8_t> unterminated = Broadcast(InterfacePath(L"VID_17E9&PID_4306"), kGuidDevInterfaceNet,
                                                  kDbtDevtypDeviceInterface, false);
    EXPECT_FALSE(IsDockAdapterEvent(unterminated.data()));

    // A header that declares less than the fixed part of the record.
    std::vector<uint8_t> shortRecord = Broadcast(L"");
    DevBroadcastHdr header{};
    header.dbch_size = sizeof(DevBroadcastHdr);
    header.dbch_devicetype = kDbtDevtypDeviceInterface;
    std::memcpy(shortRecord.data(), &header, sizeof(header));
    EXPECT_FALSE(IsDockAdapterEvent(shortRecord.data()));
}

} // namespace
