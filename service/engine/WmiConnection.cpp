/*
 * Connects to one WMI namespace through the platform's COM layer, then runs WQL queries and a
 * notification subscription over the same services proxy. Connect must succeed first: ExecQuery
 * answers null and ExecNotificationQueryAsync answers kEPointer while no services pointer is held.
 * Close releases everything, and the destructor calls it.
 */
#include "service/engine/WmiConnection.h"

using namespace kdx;

CWmiConnection::CWmiConnection(CPlatform& platform) : m_platform(platform) {}

CWmiConnection::~CWmiConnection()
{
    Close();
}

bool CWmiConnection::Connect(const wchar_t* nameSpace)
{
    ICom& com = m_platform.Com();
    if (Failed(com.CoCreateInstance(kClsidWbemLocator, kClsCtxInprocServer, kIidIWbemLocator,
                                    m_pLocator.PutVoid())))
    {
        return false;
    }
    if (Failed(m_pLocator->ConnectServer(nameSpace, m_pServices.Put())))
    {
        // A failed Connect keeps no locator, so no half-made connection is left behind.
        m_pLocator.Reset();
        return false;
    }
    // The blanket lets calls through this proxy impersonate the caller; if it cannot be set, both
    // pointers are dropped.
    if (Failed(com.CoSetProxyBlanket(m_pServices.Get(), kRpcCAuthnWinNT, kRpcCAuthzNone, kRpcCAuthnLevelCall,
                                     kRpcCImpLevelImpersonate, kEoacNone)))
    {
        m_pServices.Reset();
        m_pLocator.Reset();
        return false;
    }
    return true;
}

CComPtr<IEnumWbemClassObject> CWmiConnection::ExecQuery(const wchar_t* query)
{
    CComPtr<IEnumWbemClassObject> result;
    if (!m_pServices || Failed(m_pServices->ExecQuery(
                            L"WQL", query, kWbemFlagForwardOnly | kWbemFlagReturnImmediately, result.Put())))
    {
        // A failed call may still have filled result, so it is cleared and every failure reads as
        // null.
        result.Reset();
    }
    return result;
}

HResult CWmiConnection::ExecNotificationQueryAsync(const wchar_t* query, IWbemObjectSink* sink)
{
    HResult hr = m_platform.Com().CoCreateInstance(kClsidUnsecuredApartment, kClsCtxLocalServer,
                                                   kIidIUnsecuredApartment, m_pApartment.PutVoid());
    if (Failed(hr))
    {
        return hr;
    }
    // The WMI service calls back through the stub without authenticating to this process. What the two calls
    // hand out tells whether they worked: without a stub sink the subscription below answers the failure.
    Unchecked(m_pApartment->CreateObjectStub(sink, m_pStub.Put()));
    if (m_pStub)
    {
        Unchecked(m_pStub->QueryInterface(kIidIWbemObjectSink, m_pStubSink.PutVoid()));
    }
    // The apartment and stub made above stay held until Close, even when this check fails.
    if (!m_pServices)
    {
        return kEPointer;
    }
    return m_pServices->ExecNotificationQueryAsync(L"WQL", query, kWbemFlagSendStatus, m_pStubSink.Get());
}

void CWmiConnection::Close()
{
    m_pStubSink.Reset();
    m_pStub.Reset();
    m_pApartment.Reset();
    m_pServices.Reset();
    m_pLocator.Reset();
}
