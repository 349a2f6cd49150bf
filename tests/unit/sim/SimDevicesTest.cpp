// The simulated network adapters: device sets, properties and their buffer rules, enable, disable and
// restart, the current MAC following NetworkAddress, the events the system would announce, and faults.
#include "platform/sim/SimDevices.h"

#include "platform/DeviceNotification.h"
#include "platform/sim/SimLastError.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/faults/FaultyDevices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

// Defined here for the two cases that produce it: a device data block with the wrong cbSize, and a
// null buffer with a non-zero size.
constexpr Win32Error kErrorInvalidUserBuffer = 1784;

// Three adapters: a USB one used as the dock and two PCI ones. The tests rely on the dock's class
// index 12 and on the order in which the adapters are added.
constexpr wchar_t kDockId[] = L"USB\\VID_17E9&PID_4306\\0123456789AB";
constexpr wchar_t kWiredId[] = L"PCI\\VEN_8086&DEV_15BE&SUBSYS_22AB17AA&REV_00\\3&11583659&0&FE";
constexpr wchar_t kWirelessId[] = L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A\\4&2F0BA3C&0&00E4";

SimAdapterConfig DockConfig()
{
    SimAdapterConfig config;
    config.instanceId = kDockId;
    // Two hardware IDs, most specific first. They come back in this order as one REG_MULTI_SZ
    // value.
    config.hardwareIds = {L"USB\\VID_17E9&PID_4306&REV_0001", L"USB\\VID_17E9&PID_4306"};
    config.name = L"Dock USB Ethernet";
    // Already upper case with colons, the form in which every MAC is shown.
    config.permanentMac = L"00:50:B6:11:22:33";
    config.mediaType = kMediaTypeWired;
    // Names the class subkey CSimDevices::ClassSubkey(12), where DeviceInstanceID,
    // *PhysicalMediaType and NetworkAddress live.
    config.classIndex = 12;
    return config;
}

SimAdapterConfig WiredConfig()
{
    SimAdapterConfig config;
    config.instanceId = kWiredId;
    config.hardwareIds = {L"PCI\\VEN_8086&DEV_15BE&SUBSYS_22AB17AA&REV_00"};
    config.name = L"Onboard Ethernet";
    // Lower case with dashes, so the test can show AddAdapter normalising it.
    config.permanentMac = L"8c-16-45-aa-bb-cc";
    config.mediaType = kMediaTypeWired;
    config.classIndex = 1;
    return config;
}

SimAdapterConfig WirelessConfig()
{
    SimAdapterConfig config;
    config.instanceId = kWirelessId;
    config.hardwareIds = {L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A"};
    config.name = L"Wireless Adapter";
    config.permanentMac = L"A0:51:0B:01:02:03";
    config.mediaType = kMediaTypeWireless;
    // Each adapter needs its own class index; a second adapter on 12 is refused.
    config.classIndex = 3;
    return config;
}

// Holds one registry, one device list and the lists its callbacks fill; each test starts from an
// empty machine.
class SimDevicesTest : public ::testing::Test
{
  protected:
    // Both callbacks append to the one m_events list, so interface events and link events appear
    // interleaved in the order they were announced. m_paths and m_names keep the detail of each
    // kind.
    SimDevicesTest()
        : m_devices(m_registry,
                    SimDeviceCallbacks{[this](uint32_t type, const std::wstring& path)
                                       {
                                           m_events.push_back(type == kDbtDeviceArrival ? L"arrival"
                                                                                        : L"remove");
                                           m_paths.push_back(path);
                                       },
                                       [this](const std::wstring& name, bool connected)
                                       {
                                           m_events.push_back(connected ? L"connect" : L"disconnect");
                                           m_names.push_back(name);
                                       }})
    {
    }

    // Opens a set, answers the instance IDs it lists in order, and destroys it.
    std::vector<std::wstring> List(uint32_t flags, const wchar_t* enumerator = nullptr,
                                   const Guid& classGuid = kGuidDevInterfaceNet)
    {
        // The set is taken with the caller's flags, enumerator and class GUID, so List shows how
        // each of them filters the adapters.
        std::vector<std::wstring> ids;
        DevInfoSet set = m_devices.SetupDiGetClassDevsW(&classGuid, enumerator, flags);
        EXPECT_NE(set, kInvalidDevInfoSet);
        SpDevInfoData data;
        uint32_t index = 0;
        // Enumeration stops at the first index that fails. data is reset to a fresh block before
        // each call, so nothing of the previous device carries over.
        for (; m_devices.SetupDiEnumDeviceInfo(set, index, &data); ++index, data = SpDevInfoData{})
        {
            // Every adapter reports the network setup class, even when the set was taken by the
            // interface class.
            EXPECT_EQ(data.ClassGuid, kGuidDevClassNet);
            ids.push_back(InstanceId(set, data));
        }
        // The loop must have ended because the list ran out, not because of another error.
        EXPECT_EQ(GetSimLastError(), kErrorNoMoreItems);
        EXPECT_TRUE(m_devices.SetupDiDestroyDeviceInfoList(set));
        return ids;
    }

    std::wstring InstanceId(DevInfoSet set, SpDevInfoData& data)
    {
        // 256 wide characters hold every instance ID used here. The size passed is in bytes.
        wchar_t text[256] = {};
        uint32_t type = 0;
        EXPECT_TRUE(m_devices.SetupDiGetDevicePropertyW(set, &data, &kDevPKeyDeviceInstanceId, &type,
                                                        reinterpret_cast<uint8_t*>(text), sizeof(text),
                                                        nullptr));
        return text;
    }

    // Sets the property-change block for one device and calls the class installer, as the service does.
    bool Change(const wchar_t* instanceId, uint32_t stateChange)
    {
        // Using the instance ID as enumerator gives a set holding exactly that device, so index 0
        // is it.
        DevInfoSet set =
            m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, instanceId, kDigcfDeviceInterface);
        SpDevInfoData data;
        EXPECT_TRUE(m_devices.SetupDiEnumDeviceInfo(set, 0, &data));
        SpPropChangeParams params{};
        // The header carries the header's own size, while the size passed with it is the whole
        // block's. SetupDiSetClassInstallParamsW refuses other combinations.
        params.ClassInstallHeader = {sizeof(SpClassInstallHeader), kDifPropertyChange};
        params.StateChange = stateChange;
        params.Scope = kDicsFlagGlobal;
        EXPECT_TRUE(
            m_devices.SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof(params)));
        bool result = m_devices.SetupDiCallClassInstaller(kDifPropertyChange, set, &data);
        // Destroying the set may change the last error, so the installer's error is kept here and
        // put back for the caller.
        Win32Error error = GetSimLastError();
        m_devices.SetupDiDestroyDeviceInfoList(set);
        SetSimLastError(error);
        return result;
    }

    uint32_t ConfigFlags(const wchar_t* instanceId)
    {
        DevInfoSet set =
            m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, instanceId, kDigcfDeviceInterface);
        SpDevInfoData data;
        EXPECT_TRUE(m_devices.SetupDiEnumDeviceInfo(set, 0, &data));
        // A non-zero start, so a read that left the buffer untouched does not pass for flags 0.
        uint32_t flags = 0xDEAD;
        uint32_t type = 0;
        EXPECT_TRUE(m_devices.SetupDiGetDevicePropertyW(set, &data, &kDevPKeyDeviceConfigFlags, &type,
                                                        reinterpret_cast<uint8_t*>(&flags), sizeof(flags),
                                                        nullptr));
        EXPECT_EQ(type, kDevPropTypeUint32);
        m_devices.SetupDiDestroyDeviceInfoList(set);
        return flags;
    }

    SimAdapterState State(const wchar_t* instanceId)
    {
        // Adapter answers a copy of the adapter's state. value_or lets the test go on after a
        // failed expectation.
        std::optional<SimAdapterState> state = m_devices.Adapter(instanceId);
        EXPECT_TRUE(state.has_value());
        return state.value_or(SimAdapterState{});
    }

    // Used only by the faults test, through CFaultyDevices.
    CSimFaults m_faults;
    CSimRegistry m_registry;
    std::vector<std::wstring> m_events;
    std::vector<std::wstring> m_paths;
    std::vector<std::wstring> m_names;
    // Declared last, so that the registry and the three vectors its callbacks write into exist
    // before it does.
    CSimDevices m_devices;
};

