/*
 * Simulates the device installer for network adapters. The machine side adds adapters and then
 * plugs them in or pulls them out, plugs or unplugs their cable, enables or disables them by hand,
 * or makes enables fail quietly. Programs list adapters through device info sets, read their
 * hardware IDs, instance ID and config flags, and change their state by storing property-change
 * params on a set element before calling SetupDiCallClassInstaller. All state is kept under
 * m_mutex. State changes collect interface and media events while locked, and Emit delivers them
 * to the callbacks and the change observer after the lock is released. Starting a driver reads
 * NetworkAddress from the adapter's class subkey to choose its current MAC.
 */
#include "platform/sim/SimDevices.h"

#include "platform/DeviceNotification.h"
#include "platform/Handles.h"
#include "platform/Text.h"
#include "platform/sim/SimLastError.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <stdexcept>

namespace kdx::sim
{

namespace
{

constexpr Win32Error kErrorInvalidUserBuffer = 1784; // a SP_* record whose cbSize is wrong
constexpr size_t kNetworkAddressCapacity = 64;       // characters; longer text is no address anyway

// Gives the value 0 to 15 of a hexadecimal digit in either case, and -1 for anything else; callers
// use the sign as a validity test.
int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
    {
        return c - L'0';
    }
    if (c >= L'A' && c <= L'F')
    {
        return c - L'A' + 10;
    }
    if (c >= L'a' && c <= L'f')
    {
        return c - L'a' + 10;
    }
    return -1;
}

// Twelve hexadecimal digits as "AA:BB:CC:DD:EE:FF".
std::wstring ColonForm(std::wstring_view digits)
{
    // Puts a colon before every even index after the first and upper-cases each digit, e.g.
    // "0011aabbccdd" becomes "00:11:AA:BB:CC:DD"; callers check for twelve digits first.
    std::wstring mac;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i > 0 && i % 2 == 0)
        {
            mac += L':';
        }
        mac += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(digits[i])));
    }
    return mac;
}

// Used both for the permanent MAC given to AddAdapter and for the NetworkAddress value read from
// the registry.
bool IsTwelveHexDigits(std::wstring_view text)
{
    if (text.size() != 12)
    {
        return false;
    }
    for (wchar_t c : text)
    {
        if (HexValue(c) < 0)
        {
            return false;
        }
    }
    return true;
}

// "00:11:22:aa:bb:cc", "00-11-22-AA-BB-CC" or twelve bare digits; nothing for anything else.
std::optional<std::wstring> NormaliseMac(std::wstring_view text)
{
    std::wstring digits;
    // In the 17-character form, positions 2, 5, 8, 11 and 14 (i % 3 == 2) must be ':' or '-', and
    // mixed separators pass; the other twelve characters are kept as digits. Text of any other
    // length is checked whole, so "00:11:22:AA:BB" fails the digit check.
    if (text.size() == 17)
    {
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (i % 3 == 2)
            {
                if (text[i] != L':' && text[i] != L'-')
                {
                    return std::nullopt;
                }
                continue;
            }
            digits += text[i];
        }
    }
    else
    {
        digits = text;
    }
    if (!IsTwelveHexDigits(digits))
    {
        return std::nullopt;
    }
    return ColonForm(digits);
}

// The system's buffer rules: the size needed is always reported; a null or small buffer answers
// kErrorInsufficientBuffer, a null buffer with a size kErrorInvalidUserBuffer.
bool CopyOut(const void* bytes, uint32_t size, uint8_t* buffer, uint32_t bufferSize, uint32_t* requiredSize,
             Win32Error& error)
{
    // Checked before requiredSize is written, so this case leaves requiredSize untouched.
    if (buffer == nullptr && bufferSize != 0)
    {
        error = kErrorInvalidUserBuffer;
        return false;
    }
    if (requiredSize != nullptr)
    {
        *requiredSize = size;
    }
    // A null buffer with size 0 is the usual size probe: e.g. a 12-byte value probed with no
    // buffer gives requiredSize 12 and kErrorInsufficientBuffer.
    if (buffer == nullptr || bufferSize < size)
    {
        error = kErrorInsufficientBuffer;
        return false;
    }
    std::memcpy(buffer, bytes, size);
    return true;
}

