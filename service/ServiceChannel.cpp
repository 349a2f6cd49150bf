// The service's side of the control channel as far as the cloning engine needs it: the cloned flag changes in
// one place, and every change is offered to a registered tray application. The server and the calls to the
// tray application are built with the control channel; until then no tray application can register, so no
// notification is sent and no server runs.
#include "service/Service.h"

uint32_t CService::SetCloned(uint32_t cloned)
{
    uint32_t previous = m_bCloned.exchange(cloned);
    if (previous != cloned)
    {
        NotifyStateChanged();
    }
    return cloned;
}

bool CService::NotifyStateChanged()
{
    if (m_bTrayRegistered == 0)
    {
        return false;
    }
    return false; // no tray application can be reached before the control channel exists
}

bool CService::StartRpcServer()
{
    return false;
}

bool CService::StopRpcServer()
{
    return false;
}