// --- Adding adapters and the class key ---

TEST_F(SimDevicesTest, AddingAnAdapterCreatesItsClassSubkeyAndStartsItSilently)
{
    // With the config's defaults the dock comes up present, enabled and connected, yet the start
    // announces nothing.
    m_devices.AddAdapter(DockConfig());

    EXPECT_EQ(m_registry.ReadString(CSimDevices::ClassSubkey(12), L"DeviceInstanceID"), kDockId);
    EXPECT_EQ(m_registry.ReadDword(CSimDevices::ClassSubkey(12), L"*PhysicalMediaType"), kMediaTypeWired);
    // No NetworkAddress is written, so the current MAC is the permanent one.
    EXPECT_FALSE(m_registry.ReadValue(CSimDevices::ClassSubkey(12), L"NetworkAddress").has_value());
    SimAdapterState state = State(kDockId);
    EXPECT_EQ(state.currentMac, L"00:50:B6:11:22:33");
    EXPECT_EQ(state.netConnectionStatus, kNetConnectionConnected);
    EXPECT_TRUE(m_events.empty()) << "nobody listened before the adapter was there";
}

TEST_F(SimDevicesTest, AnExistingClassSubkeyIsKeptWithItsNetworkAddress)
{
    // As after a restart of the machine: the subkey and a clone's setting outlived the run that wrote them.
    m_registry.WriteString(CSimDevices::ClassSubkey(12), L"DeviceInstanceID", L"kept as it was");
    // Twelve hex digits with no separators, the only form the driver takes; it shows as
    // 8C:16:45:AA:BB:CC.
    m_registry.WriteString(CSimDevices::ClassSubkey(12), L"NetworkAddress", L"8C1645AABBCC");

    m_devices.AddAdapter(DockConfig());

    // An existing subkey is left as it is: its DeviceInstanceID is not replaced and
    // *PhysicalMediaType is not added.
    EXPECT_EQ(m_registry.ReadString(CSimDevices::ClassSubkey(12), L"DeviceInstanceID"), L"kept as it was");
    EXPECT_FALSE(m_registry.ReadValue(CSimDevices::ClassSubkey(12), L"*PhysicalMediaType").has_value());
    EXPECT_EQ(State(kDockId).currentMac, L"8C:16:45:AA:BB:CC");
}

TEST_F(SimDevicesTest, MalformedOrDuplicateAdaptersAreRefused)
{
    m_devices.AddAdapter(DockConfig());
    struct Case
    {
        const char* what;
        SimAdapterConfig config;
    };
    SimAdapterConfig sameIdOtherCase = WiredConfig();
    // Instance IDs are compared without regard to case, so this is the dock again.
    sameIdOtherCase.instanceId = L"usb\\vid_17e9&pid_4306\\0123456789ab";
    SimAdapterConfig sameIndex = WiredConfig();
    sameIndex.classIndex = 12;
    SimAdapterConfig shortMac = WiredConfig();
    // Five octets where six are needed.
    shortMac.permanentMac = L"8C:16:45:AA:BB";
    SimAdapterConfig badDigit = WiredConfig();
    badDigit.permanentMac = L"8C:16:45:AA:BB:CG";
    SimAdapterConfig badSeparator = WiredConfig();
    badSeparator.permanentMac = L"8C:16:45.AA:BB:CC";
    SimAdapterConfig bigIndex = WiredConfig();
    // Class indexes above 9999 are refused.
    bigIndex.classIndex = 10000;
    for (const Case& c :
         {Case{"same ID in another case", sameIdOtherCase}, Case{"same class index", sameIndex},
          Case{"short MAC", shortMac}, Case{"MAC with a non-digit", badDigit},
          Case{"MAC with a wrong separator", badSeparator}, Case{"index past 9999", bigIndex}})
    {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(m_devices.AddAdapter(c.config), std::invalid_argument);
    }
    // Every refused config left the adapter list unchanged.
    EXPECT_EQ(m_devices.Adapters().size(), 1u);
}

TEST_F(SimDevicesTest, PermanentMacIsShownUpperCaseWithColons)
{
    m_devices.AddAdapter(WiredConfig()); // given as 8c-16-45-aa-bb-cc
    // 8c-16-45-aa-bb-cc becomes 8C:16:45:AA:BB:CC. The current MAC follows it while no
    // NetworkAddress is set.
    EXPECT_EQ(State(kWiredId).permanentMac, L"8C:16:45:AA:BB:CC");
    EXPECT_EQ(State(kWiredId).currentMac, L"8C:16:45:AA:BB:CC");
}

