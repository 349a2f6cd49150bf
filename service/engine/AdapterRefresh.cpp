// Reading an adapter's description from WMI.
#include "service/engine/Adapter.h"

#include "platform/Text.h"
#include "service/engine/WmiConnection.h"
#include "service/engine/WqlText.h"

#include <string>

using namespace kdx;

namespace
{

// Both checks below apply this limit, but the query wraps the escaped ID in fixed text and is
// always longer than it, so the query check is the one that binds.
constexpr size_t kQuerySize = 260; // the escaped ID and the query text hold at most 259 characters

// Copies every character except ':', so "00:1A:2B:3C:4D:5E" becomes "001A2B3C4D5E"; input without
// colons comes back unchanged and empty input gives an empty string.
std::wstring WithoutColons(const std::wstring& mac)
{
    std::wstring result;
    for (wchar_t c : mac)
    {
        if (c != L':')
        {
            result += c;
        }
    }
    return result;
}

} // namespace

// The three optional fields are cleared first, so a failed connection, query or match leaves them
// empty and the result null. m_index and m_connectionStatus are not cleared and keep earlier
// values when no object supplies them.
const wchar_t* CAdapter::Refresh()
{
    m_networkAddress.reset();
    m_name.reset();
    m_macAddress.reset();

    CWmiConnection wmi(m_platform);
    if (wmi.Connect(L"ROOT\\CIMV2"))
    {
        // A query that does not fit its buffer is not sent: cut, it would ask for another adapter.
        std::wstring escaped = EscapeWqlString(m_instanceId);
        std::wstring query = L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = '" + escaped + L"'";
        if (escaped.size() < kQuerySize && query.size() < kQuerySize)
        {
            CComPtr<IEnumWbemClassObject> result = wmi.ExecQuery(query.c_str());
            if (result)
            {
                // Returning true from the callback goes on to the next object; returning false
                // ends the walk.
                ForEachWmiObject(result.Get(),
                                 [this](IWbemClassObject* object)
                                 {
                                     Variant value;
                                     // Only an explicit false passes an object over; an unreadable flag does
                                     // not.
                                     if (Succeeded(object->Get(L"PhysicalAdapter", &value)) &&
                                         value.vt == kVtBool && !value.boolVal)
                                     {
                                         return true;
                                     }
                                     value.Clear();
                                     // Name, index and status are written before the MAC address
                                     // is tried, so an object whose MAC read fails still leaves
                                     // its values behind until a later object overwrites them.
                                     if (Succeeded(object->Get(L"Name", &value)) && value.vt == kVtBstr)
                                     {
                                         m_name = value.bstrVal;
                                     }
                                     value.Clear();
                                     if (Succeeded(object->Get(L"Index", &value)) && value.IsInteger())
                                     {
                                         // Only the low 16 bits are kept: a reading of 70000
                                         // (0x11170) is stored as 4464 (0x1170).
                                         m_index = static_cast<uint32_t>(value.intVal) & 0xFFFF;
                                     }
                                     value.Clear();
                                     if (Succeeded(object->Get(L"NetConnectionStatus", &value)) &&
                                         value.IsInteger())
                                     {
                                         m_connectionStatus = static_cast<uint32_t>(value.intVal) & 0xFFFF;
                                     }
                                     value.Clear();
                                     if (Failed(object->Get(L"MACAddress", &value)))
                                     {
                                         return true;
                                     }
                                     // A successful read of a value that is not a string still
                                     // stops the walk, leaving both addresses empty.
                                     if (value.vt == kVtBstr)
                                     {
                                         m_macAddress = value.bstrVal;
                                         m_networkAddress = WithoutColons(value.bstrVal);
                                     }
                                     return false; // the first object with a readable MAC address decides
                                 });
            }
        }
    }
    // Close runs whether or not Connect succeeded.
    wmi.Close();
    return m_macAddress ? m_macAddress->c_str() : nullptr;
}
