// The one subscription to the dock adapter's media connect or disconnect events.
#include "service/Service.h"

#include "platform/Text.h"
#include "service/engine/Adapter.h"
#include "service/engine/ConnectSink.h"
#include "service/engine/WmiConnection.h"
#include "service/engine/WqlText.h"

#include <string>

using namespace kdx;

void CService::SubscribeMediaEvent(uint32_t kind)
{
    CancelMediaSink();
    if (!m_pDestinationAdapter)
    {
        return;
    }
    m_pMediaConnection = std::make_unique<CWmiConnection>(m_platform);
    if (!m_pMediaConnection->Connect(L"ROOT\\WMI"))
    {
        return; // the next cancel deletes the connection
    }
    m_pSink.Attach(new CConnectSink(this, kind)); // the service's reference

    const wchar_t* name = m_pDestinationAdapter->m_name ? m_pDestinationAdapter->m_name->c_str() : L"";
    // The query has the room its escaped name needs: a name cut short would match no adapter.
    std::wstring query = FormatString(
        kind == kMediaConnectSink ? L"SELECT * FROM MSNdis_StatusMediaConnect WHERE InstanceName = '%ls'"
                                  : L"SELECT * FROM MSNdis_StatusMediaDisconnect WHERE InstanceName = '%ls'",
        EscapeWqlString(name).c_str());
    HResult hr = m_pMediaConnection->ExecNotificationQueryAsync(query.c_str(), m_pSink.Get());
    if (Failed(hr))
    {
        FormatBounded(m_szText, kMessageSize, L"ExecNotificationQueryAsync() failed with result 0x%08X",
                      static_cast<unsigned>(hr));
        LogEvent(m_szText, kLogError);
    }
}

void CService::CancelMediaSink()
{
    if (m_pSink)
    {
        m_pSink->Detach(); // whether or not the cancel below succeeds
    }
    if (m_pMediaConnection)
    {
        CWmiConnection& connection = *m_pMediaConnection;
        if (m_pSink)
        {
            if (connection.m_pServices)
            {
                // The subscription is given up either way: the references to it go below.
                Unchecked(connection.m_pServices->CancelAsyncCall(connection.m_pStubSink.Get()));
            }
            connection.m_pStubSink.Reset();
            connection.m_pStub.Reset();
            connection.m_pApartment.Reset();
            m_pSink.Reset();
        }
        connection.Close();
        m_pMediaConnection.reset();
    }
    m_pSink.Reset();
}