// --- Device sets ---

TEST_F(SimDevicesTest, SetsListMatchingAdaptersInTheOrderTheyWereAdded)
{
    SimAdapterConfig dock = DockConfig();
    // The dock is added absent and between the other two, so both presence filtering and insertion
    // order show.
    dock.present = false;
    m_devices.AddAdapter(WirelessConfig());
    m_devices.AddAdapter(dock);
    m_devices.AddAdapter(WiredConfig());

    struct Case
    {
        const char* what;
        uint32_t flags;
        const wchar_t* enumerator;
        Guid classGuid;
        std::vector<std::wstring> expected;
    };
    // Sets list adapters in the order they were added, not sorted by ID.
    const Case cases[] = {
        {"present only",
         kDigcfPresent | kDigcfDeviceInterface,
         nullptr,
         kGuidDevInterfaceNet,
         {kWirelessId, kWiredId}},
        {"absent ones too",
         kDigcfDeviceInterface,
         nullptr,
         kGuidDevInterfaceNet,
         {kWirelessId, kDockId, kWiredId}},
        {"enumerator in another case",
         kDigcfDeviceInterface,
         L"usb\\vid_17e9&pid_4306\\0123456789ab",
         kGuidDevInterfaceNet,
         {kDockId}},
        {"enumerator of an absent device with DIGCF_PRESENT",
         kDigcfPresent | kDigcfDeviceInterface,
         kDockId,
         kGuidDevInterfaceNet,
         {}},
        {"empty enumerator restricts nothing",
         kDigcfPresent | kDigcfDeviceInterface,
         L"",
         kGuidDevInterfaceNet,
         {kWirelessId, kWiredId}},
        {"unknown enumerator", kDigcfDeviceInterface, L"USB\\VID_0000&PID_0000\\1", kGuidDevInterfaceNet, {}},
        {"enumerator is not a prefix match",
         kDigcfDeviceInterface,
         L"USB\\VID_17E9&PID_4306",
         kGuidDevInterfaceNet,
         {}},
        {"another interface class", kDigcfDeviceInterface, nullptr, kGuidDevClassNet, {}},
        {"the interface class without DIGCF_DEVICEINTERFACE",
         kDigcfPresent,
         nullptr,
         kGuidDevInterfaceNet,
         {}},
        {"the setup class without DIGCF_DEVICEINTERFACE",
         kDigcfPresent,
         nullptr,
         kGuidDevClassNet,
         {kWirelessId, kWiredId}},
    };
    // Taken together, the cases show these rules. The enumerator must equal a whole instance ID,
    // in any case, and is never a prefix. An empty enumerator counts as none. The interface class
    // GUID needs DIGCF_DEVICEINTERFACE, and the setup class must be asked for without it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(List(c.flags, c.enumerator, c.classGuid), c.expected);
    }
    // Each List destroys its set, so none remain open.
    EXPECT_EQ(m_devices.OpenSetCount(), 0u);
}

TEST_F(SimDevicesTest, SetWithoutClassIsRefused)
{
    SetSimLastError(kErrorSuccess);
    // A null class GUID fails with ERROR_INVALID_PARAMETER and leaves no set open.
    EXPECT_EQ(m_devices.SetupDiGetClassDevsW(nullptr, nullptr, kDigcfDeviceInterface), kInvalidDevInfoSet);
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter);
    EXPECT_EQ(m_devices.OpenSetCount(), 0u);
}

TEST_F(SimDevicesTest, SetKeepsTheAdaptersItFoundWhileTheirStateIsReadLive)
{
    m_devices.AddAdapter(DockConfig());
    DevInfoSet set =
        m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfPresent | kDigcfDeviceInterface);
    m_devices.SetPresent(kDockId, false);
    m_devices.SetEnabledByHand(kDockId, false);

    SpDevInfoData data;
    ASSERT_TRUE(m_devices.SetupDiEnumDeviceInfo(set, 0, &data))
        << "the set was taken while the dock was there";
    uint32_t flags = 0;
    uint32_t type = 0;
    ASSERT_TRUE(m_devices.SetupDiGetDevicePropertyW(set, &data, &kDevPKeyDeviceConfigFlags, &type,
                                                    reinterpret_cast<uint8_t*>(&flags), sizeof(flags),
                                                    nullptr));
    // The set still holds the undocked dock. Its config flags already show the disable done by
    // hand after the set was taken.
    EXPECT_EQ(flags & kConfigFlagDisabled, kConfigFlagDisabled);
    EXPECT_TRUE(List(kDigcfPresent | kDigcfDeviceInterface).empty()) << "a new set sees the undock";
    EXPECT_TRUE(m_devices.SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SimDevicesTest, SetHandlesAreTrackedAndUnknownOnesRefused)
{
    m_devices.AddAdapter(DockConfig());
    DevInfoSet a = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface);
    DevInfoSet b = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface);
    // Each set gets its own handle, and OpenSetCount counts those not yet destroyed.
    EXPECT_NE(a, b);
    EXPECT_EQ(m_devices.OpenSetCount(), 2u);
    EXPECT_TRUE(m_devices.SetupDiDestroyDeviceInfoList(a));
    EXPECT_EQ(m_devices.OpenSetCount(), 1u);

    SpDevInfoData data;
    // A destroyed handle is unknown from then on, for destroy and for enumeration alike.
    EXPECT_FALSE(m_devices.SetupDiDestroyDeviceInfoList(a));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(m_devices.SetupDiEnumDeviceInfo(a, 0, &data));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(m_devices.SetupDiDestroyDeviceInfoList(kInvalidDevInfoSet));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidHandle);

    // cbSize must equal sizeof(SpDevInfoData); a larger one is refused.
    data.cbSize = sizeof(SpDevInfoData) + 4;
    EXPECT_FALSE(m_devices.SetupDiEnumDeviceInfo(b, 0, &data));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidUserBuffer);
    EXPECT_TRUE(m_devices.SetupDiDestroyDeviceInfoList(b));
    EXPECT_EQ(m_devices.OpenSetCount(), 0u);
}

