/*
 * Records the module instance and main thread at Init, and keeps message loops keyed by the
 * calling thread's id, so adding, removing and finding a loop each act on the caller's own thread.
 */
#include "tray/ui/AppModule.h"

bool CAppModule::Init()
{
    m_hInstance = m_platform.Process().GetModuleHandleW(nullptr);
    m_mainThreadId = m_platform.Kernel().GetCurrentThreadId();
    return m_hInstance != nullptr;
}

void CAppModule::Term()
{
    m_loops.clear();
}

bool CAppModule::AddMessageLoop(CMessageLoop* loop)
{
    // A null loop is refused, and so is a second loop on a thread that already has one.
    return loop != nullptr && m_loops.emplace(m_platform.Kernel().GetCurrentThreadId(), loop).second;
}

bool CAppModule::RemoveMessageLoop()
{
    return m_loops.erase(m_platform.Kernel().GetCurrentThreadId()) != 0;
}

CMessageLoop* CAppModule::GetMessageLoop() const
{
    auto it = m_loops.find(m_platform.Kernel().GetCurrentThreadId());
    return it == m_loops.end() ? nullptr : it->second;
}