// Sets the simulated last error and passes the result through, so each API method can end in a
// single return expression.
bool Fail(Win32Error error)
{
    SetSimLastError(error);
    return false;
}

bool Succeed()
{
    SetSimLastError(kErrorSuccess);
    return true;
}

} // namespace

CSimDevices::CSimDevices(IRegistry& registry, SimDeviceCallbacks callbacks)
    : m_registry(registry), m_callbacks(std::move(callbacks))
{
}

// Turns each backslash of the instance ID into '#' between the "\\?\" prefix and a fixed braced
// suffix, e.g. "PCI\VEN_1\3" becomes "\\?\PCI#VEN_1#3#{...}"; the text is reported with the
// interface arrival and removal events.
std::wstring CSimDevices::InterfacePath(std::wstring_view instanceId)
{
    std::wstring path = L"\\\\?\\";
    for (wchar_t c : instanceId)
    {
        path += c == L'\\' ? L'#' : c;
    }
    path += L"#{cac88484-7515-4c03-82e6-71a87abac361}";
    return path;
}

// --- Lookups ---

bool CSimDevices::IsRunning(const SimAdapter& adapter)
{
    // The driver runs only while the adapter is present and ConfigFlags lacks the disabled bit;
    // the setters compare this before and after a change to decide on Start and Stop events.
    return adapter.config.present && (adapter.configFlags & kConfigFlagDisabled) == 0;
}

CSimDevices::SimAdapter* CSimDevices::FindAdapter(std::wstring_view instanceId)
{
    for (SimAdapter& adapter : m_adapters)
    {
        if (EqualsIgnoreCase(adapter.config.instanceId, instanceId))
        {
            return &adapter;
        }
    }
    return nullptr;
}

const CSimDevices::SimAdapter* CSimDevices::FindAdapter(std::wstring_view instanceId) const
{
    // The const overload reuses the non-const case-insensitive search.
    return const_cast<CSimDevices*>(this)->FindAdapter(instanceId);
}

// The machine-side setters throw on an unknown instance ID rather than failing quietly.
CSimDevices::SimAdapter& CSimDevices::RequireAdapter(std::wstring_view instanceId)
{
    SimAdapter* pAdapter = FindAdapter(instanceId);
    if (pAdapter == nullptr)
    {
        throw std::invalid_argument("no simulated adapter with that instance ID");
    }
    return *pAdapter;
}

CSimDevices::SimSet* CSimDevices::FindSet(DevInfoSet set)
{
    // The handle value is the map key, so an unknown or destroyed handle yields null and the
    // callers answer kErrorInvalidHandle.
    auto it = m_sets.find(reinterpret_cast<uintptr_t>(set));
    return it == m_sets.end() ? nullptr : &it->second;
}

CSimDevices::SimSetElement* CSimDevices::FindElement(SimSet& set, const SpDevInfoData* data,
                                                     Win32Error& error)
{
    if (data == nullptr)
    {
        error = kErrorInvalidParameter;
        return nullptr;
    }
    // cbSize must equal the record size exactly; a smaller or larger record answers
    // kErrorInvalidUserBuffer.
    if (data->cbSize != sizeof(SpDevInfoData))
    {
        error = kErrorInvalidUserBuffer;
        return nullptr;
    }
    // The element is matched by the DevInst in the caller's record, not by its Reserved field; a
    // DevInst of an adapter outside this set answers kErrorInvalidParameter.
    for (SimSetElement& element : set.elements)
    {
        if (m_adapters[element.adapter].devInst == data->DevInst)
        {
            return &element;
        }
    }
    error = kErrorInvalidParameter;
    return nullptr;
}

// --- The driver ---