TEST_F(SimDevicesTest, DeviceDataOfAnotherSetIsRefused)
{
    m_devices.AddAdapter(DockConfig());
    m_devices.AddAdapter(WiredConfig());
    DevInfoSet dock = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, kDockId, kDigcfDeviceInterface);
    DevInfoSet wired = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, kWiredId, kDigcfDeviceInterface);
    SpDevInfoData data;
    ASSERT_TRUE(m_devices.SetupDiEnumDeviceInfo(wired, 0, &data));
    uint32_t flags = 0;
    uint32_t type = 0;
    // The data block came from the wired set, so the dock set refuses it even though both sets are
    // open.
    EXPECT_FALSE(m_devices.SetupDiGetDevicePropertyW(dock, &data, &kDevPKeyDeviceConfigFlags, &type,
                                                     reinterpret_cast<uint8_t*>(&flags), sizeof(flags),
                                                     nullptr));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter);
    m_devices.SetupDiDestroyDeviceInfoList(dock);
    m_devices.SetupDiDestroyDeviceInfoList(wired);
}

// --- Properties ---

TEST_F(SimDevicesTest, PropertiesFollowTheBufferRules)
{
    m_devices.AddAdapter(DockConfig());
    DevInfoSet set = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface);
    SpDevInfoData data;
    ASSERT_TRUE(m_devices.SetupDiEnumDeviceInfo(set, 0, &data));

    // In REG_MULTI_SZ each ID ends with a NUL and one more NUL ends the list: 30 + 1 + 21 + 1 + 1
    // = 54 wide characters here.
    std::wstring hardwareIds =
        std::wstring(L"USB\\VID_17E9&PID_4306&REV_0001") + L'\0' + L"USB\\VID_17E9&PID_4306" + L'\0' + L'\0';
    // A string property includes its terminating NUL: 34 + 1 = 35 wide characters for the dock's
    // ID.
    std::wstring instanceId = std::wstring(kDockId) + L'\0';
    uint32_t flags = 0;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> expected;
        uint32_t expectedType;
        std::function<bool(uint32_t*, uint8_t*, uint32_t, uint32_t*)> read;
    };
    auto bytes = [](const void* p, size_t n)
    { return std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
    const Case cases[] = {
        {"hardware IDs", bytes(hardwareIds.data(), hardwareIds.size() * sizeof(wchar_t)), kRegMultiSz,
         [&](uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* required)
         {
             return m_devices.SetupDiGetDeviceRegistryPropertyW(set, &data, kSpdrpHardwareId, type, buffer,
                                                                size, required);
         }},
        {"instance ID", bytes(instanceId.data(), instanceId.size() * sizeof(wchar_t)), kDevPropTypeString,
         [&](uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* required)
         {
             return m_devices.SetupDiGetDevicePropertyW(set, &data, &kDevPKeyDeviceInstanceId, type, buffer,
                                                        size, required);
         }},
        {"config flags", bytes(&flags, sizeof(flags)), kDevPropTypeUint32,
         [&](uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* required)
         {
             return m_devices.SetupDiGetDevicePropertyW(set, &data, &kDevPKeyDeviceConfigFlags, type, buffer,
                                                        size, required);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint32_t needed = static_cast<uint32_t>(c.expected.size());
        uint32_t type = 0;
        uint32_t required = 0;
        // A size query: no buffer and size 0 fails with ERROR_INSUFFICIENT_BUFFER, but still
        // reports the type and the required size in bytes.
        EXPECT_FALSE(c.read(&type, nullptr, 0, &required));
        EXPECT_EQ(GetSimLastError(), kErrorInsufficientBuffer);
        EXPECT_EQ(required, needed);
        EXPECT_EQ(type, c.expectedType);

        std::vector<uint8_t> buffer(needed + 8, 0xCC);
        required = 0;
        // One byte short, for example 3 for the four-byte config flags, fails the same way.
        EXPECT_FALSE(c.read(&type, buffer.data(), needed - 1, &required));
        EXPECT_EQ(GetSimLastError(), kErrorInsufficientBuffer);
        EXPECT_EQ(required, needed);
        EXPECT_EQ(buffer[0], 0xCC) << "nothing is written into a small buffer";

        // A null buffer with a non-zero size is a caller error, not a size query.
        EXPECT_FALSE(c.read(&type, nullptr, needed, &required));
        EXPECT_EQ(GetSimLastError(), kErrorInvalidUserBuffer);

        required = 0;
        // An exact fit succeeds, sets the last error to success and writes no byte past the value.
        EXPECT_TRUE(c.read(&type, buffer.data(), needed, &required));
        EXPECT_EQ(GetSimLastError(), kErrorSuccess);
        EXPECT_EQ(required, needed);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + needed), c.expected);
        EXPECT_EQ(buffer[needed], 0xCC);

        EXPECT_TRUE(c.read(&type, buffer.data(), needed + 8, nullptr)) << "the size is optional";
    }

    uint32_t type = 0;
    uint32_t required = 0;
    DevPropKey unknown = kDevPKeyDeviceInstanceId;
    // Same property set, another pid: no such property.
    unknown.pid = 2;
    EXPECT_FALSE(m_devices.SetupDiGetDevicePropertyW(set, &data, &unknown, &type, nullptr, 0, &required));
    EXPECT_EQ(GetSimLastError(), kErrorNotFound);
    // Registry properties other than the hardware IDs answer ERROR_INVALID_DATA.
    EXPECT_FALSE(m_devices.SetupDiGetDeviceRegistryPropertyW(set, &data, 0x0C /* SPDRP_FRIENDLYNAME */, &type,
                                                             nullptr, 0, &required));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidData);
    m_devices.SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SimDevicesTest, HardwareIdsCanBeChangedAndEmptiedByTheDriver)
{
    m_devices.AddAdapter(DockConfig());
    // The driver may report other IDs, and reads through a set see the new list.
    m_devices.SetHardwareIds(kDockId, {L"USB\\VID_0BDA&PID_8153&REV_3001"});
    DevInfoSet set = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface);
    SpDevInfoData data;
    ASSERT_TRUE(m_devices.SetupDiEnumDeviceInfo(set, 0, &data));
    wchar_t text[64] = {};
    uint32_t type = 0;
    ASSERT_TRUE(m_devices.SetupDiGetDeviceRegistryPropertyW(
        set, &data, kSpdrpHardwareId, &type, reinterpret_cast<uint8_t*>(text), sizeof(text), nullptr));
    // EXPECT_STREQ stops at the first NUL, so this checks the one ID now in the list.
    EXPECT_STREQ(text, L"USB\\VID_0BDA&PID_8153&REV_3001");

    // Read through the same set, an empty list answers ERROR_INVALID_DATA, as an unsupported
    // property does.
    m_devices.SetHardwareIds(kDockId, {});
    uint32_t required = 0;
    EXPECT_FALSE(m_devices.SetupDiGetDeviceRegistryPropertyW(set, &data, kSpdrpHardwareId, &type, nullptr, 0,
                                                             &required));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidData);
    m_devices.SetupDiDestroyDeviceInfoList(set);
}

