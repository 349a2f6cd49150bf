#include "service/engine/ConnectSink.h"

#include "service/Service.h"

using namespace kdx;

CConnectSink::CConnectSink(CService* owner, uint32_t kind) : m_kind(kind), m_owner(owner) {}

HResult CConnectSink::Indicate(int32_t, IWbemClassObject**)
{
    // Runs on a WMI delivery thread: only the owner's counted signals are touched. While the service restarts
    // the dock adapter itself, the media events that restart causes are dropped.
    std::lock_guard<std::mutex> lock(m_ownerLock);
    if (m_owner != nullptr && m_owner->m_bReloading == 0)
    {
        if (m_kind != kMediaDisconnectSink)
        {
            m_owner->RaiseArrival();
        }
        else
        {
            m_owner->RaiseRemoval();
        }
    }
    return kWbemSNoError;
}

void CConnectSink::Detach()
{
    std::lock_guard<std::mutex> lock(m_ownerLock);
    m_owner = nullptr;
}

HResult CConnectSink::SetStatus(int32_t, HResult, const wchar_t*, IWbemClassObject*)
{
    return kWbemSNoError;
}