std::wstring CSimDevices::ClassSubkey(uint32_t classIndex)
{
    wchar_t number[8];
    // Zero-pads to four digits, e.g. class index 7 becomes "0007"; AddAdapter caps the index at
    // 9999, so the text fits the 8-character buffer.
    std::swprintf(number, std::size(number), L"%04u", classIndex);
    return std::wstring(kSimNetworkClassKey) + L"\\" + number;
}

std::optional<std::wstring> CSimDevices::ReadNetworkAddress(const SimAdapter& adapter) const
{
    wchar_t text[kNetworkAddressCapacity] = {};
    // The size is in bytes (64 wide characters). A missing value, a value of another type or one
    // too long for the buffer all give nullopt, and the permanent MAC is used then.
    uint32_t size = sizeof(text);
    std::wstring path = ClassSubkey(adapter.config.classIndex);
    if (m_registry.RegGetValueW(kHKeyLocalMachine, path.c_str(), L"NetworkAddress", kRrfRtRegSz, nullptr,
                                text, &size) != kErrorSuccess)
    {
        return std::nullopt;
    }
    return std::wstring(text);
}

void CSimDevices::StartDriver(SimAdapter& adapter, Events& events)
{
    std::optional<std::wstring> address = ReadNetworkAddress(adapter);
    // Only twelve bare hexadecimal digits count, e.g. "001122aabbcc" gives "00:11:22:AA:BB:CC"; a
    // value written with colons or dashes falls back to the permanent MAC.
    adapter.currentMac = address && IsTwelveHexDigits(*address) ? ColonForm(*address) : adapter.permanentMac;
    // Counts driver starts, including restarts on a property change; reported in SimAdapterState.
    ++adapter.starts;
    // The fields are: media event, interface event, connected, text. The interface arrives first
    // and then the link comes up if a cable is in; StopDriver reports them in reverse order.
    events.push_back({false, kDbtDeviceArrival, false, InterfacePath(adapter.config.instanceId)});
    if (adapter.config.cable)
    {
        events.push_back({true, 0, true, adapter.config.name});
    }
}

void CSimDevices::StopDriver(SimAdapter& adapter, Events& events)
{
    if (adapter.config.cable)
    {
        events.push_back({true, 0, false, adapter.config.name});
    }
    events.push_back({false, kDbtDeviceRemoveComplete, false, InterfacePath(adapter.config.instanceId)});
    adapter.currentMac.reset();
}

// Runs after the callers have released m_mutex. The change observer is called once per Emit even
// when the list is empty, as when an enable finds the adapter already enabled.
void CSimDevices::Emit(const Events& events) const
{
    for (const PendingEvent& event : events)
    {
        if (event.media)
        {
            if (m_callbacks.onMediaEvent)
            {
                m_callbacks.onMediaEvent(event.text, event.connected);
            }
        }
        else if (m_callbacks.onInterfaceEvent)
        {
            m_callbacks.onInterfaceEvent(event.interfaceEvent, event.text);
        }
    }
    if (m_changeObserver)
    {
        m_changeObserver();
    }
}

SimAdapterState CSimDevices::StateOf(const SimAdapter& adapter) const
{
    SimAdapterState state;
    state.instanceId = adapter.config.instanceId;
    state.hardwareIds = adapter.config.hardwareIds;
    state.name = adapter.config.name;
    state.permanentMac = adapter.permanentMac;
    state.mediaType = adapter.config.mediaType;
    state.classIndex = adapter.config.classIndex;
    state.present = adapter.config.present;
    state.configFlags = adapter.configFlags;
    state.enabled = (adapter.configFlags & kConfigFlagDisabled) == 0;
    state.cable = adapter.config.cable;
    state.currentMac = adapter.currentMac;
    state.starts = adapter.starts;
    // The connection status is derived in order: an absent adapter reports hardware not present, a
    // disabled one reports disconnected, and otherwise the cable decides between connected and
    // media disconnected.
    if (!adapter.config.present)
    {
        state.netConnectionStatus = kNetConnectionHardwareNotPresent;
    }
    else if (!state.enabled)
    {
        state.netConnectionStatus = kNetConnectionDisconnected;
    }
    else
    {
        state.netConnectionStatus =
            adapter.config.cable ? kNetConnectionConnected : kNetConnectionMediaDisconnected;
    }
    return state;
}