// --- Enable, disable, restart ---

TEST_F(SimDevicesTest, PropertyChangesMoveTheAdapterAndAnnounceIt)
{
    struct Case
    {
        const char* what;
        bool enabled;
        bool cable;
        uint32_t stateChange;
        std::vector<std::wstring> events;
        bool enabledAfter;
        uint32_t statusAfter;
        uint32_t startsAdded;
    };
    // Link events come only with the cable in. Disable announces disconnect before remove, and
    // enable announces arrival before connect. A restart is a disable followed by an enable, so
    // its events are both lists joined. A change that would leave the state as it is announces
    // nothing and starts the driver no time.
    const Case cases[] = {
        {"enable with the cable in",
         false,
         true,
         kDicsEnable,
         {L"arrival", L"connect"},
         true,
         kNetConnectionConnected,
         1},
        {"enable with the cable out",
         false,
         false,
         kDicsEnable,
         {L"arrival"},
         true,
         kNetConnectionMediaDisconnected,
         1},
        {"enable an enabled adapter", true, true, kDicsEnable, {}, true, kNetConnectionConnected, 0},
        {"disable with the cable in",
         true,
         true,
         kDicsDisable,
         {L"disconnect", L"remove"},
         false,
         kNetConnectionDisconnected,
         0},
        {"disable with the cable out",
         true,
         false,
         kDicsDisable,
         {L"remove"},
         false,
         kNetConnectionDisconnected,
         0},
        {"disable a disabled adapter", false, true, kDicsDisable, {}, false, kNetConnectionDisconnected, 0},
        {"restart with the cable in",
         true,
         true,
         kDicsPropChange,
         {L"disconnect", L"remove", L"arrival", L"connect"},
         true,
         kNetConnectionConnected,
         1},
        {"restart with the cable out",
         true,
         false,
         kDicsPropChange,
         {L"remove", L"arrival"},
         true,
         kNetConnectionMediaDisconnected,
         1},
        {"restart a disabled adapter",
         false,
         true,
         kDicsPropChange,
         {},
         false,
         kNetConnectionDisconnected,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh registry and device list for each case, so the events and counts of one case
        // cannot reach the next.
        CSimRegistry registry;
        std::vector<std::wstring> events;
        CSimDevices devices(registry,
                            {[&](uint32_t type, const std::wstring&)
                             { events.push_back(type == kDbtDeviceArrival ? L"arrival" : L"remove"); },
                             [&](const std::wstring&, bool connected)
                             { events.push_back(connected ? L"connect" : L"disconnect"); }});
        SimAdapterConfig config = DockConfig();
        config.enabled = c.enabled;
        config.cable = c.cable;
        devices.AddAdapter(config);
        // The test compares the difference, because adding an enabled adapter has already started
        // it once.
        uint32_t startsBefore = devices.Adapter(kDockId)->starts;

        DevInfoSet set = devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, kDockId, kDigcfDeviceInterface);
        SpDevInfoData data;
        ASSERT_TRUE(devices.SetupDiEnumDeviceInfo(set, 0, &data));
        // The scope here is config-specific, while Change uses global; both are applied.
        SpPropChangeParams params{
            {sizeof(SpClassInstallHeader), kDifPropertyChange}, c.stateChange, kDicsFlagConfigSpecific, 0};
        ASSERT_TRUE(
            devices.SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof(params)));
        // Set to a failure first, so a success must actively set ERROR_SUCCESS.
        SetSimLastError(kErrorGenFailure);
        EXPECT_TRUE(devices.SetupDiCallClassInstaller(kDifPropertyChange, set, &data));
        EXPECT_EQ(GetSimLastError(), kErrorSuccess);
        devices.SetupDiDestroyDeviceInfoList(set);

        EXPECT_EQ(events, c.events);
        SimAdapterState state = *devices.Adapter(kDockId);
        EXPECT_EQ(state.enabled, c.enabledAfter);
        // The disabled bit in the config flags always agrees with enabled.
        EXPECT_EQ(state.configFlags & kConfigFlagDisabled, c.enabledAfter ? 0u : kConfigFlagDisabled);
        EXPECT_EQ(state.netConnectionStatus, c.statusAfter);
        EXPECT_EQ(state.currentMac.has_value(), c.enabledAfter) << "a disabled adapter has no current MAC";
        EXPECT_EQ(state.starts - startsBefore, c.startsAdded);
    }
}

