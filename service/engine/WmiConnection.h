// A connection to one WMI namespace, for queries and for a notification query delivered to a sink.
#pragma once

#include "platform/Handles.h"
#include "platform/Wmi.h"

class CWmiConnection
{
  public:
    explicit CWmiConnection(kdx::CPlatform& platform);
    ~CWmiConnection();
    CWmiConnection(const CWmiConnection&) = delete;
    CWmiConnection& operator=(const CWmiConnection&) = delete;

    bool Connect(const wchar_t* nameSpace);
    // The result's enumerator, or null (a failed query is an empty result).
    kdx::CComPtr<kdx::IEnumWbemClassObject> ExecQuery(const wchar_t* query);
    kdx::HResult ExecNotificationQueryAsync(const wchar_t* query, kdx::IWbemObjectSink* sink);
    void Close();

    // Released in the reverse order: stub sink, stub, apartment, services, locator.
    kdx::CComPtr<kdx::IWbemLocator> m_pLocator;
    kdx::CComPtr<kdx::IWbemServices> m_pServices;
    kdx::CComPtr<kdx::IUnsecuredApartment> m_pApartment;
    kdx::CComPtr<kdx::IUnknown> m_pStub;
    kdx::CComPtr<kdx::IWbemObjectSink> m_pStubSink;

  private:
    kdx::CPlatform& m_platform;
};

// Calls visit(object) for every object of a query result, as WMI enumerates them, until visit answers false.
template <class F> void ForEachWmiObject(kdx::IEnumWbemClassObject* enumerator, F&& visit)
{
    for (;;)
    {
        kdx::CComPtr<kdx::IWbemClassObject> object;
        uint32_t returned = 0;
        kdx::HResult hr = enumerator->Next(kdx::kWbemInfinite, object.Put(), &returned);
        if (returned == 0)
        {
            return;
        }
        if (kdx::Failed(hr) || !object)
        {
            continue;
        }
        if (!visit(object.Get()))
        {
            return;
        }
    }
}