// --- IDeviceInstaller ---

DevInfoSet CSimDevices::SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator, uint32_t flags)
{
    // The enumerator is compared with the whole instance ID, ignoring case; a null or empty
    // enumerator lists every adapter.
    std::wstring_view filter = enumerator != nullptr ? std::wstring_view(enumerator) : std::wstring_view();
    std::lock_guard lock(m_mutex);
    // A null class GUID fails before any handle is allocated.
    if (classGuid == nullptr)
    {
        SetSimLastError(kErrorInvalidParameter);
        return kInvalidDevInfoSet;
    }
    bool byInterface = (flags & kDigcfDeviceInterface) != 0;
    // With kDigcfDeviceInterface the GUID must be the network interface GUID, and otherwise the
    // network class GUID. Any other GUID yields an empty set that still gets a valid handle and
    // must be destroyed.
    bool network = byInterface ? *classGuid == kGuidDevInterfaceNet : *classGuid == kGuidDevClassNet;

    SimSet set;
    for (size_t i = 0; network && i < m_adapters.size(); ++i)
    {
        const SimAdapter& adapter = m_adapters[i];
        // Without kDigcfPresent, absent adapters are listed too.
        if ((flags & kDigcfPresent) != 0 && !adapter.config.present)
        {
            continue;
        }
        if (!filter.empty() && !EqualsIgnoreCase(adapter.config.instanceId, filter))
        {
            continue;
        }
        // Each element stores its adapter's index and starts with no class install params.
        set.elements.push_back({i, std::nullopt});
    }
    uintptr_t handle = m_nextSet;
    // The counter grows by 16 for each set, so each set created here gets its own handle.
    m_nextSet += 0x10;
    m_sets.emplace(handle, std::move(set));
    SetSimLastError(kErrorSuccess);
    return reinterpret_cast<DevInfoSet>(handle);
}

bool CSimDevices::SetupDiDestroyDeviceInfoList(DevInfoSet set)
{
    std::lock_guard lock(m_mutex);
    // The erase count decides the result: destroying the same handle twice answers
    // kErrorInvalidHandle the second time.
    return m_sets.erase(reinterpret_cast<uintptr_t>(set)) != 0 ? Succeed() : Fail(kErrorInvalidHandle);
}

bool CSimDevices::SetupDiEnumDeviceInfo(DevInfoSet set, uint32_t index, SpDevInfoData* data)
{
    std::lock_guard lock(m_mutex);
    SimSet* pSet = FindSet(set);
    if (pSet == nullptr)
    {
        return Fail(kErrorInvalidHandle);
    }
    if (data == nullptr)
    {
        return Fail(kErrorInvalidParameter);
    }
    if (data->cbSize != sizeof(SpDevInfoData))
    {
        return Fail(kErrorInvalidUserBuffer);
    }
    // An index past the end answers kErrorNoMoreItems, which ends the caller's enumeration loop.
    if (index >= pSet->elements.size())
    {
        return Fail(kErrorNoMoreItems);
    }
    const SimAdapter& adapter = m_adapters[pSet->elements[index].adapter];
    data->ClassGuid = kGuidDevClassNet;
    data->DevInst = adapter.devInst;
    // Reserved gets the 1-based position; FindElement does not read it and matches on DevInst.
    data->Reserved = index + 1;
    return Succeed();
}