TEST_F(SimDevicesTest, RestartTakesNetworkAddressWhenItIsTwelveHexDigits)
{
    struct Case
    {
        const char* what;
        std::optional<std::wstring> networkAddress;
        std::wstring expectedMac;
    };
    // Only twelve hex digits with no separators, in either case, replace the permanent MAC.
    // Anything else, including an empty value, leaves 00:50:B6:11:22:33.
    const Case cases[] = {
        {"upper-case digits", L"8C1645AABBCC", L"8C:16:45:AA:BB:CC"},
        {"lower-case digits", L"8c1645aabbcc", L"8C:16:45:AA:BB:CC"},
        {"no value", std::nullopt, L"00:50:B6:11:22:33"},
        {"eleven digits", L"8C1645AABBC", L"00:50:B6:11:22:33"},
        {"thirteen digits", L"8C1645AABBCCD", L"00:50:B6:11:22:33"},
        {"with colons", L"8C:16:45:AA:BB:CC", L"00:50:B6:11:22:33"},
        {"a non-hex digit", L"8C1645AABBCG", L"00:50:B6:11:22:33"},
        {"empty", L"", L"00:50:B6:11:22:33"},
        {"far too long", std::wstring(300, L'A'), L"00:50:B6:11:22:33"},
    };
    m_devices.AddAdapter(DockConfig());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Start each case from a clone of something else, so that a restart that ignores the value shows.
        m_registry.WriteString(CSimDevices::ClassSubkey(12), L"NetworkAddress", L"020000000001");
        // This restart takes 020000000001, so each case begins at 02:00:00:00:00:01.
        ASSERT_TRUE(Change(kDockId, kDicsPropChange));
        ASSERT_EQ(State(kDockId).currentMac, L"02:00:00:00:00:01");

        if (c.networkAddress)
        {
            m_registry.WriteString(CSimDevices::ClassSubkey(12), L"NetworkAddress", *c.networkAddress);
        }
        else
        {
            // For the no-value case, the value is deleted from the class subkey.
            ASSERT_EQ(m_registry.RegDeleteKeyValueW(kHKeyLocalMachine, CSimDevices::ClassSubkey(12).c_str(),
                                                    L"NetworkAddress"),
                      kErrorSuccess);
        }
        EXPECT_EQ(State(kDockId).currentMac, L"02:00:00:00:00:01")
            << "the driver reads it only when it starts";
        // The second restart reads what the case wrote.
        ASSERT_TRUE(Change(kDockId, kDicsPropChange));
        EXPECT_EQ(State(kDockId).currentMac, c.expectedMac);
    }
}

TEST_F(SimDevicesTest, EveryDriverStartReadsNetworkAddress)
{
    SimAdapterConfig config = DockConfig();
    config.enabled = false;
    m_devices.AddAdapter(config);
    // Written while the adapter is disabled, so no driver start has read it yet.
    m_registry.WriteString(CSimDevices::ClassSubkey(12), L"NetworkAddress", L"8C1645AABBCC");

    ASSERT_TRUE(Change(kDockId, kDicsEnable));
    EXPECT_EQ(State(kDockId).currentMac, L"8C:16:45:AA:BB:CC") << "enable";

    // Undocking stops the driver. NetworkAddress is deleted before the dock comes back, so the new
    // start falls back to the permanent MAC.
    m_devices.SetPresent(kDockId, false);
    EXPECT_FALSE(State(kDockId).currentMac.has_value()) << "an absent adapter has no current MAC";
    ASSERT_EQ(m_registry.RegDeleteKeyValueW(kHKeyLocalMachine, CSimDevices::ClassSubkey(12).c_str(),
                                            L"NetworkAddress"),
              kErrorSuccess);
    m_devices.SetPresent(kDockId, true);
    EXPECT_EQ(State(kDockId).currentMac, L"00:50:B6:11:22:33") << "dock";

    // Written while running. The disable and enable by hand that follow start the driver again,
    // and that start reads it.
    m_registry.WriteString(CSimDevices::ClassSubkey(12), L"NetworkAddress", L"8C1645AABBCC");
    m_devices.SetEnabledByHand(kDockId, false);
    m_devices.SetEnabledByHand(kDockId, true);
    EXPECT_EQ(State(kDockId).currentMac, L"8C:16:45:AA:BB:CC") << "enabled by hand";
}

TEST_F(SimDevicesTest, AnAbsentAdapterCannotBeChanged)
{
    SimAdapterConfig config = DockConfig();
    config.present = false;
    config.enabled = false;
    m_devices.AddAdapter(config);
    for (uint32_t stateChange : {kDicsEnable, kDicsDisable, kDicsPropChange})
    {
        SCOPED_TRACE(stateChange);
        // Every change to an absent adapter fails with ERROR_NO_SUCH_DEVINST and leaves the flags
        // at disabled only.
        EXPECT_FALSE(Change(kDockId, stateChange));
        EXPECT_EQ(GetSimLastError(), kErrorNoSuchDevinst);
        EXPECT_EQ(ConfigFlags(kDockId), kConfigFlagDisabled);
    }
    EXPECT_TRUE(m_events.empty());
}

TEST_F(SimDevicesTest, StubbornAdapterReportsSuccessYetStaysDisabled)
{
    SimAdapterConfig config = WiredConfig();
    config.enabled = false;
    // The next two enables through the class installer are ignored.
    config.ignoredEnables = 2;
    m_devices.AddAdapter(config);

    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        // The installer reports success, but the disabled flag stays and nothing is announced.
        EXPECT_TRUE(Change(kWiredId, kDicsEnable));
        EXPECT_EQ(ConfigFlags(kWiredId), kConfigFlagDisabled);
    }
    EXPECT_TRUE(m_events.empty());
    // The third enable counts, announcing arrival and, with the cable in, connect.
    EXPECT_TRUE(Change(kWiredId, kDicsEnable));
    EXPECT_EQ(ConfigFlags(kWiredId), 0u);
    EXPECT_EQ(m_events, (std::vector<std::wstring>{L"arrival", L"connect"}));

    m_devices.SetEnabledByHand(kWiredId, false);
    // kAlwaysStubborn makes every installer enable ignored, however many are tried. Only the
    // enable by hand gets through.
    m_devices.SetIgnoredEnables(kWiredId, kAlwaysStubborn);
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        EXPECT_TRUE(Change(kWiredId, kDicsEnable));
    }
    EXPECT_EQ(ConfigFlags(kWiredId), kConfigFlagDisabled);
    m_devices.SetEnabledByHand(kWiredId, true);
    EXPECT_EQ(ConfigFlags(kWiredId), 0u) << "the user is never refused";
}

