// The simulated notebook's network adapters, reached by the programs through the device installer port.
//
// Each adapter has a device instance ID, hardware IDs, a WMI name, a permanent MAC address, a physical media
// type and a subkey of the network class key
// (HKLM\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-...}\NNNN, holding DeviceInstanceID,
// *PhysicalMediaType and, when set, NetworkAddress). Its state: present (docked), ConfigFlags (bit 0
// disabled), cable plugged in, and the current MAC address.
//
// The driver runs while the adapter is present and enabled. Every start of the driver (dock, enable, the
// second half of a restart) reads NetworkAddress from the class subkey: exactly 12 hexadecimal digits (any
// case) become the current MAC, shown upper-case with colons ("00:11:22:AA:BB:CC"); anything else, or no
// value, gives the permanent MAC. A driver that does not run has no current MAC.
//
// What the system would announce is reported through the callbacks, in this order within one change:
//  - an orderly stop (disable, the first half of a restart): media disconnect when the cable is in, then the
//    interface's remove-complete;
//  - a start (dock, enable, the second half of a restart): the interface's arrival, then media connect when
//  the
//    cable is in;
//  - undocking (surprise removal): the interface's remove-complete only;
//  - the cable of a running adapter plugged in or pulled out: media connect or disconnect.
// The callbacks are called on the thread that made the change, after the devices' lock is released, so that a
// callback may call back in.
//
// Device installer calls behave as the system's do (see the notes in platform/DeviceInstaller.h and below).
// Successful calls set the last error to 0, as SetupAPI does.
//
// The registry given is used for the class subkeys: created by AddAdapter and read at every driver start.
// Those accesses are the system's, not the programs', so it is the registry model itself, which no fault rule
// reaches.
#pragma once