bool CSimDevices::SetupDiGetDeviceRegistryPropertyW(DevInfoSet set, SpDevInfoData* data, uint32_t property,
                                                    uint32_t* regType, uint8_t* buffer, uint32_t bufferSize,
                                                    uint32_t* requiredSize)
{
    std::lock_guard lock(m_mutex);
    SimSet* pSet = FindSet(set);
    if (pSet == nullptr)
    {
        return Fail(kErrorInvalidHandle);
    }
    Win32Error error = kErrorSuccess;
    SimSetElement* pElement = FindElement(*pSet, data, error);
    if (pElement == nullptr)
    {
        return Fail(error);
    }
    const SimAdapter& adapter = m_adapters[pElement->adapter];
    // Only the hardware ID property is served, and an adapter with an empty list answers
    // kErrorInvalidData like an unknown property.
    if (property != kSpdrpHardwareId || adapter.config.hardwareIds.empty())
    {
        return Fail(kErrorInvalidData);
    }
    // Builds a multi-string: each ID followed by a NUL, then one more NUL. For "A" and "BC" that
    // gives "A\0BC\0\0", 6 characters or 12 bytes.
    std::wstring multi;
    for (const std::wstring& id : adapter.config.hardwareIds)
    {
        multi += id;
        multi += L'\0';
    }
    multi += L'\0';
    // The type is reported even when the copy below fails, so a size probe also learns the type.
    if (regType != nullptr)
    {
        *regType = kRegMultiSz;
    }
    if (!CopyOut(multi.data(), static_cast<uint32_t>(multi.size() * sizeof(wchar_t)), buffer, bufferSize,
                 requiredSize, error))
    {
        return Fail(error);
    }
    return Succeed();
}

bool CSimDevices::SetupDiGetDevicePropertyW(DevInfoSet set, SpDevInfoData* data, const DevPropKey* key,
                                            uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize,
                                            uint32_t* requiredSize)
{
    std::lock_guard lock(m_mutex);
    SimSet* pSet = FindSet(set);
    if (pSet == nullptr)
    {
        return Fail(kErrorInvalidHandle);
    }
    Win32Error error = kErrorSuccess;
    SimSetElement* pElement = FindElement(*pSet, data, error);
    if (pElement == nullptr)
    {
        return Fail(error);
    }
    // Checked after the element lookup, so a bad handle or record takes precedence over a null key
    // or type pointer.
    if (key == nullptr || propertyType == nullptr)
    {
        return Fail(kErrorInvalidParameter);
    }
    const SimAdapter& adapter = m_adapters[pElement->adapter];
    bool copied = false;
    if (key->fmtid == kDevPKeyDeviceInstanceId.fmtid && key->pid == kDevPKeyDeviceInstanceId.pid)
    {
        *propertyType = kDevPropTypeString;
        const std::wstring& id = adapter.config.instanceId;
        // The size includes the terminating NUL: a 10-character ID needs 22 bytes.
        copied = CopyOut(id.c_str(), static_cast<uint32_t>((id.size() + 1) * sizeof(wchar_t)), buffer,
                         bufferSize, requiredSize, error);
    }
    else if (key->fmtid == kDevPKeyDeviceConfigFlags.fmtid && key->pid == kDevPKeyDeviceConfigFlags.pid)
    {
        *propertyType = kDevPropTypeUint32;
        copied = CopyOut(&adapter.configFlags, sizeof(adapter.configFlags), buffer, bufferSize, requiredSize,
                         error);
    }
    else
    {
        // Any other property key answers kErrorNotFound without touching requiredSize.
        return Fail(kErrorNotFound);
    }
    return copied ? Succeed() : Fail(error);
}