TEST_F(SimDevicesTest, ClassInstallerNeedsAValidPropertyChangeBlock)
{
    m_devices.AddAdapter(DockConfig());
    DevInfoSet set = m_devices.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, kDockId, kDigcfDeviceInterface);
    SpDevInfoData data;
    ASSERT_TRUE(m_devices.SetupDiEnumDeviceInfo(set, 0, &data));

    // No property-change block has been set on this device yet.
    EXPECT_FALSE(m_devices.SetupDiCallClassInstaller(kDifPropertyChange, set, &data));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter) << "no block set";

    struct Case
    {
        const char* what;
        SpPropChangeParams params;
        uint32_t size;
        Win32Error error;
    };
    // The header's cbSize must be the header's size, the size passed must be the whole block's,
    // and the install function must be DIF_PROPERTYCHANGE. Each case breaks one of these.
    const Case cases[] = {
        {"header size wrong",
         {{sizeof(SpPropChangeParams), kDifPropertyChange}, kDicsDisable, 1, 0},
         sizeof(SpPropChangeParams),
         kErrorInvalidUserBuffer},
        {"block size wrong",
         {{sizeof(SpClassInstallHeader), kDifPropertyChange}, kDicsDisable, 1, 0},
         sizeof(SpClassInstallHeader),
         kErrorInvalidParameter},
        {"another install function",
         {{sizeof(SpClassInstallHeader), 0x05}, kDicsDisable, 1, 0},
         sizeof(SpPropChangeParams),
         kErrorInvalidParameter},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(
            m_devices.SetupDiSetClassInstallParamsW(set, &data, &c.params.ClassInstallHeader, c.size));
        EXPECT_EQ(GetSimLastError(), c.error);
    }

    // An unknown state change is stored without a check and refused only when the installer runs.
    SpPropChangeParams unknownState{{sizeof(SpClassInstallHeader), kDifPropertyChange}, 9, 1, 0};
    ASSERT_TRUE(m_devices.SetupDiSetClassInstallParamsW(set, &data, &unknownState.ClassInstallHeader,
                                                        sizeof(unknownState)));
    EXPECT_FALSE(m_devices.SetupDiCallClassInstaller(kDifPropertyChange, set, &data));
    EXPECT_EQ(GetSimLastError(), kErrorInvalidParameter);

    SpPropChangeParams disable{{sizeof(SpClassInstallHeader), kDifPropertyChange}, kDicsDisable, 1, 0};
    ASSERT_TRUE(
        m_devices.SetupDiSetClassInstallParamsW(set, &data, &disable.ClassInstallHeader, sizeof(disable)));
    // The installer refuses a call for an install function other than the block's.
    EXPECT_FALSE(m_devices.SetupDiCallClassInstaller(0x05, set, &data)) << "another install function";
    ASSERT_TRUE(m_devices.SetupDiSetClassInstallParamsW(set, &data, nullptr, 0)) << "clears the block";
    // With the block cleared there is nothing to apply.
    EXPECT_FALSE(m_devices.SetupDiCallClassInstaller(kDifPropertyChange, set, &data));
    EXPECT_TRUE(State(kDockId).enabled) << "nothing was applied";
    m_devices.SetupDiDestroyDeviceInfoList(set);
}

// --- What the machine does by itself ---

TEST_F(SimDevicesTest, DockUndockCableAndTheUserAreAnnounced)
{
    SimAdapterConfig config = DockConfig();
    config.present = false;
    m_devices.AddAdapter(config);
    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::vector<std::wstring> events;
        uint32_t status;
    };
    // Steps run in order on the one dock, each from the state the previous step left; a repeated
    // step announces nothing.
    const Step steps[] = {
        {"dock with the cable in",
         [&] { m_devices.SetPresent(kDockId, true); },
         {L"arrival", L"connect"},
         kNetConnectionConnected},
        {"dock again", [&] { m_devices.SetPresent(kDockId, true); }, {}, kNetConnectionConnected},
        {"cable out",
         [&] { m_devices.SetCable(kDockId, false); },
         {L"disconnect"},
         kNetConnectionMediaDisconnected},
        {"cable out again", [&] { m_devices.SetCable(kDockId, false); }, {}, kNetConnectionMediaDisconnected},
        {"cable in", [&] { m_devices.SetCable(kDockId, true); }, {L"connect"}, kNetConnectionConnected},
        {"undock: pulled out, no link report",
         [&] { m_devices.SetPresent(kDockId, false); },
         {L"remove"},
         kNetConnectionHardwareNotPresent},
        {"cable out while absent",
         [&] { m_devices.SetCable(kDockId, false); },
         {},
         kNetConnectionHardwareNotPresent},
        {"dock with the cable out",
         [&] { m_devices.SetPresent(kDockId, true); },
         {L"arrival"},
         kNetConnectionMediaDisconnected},
        {"user disables",
         [&] { m_devices.SetEnabledByHand(kDockId, false); },
         {L"remove"},
         kNetConnectionDisconnected},
        {"cable in while disabled",
         [&] { m_devices.SetCable(kDockId, true); },
         {},
         kNetConnectionDisconnected},
        {"undock while disabled",
         [&] { m_devices.SetPresent(kDockId, false); },
         {},
         kNetConnectionHardwareNotPresent},
        {"dock while disabled", [&] { m_devices.SetPresent(kDockId, true); }, {}, kNetConnectionDisconnected},
        {"user enables",
         [&] { m_devices.SetEnabledByHand(kDockId, true); },
         {L"arrival", L"connect"},
         kNetConnectionConnected},
    };
    // While the dock is absent or disabled, cable changes are kept but not announced. They show
    // when it comes back, as the final connect does.
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        m_events.clear();
        step.act();
        EXPECT_EQ(m_events, step.events);
        // HardwareNotPresent whenever absent, even if also disabled. Otherwise Disconnected when
        // disabled, MediaDisconnected with the cable out, and Connected otherwise.
        EXPECT_EQ(State(kDockId).netConnectionStatus, step.status);
    }
}

TEST_F(SimDevicesTest, EventsCarryTheInterfacePathAndTheWmiName)
{
    m_devices.AddAdapter(DockConfig());
    // Adding announced nothing, so the disable's remove is the only interface event and its
    // disconnect the only link event.
    m_devices.SetEnabledByHand(kDockId, false);
    EXPECT_EQ(m_paths,
              (std::vector<std::wstring>{
                  L"\\\\?\\USB#VID_17E9&PID_4306#0123456789AB#{cac88484-7515-4c03-82e6-71a87abac361}"}));
    // The link event names the adapter by its configured name.
    EXPECT_EQ(m_names, (std::vector<std::wstring>{L"Dock USB Ethernet"}));
    EXPECT_EQ(CSimDevices::InterfacePath(kDockId), m_paths[0]);
}

