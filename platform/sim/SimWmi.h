// The simulated WMI service: COM-shaped objects for the interfaces of platform/Wmi.h, reference counted as
// COM objects are (each ends on its last Release; LiveObjects counts them, so a test finds a leak).
//
// Namespaces (compared without regard to case; "/" may stand for "\", and "\\.\" may come first):
//  - ROOT\CIMV2: Win32_NetworkAdapter, one object per present adapter of CSimDevices: Name, Index (VT_I4, the
//    class subkey's number), NetConnectionStatus (VT_I4), MACAddress (the current MAC, or VT_NULL when the
//    driver does not run), PNPDeviceID, PhysicalAdapter (VT_BOOL true).
//  - ROOT\WMI: the event classes MSNdis_StatusMediaConnect and MSNdis_StatusMediaDisconnect (InstanceName,
//  the
//    adapter's WMI name; Active, true), for notification queries.
//  - ROOT\Intel\Thunderbolt, only while the Thunderbolt software is installed: Device (Vendor, Model), from
//  the
//    machine's list.
// Every object also has __CLASS. ExecQuery parses WQL (platform/sim/Wql.h): not understood or naming a
// property the class lacks, kWbemEInvalidQuery; an unknown class, kWbemEInvalidClass; a language other than
// "WQL", kWbemEInvalidQueryType. A WHERE compares the property's text with the literal's, without regard to
// case. Objects are copies of the state at query time. Querying an event class gives an empty result; a
// notification query of a class that is no event class answers kWbemENotEventClass.
//
// Notification queries: the sink is kept (one reference) until CancelAsyncCall on the same services object.
// OnMediaEvent calls Indicate(1, [event object]) of every matching sink through the post function, on a WMI
// delivery thread, never on the thread that caused the event; a delivery whose subscription was cancelled
// before it ran is dropped. CancelAsyncCall removes every subscription of that sink and posts its
// SetStatus(WBEM_STATUS_COMPLETE, kWbemECallCancelled); the sink's reference goes with that posted call.
//
// After the CSimWmi is gone, the objects still alive answer kRpcEDisconnected.
#pragma once

#include "platform/Wmi.h"
#include "platform/sim/SimDevices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdx::sim
{

// The interfaces' own IIDs, which their objects answer to QueryInterface.
inline constexpr Guid kIidIWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr Guid kIidIEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr Guid kIidIWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// IClientSecurity: what CoSetProxyBlanket asks a proxy for.
inline constexpr Guid kIidIClientSecurity = {
    0x0000013D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr HResult kWbemENotEventClass = static_cast<HResult>(0x80041053);
inline constexpr HResult kRpcEDisconnected = static_cast<HResult>(0x80010108);
inline constexpr int32_t kWbemStatusComplete = 0;

struct SimThunderboltDevice
{
    std::wstring vendor;
    std::wstring model;
};

// Runs work on a WMI delivery thread in the given simulated process: the process that subscribed, since WMI
// calls a sink back in the process that holds it.
using SimPost = std::function<void(uint32_t process, std::function<void()>)>;

class CSimWmiState;

class CSimWmi
{
  public:
    // devices must outlive the CSimWmi. Without a post function, deliveries run on the calling thread.
    // currentProcess answers the calling thread's simulated process (0 without it).
    CSimWmi(CSimDevices& devices, SimPost post, std::function<uint32_t()> currentProcess = {});
    ~CSimWmi();
    CSimWmi(const CSimWmi&) = delete;
    CSimWmi& operator=(const CSimWmi&) = delete;

    // The machine's Thunderbolt software: without it the namespace does not exist.
    void SetThunderboltSoftware(bool installed);
    void SetThunderboltDevices(std::vector<SimThunderboltDevice> devices);

    // For CoCreateInstance: a new object asked for by interface (kENoInterface when it has none such).
    HResult CreateLocator(const Guid& iid, void** object);
    HResult CreateUnsecuredApartment(const Guid& iid, void** object);

    // The NDIS media event of an adapter, by its WMI name (wire CSimDevices' onMediaEvent here).
    void OnMediaEvent(const std::wstring& adapterName, bool connected);

    // --- Observers ---
    size_t LiveObjects() const;
    size_t Subscriptions() const;

  private:
    std::shared_ptr<CSimWmiState> m_pState; // shared with every object handed out
};

} // namespace kdx::sim