bool CSimDevices::SetupDiSetClassInstallParamsW(DevInfoSet set, SpDevInfoData* data,
                                                const SpClassInstallHeader* params, uint32_t paramsSize)
{
    std::lock_guard lock(m_mutex);
    SimSet* pSet = FindSet(set);
    if (pSet == nullptr)
    {
        return Fail(kErrorInvalidHandle);
    }
    Win32Error error = kErrorSuccess;
    SimSetElement* pElement = FindElement(*pSet, data, error);
    if (pElement == nullptr)
    {
        return Fail(error);
    }
    // Null params clear what was stored, so a later SetupDiCallClassInstaller on this element
    // fails with kErrorInvalidParameter.
    if (params == nullptr)
    {
        pElement->params.reset();
        return Succeed();
    }
    if (params->cbSize != sizeof(SpClassInstallHeader))
    {
        return Fail(kErrorInvalidUserBuffer);
    }
    // Only a property-change header whose paramsSize is the whole SpPropChangeParams block is
    // accepted.
    if (params->InstallFunction != kDifPropertyChange || paramsSize != sizeof(SpPropChangeParams))
    {
        return Fail(kErrorInvalidParameter);
    }
    SpPropChangeParams block;
    // Copies the full block starting at the header, since paramsSize was checked to equal its
    // size.
    std::memcpy(&block, params, sizeof(block));
    pElement->params = block;
    return Succeed();
}

bool CSimDevices::SetupDiCallClassInstaller(uint32_t installFunction, DevInfoSet set, SpDevInfoData* data)
{
    // Events are collected while locked and emitted after the scope ends, so the callbacks run
    // without m_mutex held.
    Events events;
    {
        std::lock_guard lock(m_mutex);
        SimSet* pSet = FindSet(set);
        if (pSet == nullptr)
        {
            return Fail(kErrorInvalidHandle);
        }
        Win32Error error = kErrorSuccess;
        SimSetElement* pElement = FindElement(*pSet, data, error);
        if (pElement == nullptr)
        {
            return Fail(error);
        }
        // The params must have been stored on this same element by SetupDiSetClassInstallParamsW.
        if (installFunction != kDifPropertyChange || !pElement->params)
        {
            return Fail(kErrorInvalidParameter);
        }
        SimAdapter& adapter = m_adapters[pElement->adapter];
        // An adapter pulled out answers kErrorNoSuchDevinst even when it is still in an older set.
        if (!adapter.config.present)
        {
            return Fail(kErrorNoSuchDevinst);
        }
        bool enabled = (adapter.configFlags & kConfigFlagDisabled) == 0;
        switch (pElement->params->StateChange)
        {
            case kDicsEnable:
                // Enabling an enabled adapter succeeds with no events.
                if (enabled)
                {
                    break;
                }
                // With ignoredEnables 2, the first two enables of a disabled adapter succeed and
                // leave it disabled, and the third enables it; kAlwaysStubborn is never counted
                // down.
                if (adapter.config.ignoredEnables > 0)
                {
                    // Reports success and changes nothing, as a driver that refuses to come back does.
                    if (adapter.config.ignoredEnables != kAlwaysStubborn)
                    {
                        --adapter.config.ignoredEnables;
                    }
                    break;
                }
                adapter.configFlags &= ~kConfigFlagDisabled;
                StartDriver(adapter, events);
                break;
            case kDicsDisable:
                if (!enabled)
                {
                    break;
                }
                adapter.configFlags |= kConfigFlagDisabled;
                StopDriver(adapter, events);
                break;
            case kDicsPropChange:
                // Restarting only when enabled gives stop events then start events and rereads
                // NetworkAddress, so a changed address takes effect; a disabled adapter is left
                // alone and the call still succeeds.
                if (enabled)
                {
                    StopDriver(adapter, events);
                    StartDriver(adapter, events);
                }
                break;
            default:
                // An unknown state change fails before anything has changed, so nothing is
                // emitted.
                return Fail(kErrorInvalidParameter);
        }
        SetSimLastError(kErrorSuccess);
    }
    Emit(events);
    return true;
}

// --- Driving the machine ---