TEST_F(SimDevicesTest, CallbacksMayCallBackIn)
{
    // The service's handlers look at the devices when told; the devices' lock must not be held then.
    std::vector<bool> presentSeen;
    // Assigned after construction, because the callback needs the very object it was given to.
    CSimDevices* pDevices = nullptr;
    // The link callback is left empty, so link events go nowhere in this test.
    CSimDevices devices(m_registry, {[&](uint32_t, const std::wstring&)
                                     {
                                         presentSeen.push_back(pDevices->Adapter(kDockId)->present);
                                         presentSeen.push_back(pDevices->OpenSetCount() == 0);
                                     },
                                     {}});
    pDevices = &devices;
    SimAdapterConfig config = DockConfig();
    config.present = false;
    devices.AddAdapter(config);
    devices.SetPresent(kDockId, true);
    // One arrival gives two entries: the dock is already present when announced, and no set is
    // open.
    EXPECT_EQ(presentSeen, (std::vector<bool>{true, true}));
}

TEST_F(SimDevicesTest, DrivingAnUnknownAdapterThrows)
{
    // Each driver call naming an adapter never added throws std::invalid_argument. Reading one
    // answers no value.
    EXPECT_THROW(m_devices.SetPresent(kDockId, true), std::invalid_argument);
    EXPECT_THROW(m_devices.SetCable(kDockId, true), std::invalid_argument);
    EXPECT_THROW(m_devices.SetEnabledByHand(kDockId, true), std::invalid_argument);
    EXPECT_THROW(m_devices.SetHardwareIds(kDockId, {}), std::invalid_argument);
    EXPECT_FALSE(m_devices.Adapter(kDockId).has_value());
}

// --- Faults ---

TEST_F(SimDevicesTest, FaultsReachEveryOperation)
{
    m_devices.AddAdapter(DockConfig());
    m_devices.AddAdapter(WiredConfig());
    constexpr Win32Error kCode = kErrorAccessDenied;
    // Checks each call against the rules in m_faults before passing it on to m_devices.
    CFaultyDevices faulty(m_devices, m_faults);
    struct Case
    {
        const wchar_t* operation;
        std::function<bool(DevInfoSet, SpDevInfoData&, uint32_t)>
            call; // the data and the index it was got at
    };
    // A restart block, applied to the dock when the installer case passes.
    SpPropChangeParams params{{sizeof(SpClassInstallHeader), kDifPropertyChange}, kDicsPropChange, 2, 0};
    uint8_t buffer[512];
    uint32_t type = 0;
    const Case cases[] = {
        {L"SetupDiEnumDeviceInfo", [&](DevInfoSet set, SpDevInfoData& data, uint32_t index)
         { return faulty.SetupDiEnumDeviceInfo(set, index, &data); }},
        {L"SetupDiGetDeviceRegistryPropertyW",
         [&](DevInfoSet set, SpDevInfoData& data, uint32_t)
         {
             return faulty.SetupDiGetDeviceRegistryPropertyW(set, &data, kSpdrpHardwareId, &type, buffer,
                                                             sizeof(buffer), nullptr);
         }},
        {L"SetupDiGetDevicePropertyW",
         [&](DevInfoSet set, SpDevInfoData& data, uint32_t)
         {
             return faulty.SetupDiGetDevicePropertyW(set, &data, &kDevPKeyDeviceConfigFlags, &type, buffer,
                                                     sizeof(buffer), nullptr);
         }},
        {L"SetupDiSetClassInstallParamsW",
         [&](DevInfoSet set, SpDevInfoData& data, uint32_t) {
             return faulty.SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader,
                                                         sizeof(params));
         }},
        {L"SetupDiCallClassInstaller", [&](DevInfoSet set, SpDevInfoData& data, uint32_t)
         { return faulty.SetupDiCallClassInstaller(kDifPropertyChange, set, &data); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.operation, c.operation + wcslen(c.operation)));
        DevInfoSet set = faulty.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface);
        SpDevInfoData dock;
        SpDevInfoData wired;
        // Index 0 is the dock and 1 the wired adapter, in the order they were added.
        ASSERT_TRUE(faulty.SetupDiEnumDeviceInfo(set, 0, &dock));
        ASSERT_TRUE(faulty.SetupDiEnumDeviceInfo(set, 1, &wired));
        // Both devices get the block before any rule exists, so the installer case has something
        // to apply.
        ASSERT_TRUE(
            faulty.SetupDiSetClassInstallParamsW(set, &dock, &params.ClassInstallHeader, sizeof(params)));
        ASSERT_TRUE(
            faulty.SetupDiSetClassInstallParamsW(set, &wired, &params.ClassInstallHeader, sizeof(params)));

        // The rule names the dock's ID: the wired adapter's call passes, the dock's fails.
        int rule = m_faults.FailAlways(c.operation, kCode, L"vid_17e9&PID_4306");
        // The rule's text differs in case and is only part of the dock's identifiers, yet it
        // matches the dock's calls and not the wired one's.
        uint32_t startsBefore = State(kDockId).starts;
        EXPECT_TRUE(c.call(set, wired, 1));
        // The failed call leaves kCode as the last error.
        EXPECT_FALSE(c.call(set, dock, 0));
        EXPECT_EQ(GetSimLastError(), kCode);
        EXPECT_EQ(State(kDockId).starts, startsBefore) << "a failed call changes nothing";
        m_faults.Remove(rule);
        // With the rule gone the same call passes; for the installer case this is the dock's
        // actual restart.
        EXPECT_TRUE(c.call(set, dock, 0));
        faulty.SetupDiDestroyDeviceInfoList(set);
    }

    int rule = m_faults.FailAlways(L"SetupDiGetClassDevsW", kCode, L"VID_17E9");
    EXPECT_NE(faulty.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface),
              kInvalidDevInfoSet)
        << "no enumerator: the detail is empty";
    // With the dock's instance ID as enumerator the detail holds VID_17E9, so the call fails with
    // kCode.
    EXPECT_EQ(faulty.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, kDockId, kDigcfDeviceInterface),
              kInvalidDevInfoSet);
    EXPECT_EQ(GetSimLastError(), kCode);
    m_faults.Remove(rule);

    // A faulted destroy answers the fault and still frees the set.
    size_t open = m_devices.OpenSetCount();
    DevInfoSet set = faulty.SetupDiGetClassDevsW(&kGuidDevInterfaceNet, nullptr, kDigcfDeviceInterface);
    m_faults.FailNth(L"SetupDiDestroyDeviceInfoList", 1, kCode);
    EXPECT_FALSE(faulty.SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetSimLastError(), kCode);
    // The set is gone although the call failed: the count is back to its value before the set was
    // taken.
    EXPECT_EQ(m_devices.OpenSetCount(), open);
}

} // namespace
} // namespace kdx::sim