#include "platform/DeviceInstaller.h"
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdx::sim
{

inline constexpr uint32_t kMediaTypeWired = 14;     // NdisPhysicalMedium802_3
inline constexpr uint32_t kMediaTypeWireless = 9;   // NdisPhysicalMediumNative802_11
inline constexpr uint32_t kMediaTypeBluetooth = 10; // NdisPhysicalMediumBluetooth

// NetConnectionStatus values WMI reports.
inline constexpr uint32_t kNetConnectionDisconnected = 0;
inline constexpr uint32_t kNetConnectionConnected = 2;
inline constexpr uint32_t kNetConnectionHardwareNotPresent = 4;
inline constexpr uint32_t kNetConnectionMediaDisconnected = 7;

// The network adapters' setup class {4D36E972-E325-11CE-BFC1-08002BE10318}: SP_DEVINFO_DATA.ClassGuid, and a
// class GUID SetupDiGetClassDevsW accepts without DIGCF_DEVICEINTERFACE.
inline constexpr Guid kGuidDevClassNet = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

inline constexpr wchar_t kSimNetworkClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

struct SimAdapterConfig
{
    std::wstring instanceId;               // "USB\\VID_17E9&PID_4306\\0123456789AB"
    std::vector<std::wstring> hardwareIds; // the first is the one the service matches
    std::wstring name;                     // the WMI Name, also the media events' instance name
    std::wstring permanentMac;             // "00:11:22:AA:BB:CC" (hyphens and lower case accepted)
    uint32_t mediaType = kMediaTypeWired;
    uint32_t classIndex = 0; // 0..9999: the class subkey "%04u"
    bool present = true;
    bool enabled = true;
    bool cable = true;
    // How many enable requests through the class installer report success yet leave the adapter disabled;
    // kAlwaysStubborn for every one.
    uint32_t ignoredEnables = 0;
};

inline constexpr uint32_t kAlwaysStubborn = 0xFFFFFFFF;

// An adapter as the system shows it at one moment.
struct SimAdapterState
{
    std::wstring instanceId;
    std::vector<std::wstring> hardwareIds;
    std::wstring name;
    std::wstring permanentMac; // normalised: upper case with colons
    uint32_t mediaType = 0;
    uint32_t classIndex = 0;
    bool present = false;
    bool enabled = false;
    uint32_t configFlags = 0;
    bool cable = false;
    std::optional<std::wstring> currentMac; // only while the driver runs (present and enabled)
    uint32_t netConnectionStatus = kNetConnectionDisconnected;
    uint32_t starts = 0; // driver starts so far: dock, enable, restart
};

struct SimDeviceCallbacks
{
    // A device interface of the network class appeared (kDbtDeviceArrival) or went
    // (kDbtDeviceRemoveComplete); the path is the one DEV_BROADCAST_DEVICEINTERFACE carries.
    std::function<void(uint32_t eventType, const std::wstring& interfacePath)> onInterfaceEvent;
    // The media state of a running adapter changed; the name is its WMI name, the NDIS events' InstanceName.
    std::function<void(const std::wstring& adapterName, bool connected)> onMediaEvent;
};

class CSimDevices : public IDeviceInstaller
{
  public:
    explicit CSimDevices(IRegistry& registry, SimDeviceCallbacks callbacks = {});
    CSimDevices(const CSimDevices&) = delete;
    CSimDevices& operator=(const CSimDevices&) = delete;

    // "\\\\?\\" + the instance ID with '\\' turned into '#' + "#{cac88484-7515-4c03-82e6-71a87abac361}".
    static std::wstring InterfacePath(std::wstring_view instanceId);
    // The adapter's subkey of the network class key: kSimNetworkClassKey + "\\%04u".
    static std::wstring ClassSubkey(uint32_t classIndex);

    // --- IDeviceInstaller ---

    // A network interface class GUID with DIGCF_DEVICEINTERFACE, or the network setup class without it, lists
    // the adapters (only present ones with DIGCF_PRESENT; only the one whose instance ID equals a non-empty
    // enumerator, without regard to case) in the order they were added; another class gives an empty set; no
    // class answers kErrorInvalidParameter. The set keeps the adapters it found; their properties are read
    // live.
    DevInfoSet SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator,
                                    uint32_t flags) override;
    bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override;
    bool SetupDiEnumDeviceInfo(DevInfoSet set, uint32_t index, SpDevInfoData* data) override;
    // SPDRP_HARDWAREID only (REG_MULTI_SZ, double-terminated); another property, or no hardware IDs, answers
    // kErrorInvalidData.
    bool SetupDiGetDeviceRegistryPropertyW(DevInfoSet set, SpDevInfoData* data, uint32_t property,
                                           uint32_t* regType, uint8_t* buffer, uint32_t bufferSize,
                                           uint32_t* requiredSize) override;
    // DEVPKEY_Device_InstanceId (string) and DEVPKEY_Device_ConfigFlags (uint32); another key answers
    // kErrorNotFound.
    bool SetupDiGetDevicePropertyW(DevInfoSet set, SpDevInfoData* data, const DevPropKey* key,
                                   uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize,
                                   uint32_t* requiredSize) override;
    // Keeps a DIF_PROPERTYCHANGE block for that element of the set; null params clear it.
    bool SetupDiSetClassInstallParamsW(DevInfoSet set, SpDevInfoData* data,
                                       const SpClassInstallHeader* params, uint32_t paramsSize) override;
    // DIF_PROPERTYCHANGE with the block set before: DICS_ENABLE clears the disabled bit and starts the driver
    // (nothing happens to an adapter already enabled), DICS_DISABLE sets it and stops the driver,
    // DICS_PROPCHANGE restarts a running adapter (a disabled one only keeps its state). An absent adapter
    // answers kErrorNoSuchDevinst; without a block, kErrorInvalidParameter.
    bool SetupDiCallClassInstaller(uint32_t installFunction, DevInfoSet set, SpDevInfoData* data) override;

    // --- Driving the machine (tests and tools). An unknown instance ID, a duplicate ID or class
    // index, or a malformed MAC throws std::invalid_argument; a registry that refuses the class subkey throws
    // std::runtime_error. ---

    // Creates the class subkey with DeviceInstanceID and *PhysicalMediaType unless it exists already (then it
    // is left as it is, NetworkAddress included). A present, enabled adapter starts at once, without events:
    // it was there before anyone listened.
    void AddAdapter(const SimAdapterConfig& config);
    // Dock (start when enabled) or undock (surprise removal).
    void SetPresent(std::wstring_view instanceId, bool present);
    void SetCable(std::wstring_view instanceId, bool plugged);
    // The user in the device manager: enable or disable at once, never stubborn. On an absent adapter only
    // ConfigFlags change; it starts (or not) when docked.
    void SetEnabledByHand(std::wstring_view instanceId, bool enabled);
    void SetHardwareIds(std::wstring_view instanceId, std::vector<std::wstring> hardwareIds);
    void SetIgnoredEnables(std::wstring_view instanceId, uint32_t count);

    // --- Observers ---

    std::optional<SimAdapterState> Adapter(std::wstring_view instanceId) const;
    // Every adapter, present or not, in the order they were added.
    std::vector<SimAdapterState> Adapters() const;
    size_t OpenSetCount() const;
    // Called after every class-installer call, dock, undock, cable change and change by hand, on the thread
    // that made it, once the devices' lock is free (the observer may look at the adapters). An empty function
    // removes it.
    void SetChangeObserver(std::function<void()> observer);
    // The instance ID of the device a call names, by its SP_DEVINFO_DATA or by its index in the set; empty
    // when it names none.
    std::wstring InstanceIdOf(DevInfoSet set, const SpDevInfoData* data) const;
    std::wstring InstanceIdAt(DevInfoSet set, uint32_t index) const;

  private:
    struct SimAdapter
    {
        SimAdapterConfig config;
        std::wstring permanentMac;
        uint32_t configFlags = 0;
        std::optional<std::wstring> currentMac;
        uint32_t starts = 0;
        uint32_t devInst = 0;
    };
    struct SimSetElement
    {
        size_t adapter = 0; // index into m_adapters
        std::optional<SpPropChangeParams> params;
    };
    struct SimSet
    {
        std::vector<SimSetElement> elements;
    };
    struct PendingEvent
    {
        bool media = false;
        uint32_t interfaceEvent = 0;
        bool connected = false;
        std::wstring text; // the interface path or the adapter name
    };
    using Events = std::vector<PendingEvent>;

    static bool IsRunning(const SimAdapter& adapter);
    SimAdapter* FindAdapter(std::wstring_view instanceId);
    const SimAdapter* FindAdapter(std::wstring_view instanceId) const;
    SimAdapter& RequireAdapter(std::wstring_view instanceId);
    SimSet* FindSet(DevInfoSet set);
    // The element a SP_DEVINFO_DATA names, or null with the last error to answer.
    SimSetElement* FindElement(SimSet& set, const SpDevInfoData* data, Win32Error& error);

    std::optional<std::wstring> ReadNetworkAddress(const SimAdapter& adapter) const;
    void StartDriver(SimAdapter& adapter, Events& events);
    void StopDriver(SimAdapter& adapter, Events& events);
    void Emit(const Events& events) const;
    SimAdapterState StateOf(const SimAdapter& adapter) const;

    IRegistry& m_registry;
    SimDeviceCallbacks m_callbacks;
    std::function<void()> m_changeObserver;
    mutable std::mutex m_mutex;
    std::vector<SimAdapter> m_adapters;
    std::map<uintptr_t, SimSet> m_sets;
    uintptr_t m_nextSet = 0x1000;
};

} // namespace kdx::sim