void CSimDevices::AddAdapter(const SimAdapterConfig& config)
{
    // The MAC is checked and normalised before locking, so the stored permanent MAC is always in
    // upper-case colon form.
    std::optional<std::wstring> mac = NormaliseMac(config.permanentMac);
    if (!mac)
    {
        throw std::invalid_argument("malformed permanent MAC address");
    }
    if (config.instanceId.empty() || config.classIndex > 9999)
    {
        throw std::invalid_argument("an adapter needs an instance ID and a class index up to 9999");
    }
    std::lock_guard lock(m_mutex);
    for (const SimAdapter& other : m_adapters)
    {
        // Either the same instance ID (ignoring case) or the same class index is rejected, since
        // each adapter needs its own class subkey.
        if (EqualsIgnoreCase(other.config.instanceId, config.instanceId) ||
            other.config.classIndex == config.classIndex)
        {
            throw std::invalid_argument("an adapter with that instance ID or class index exists");
        }
    }

    SimAdapter adapter;
    adapter.config = config;
    adapter.permanentMac = *mac;
    adapter.configFlags = config.enabled ? 0 : kConfigFlagDisabled;
    // The 1-based position serves as DevInst: the first adapter gets 1.
    adapter.devInst = static_cast<uint32_t>(m_adapters.size() + 1);

    std::wstring path = ClassSubkey(adapter.config.classIndex);
    CRegKey key(m_registry);
    uint32_t disposition = 0;
    // Creates or opens the class subkey in the 64-bit view of the local machine hive.
    if (m_registry.RegCreateKeyExW(kHKeyLocalMachine, path.c_str(), kRegOptionNonVolatile,
                                   kKeyAllAccess | kKeyWow6464Key, key.Put(), &disposition) != kErrorSuccess)
    {
        throw std::runtime_error("the class subkey of a simulated adapter cannot be created");
    }
    // The values are written only into a new key, so a key that already exists keeps its values,
    // including any NetworkAddress set beforehand.
    if (disposition == kRegCreatedNewKey)
    {
        const std::wstring& id = config.instanceId;
        uint32_t media = config.mediaType;
        if (m_registry.RegSetValueExW(
                key.Get(), L"DeviceInstanceID", kRegSz, reinterpret_cast<const uint8_t*>(id.c_str()),
                static_cast<uint32_t>((id.size() + 1) * sizeof(wchar_t))) != kErrorSuccess ||
            m_registry.RegSetValueExW(key.Get(), L"*PhysicalMediaType", kRegDword,
                                      reinterpret_cast<const uint8_t*>(&media),
                                      sizeof(media)) != kErrorSuccess)
        {
            throw std::runtime_error("the class subkey of a simulated adapter cannot be written");
        }
    }
    // The key is closed before StartDriver reads the same subkey through RegGetValueW.
    key.Reset();

    if (IsRunning(adapter))
    {
        Events unheard; // nobody listened before the adapter was there
        StartDriver(adapter, unheard);
    }
    m_adapters.push_back(std::move(adapter));
}

void CSimDevices::SetPresent(std::wstring_view instanceId, bool present)
{
    Events events;
    {
        std::lock_guard lock(m_mutex);
        SimAdapter& adapter = RequireAdapter(instanceId);
        if (adapter.config.present == present)
        {
            return;
        }
        // Captured before the flag flips, because IsRunning depends on it.
        bool wasRunning = IsRunning(adapter);
        adapter.config.present = present;
        // An adapter plugged back in while disabled stays stopped and reports nothing.
        if (present && IsRunning(adapter))
        {
            StartDriver(adapter, events);
        }
        else if (!present && wasRunning)
        {
            // Pulled out: the driver gets no chance to report its link going down.
            events.push_back(
                {false, kDbtDeviceRemoveComplete, false, InterfacePath(adapter.config.instanceId)});
            adapter.currentMac.reset();
        }
    }
    Emit(events);
}

void CSimDevices::SetCable(std::wstring_view instanceId, bool plugged)
{
    Events events;
    {
        std::lock_guard lock(m_mutex);
        SimAdapter& adapter = RequireAdapter(instanceId);
        if (adapter.config.cable == plugged)
        {
            return;
        }
        adapter.config.cable = plugged;
        // A stopped driver reports no media change; its next start reports the cable as it is
        // then.
        if (IsRunning(adapter))
        {
            events.push_back({true, 0, plugged, adapter.config.name});
        }
    }
    Emit(events);
}

void CSimDevices::SetEnabledByHand(std::wstring_view instanceId, bool enabled)
{
    Events events;
    {
        std::lock_guard lock(m_mutex);
        SimAdapter& adapter = RequireAdapter(instanceId);
        // Changes ConfigFlags directly, so ignoredEnables does not apply here.
        bool wasEnabled = (adapter.configFlags & kConfigFlagDisabled) == 0;
        if (wasEnabled == enabled)
        {
            return;
        }
        if (enabled)
        {
            adapter.configFlags &= ~kConfigFlagDisabled;
            if (IsRunning(adapter))
            {
                StartDriver(adapter, events);
            }
        }
        else
        {
            // Disabling an absent adapter only sets the flag, because its driver was not running.
            bool wasRunning = IsRunning(adapter);
            adapter.configFlags |= kConfigFlagDisabled;
            if (wasRunning)
            {
                StopDriver(adapter, events);
            }
        }
    }
    Emit(events);
}

void CSimDevices::SetHardwareIds(std::wstring_view instanceId, std::vector<std::wstring> hardwareIds)
{
    std::lock_guard lock(m_mutex);
    // Affects only later property reads; no events are emitted.
    RequireAdapter(instanceId).config.hardwareIds = std::move(hardwareIds);
}

void CSimDevices::SetIgnoredEnables(std::wstring_view instanceId, uint32_t count)
{
    std::lock_guard lock(m_mutex);
    // Sets how many later enables through the class installer succeed without enabling.
    RequireAdapter(instanceId).config.ignoredEnables = count;
}

// --- Observers ---

std::optional<SimAdapterState> CSimDevices::Adapter(std::wstring_view instanceId) const
{
    std::lock_guard lock(m_mutex);
    const SimAdapter* pAdapter = FindAdapter(instanceId);
    if (pAdapter == nullptr)
    {
        return std::nullopt;
    }
    // Answers a copy taken under the lock, so it stays unchanged while the adapter changes.
    return StateOf(*pAdapter);
}

std::vector<SimAdapterState> CSimDevices::Adapters() const
{
    std::lock_guard lock(m_mutex);
    std::vector<SimAdapterState> states;
    states.reserve(m_adapters.size());
    for (const SimAdapter& adapter : m_adapters)
    {
        states.push_back(StateOf(adapter));
    }
    return states;
}

// Answers an empty string for an unknown set, a null record or a DevInst not in the set; cbSize is
// not checked here.
std::wstring CSimDevices::InstanceIdOf(DevInfoSet set, const SpDevInfoData* data) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_sets.find(reinterpret_cast<uintptr_t>(set));
    if (it == m_sets.end() || data == nullptr)
    {
        return {};
    }
    for (const SimSetElement& element : it->second.elements)
    {
        if (m_adapters[element.adapter].devInst == data->DevInst)
        {
            return m_adapters[element.adapter].config.instanceId;
        }
    }
    return {};
}

// Looks up by position in the set, as SetupDiEnumDeviceInfo numbers the elements.
std::wstring CSimDevices::InstanceIdAt(DevInfoSet set, uint32_t index) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_sets.find(reinterpret_cast<uintptr_t>(set));
    if (it == m_sets.end() || index >= it->second.elements.size())
    {
        return {};
    }
    return m_adapters[it->second.elements[index].adapter].config.instanceId;
}

void CSimDevices::SetChangeObserver(std::function<void()> observer)
{
    std::lock_guard lock(m_mutex);
    // The observer is called at the end of each Emit, without the lock held.
    m_changeObserver = std::move(observer);
}

size_t CSimDevices::OpenSetCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts the sets created and not yet destroyed, so a program that leaks a set shows here.
    return m_sets.size();
}

} // namespace kdx::sim
