// The application module: the program's module instance, its user-interface thread and the message loop of
// each thread that runs one.
#pragma once

#include "platform/Platform.h"
#include "tray/ui/MessageLoop.h"

#include <map>

class CAppModule
{
  public:
    explicit CAppModule(kdx::CPlatform& platform) : m_platform(platform) {}
    CAppModule(const CAppModule&) = delete;
    CAppModule& operator=(const CAppModule&) = delete;

    // Records the module instance and the calling thread as the main thread.
    bool Init();
    void Term();

    // The calling thread's loop.
    bool AddMessageLoop(CMessageLoop* loop);
    bool RemoveMessageLoop();
    CMessageLoop* GetMessageLoop() const;

    kdx::HInstance GetModuleInstance() const { return m_hInstance; }
    uint32_t MainThreadId() const { return m_mainThreadId; }

  private:
    kdx::CPlatform& m_platform;
    kdx::HInstance m_hInstance = nullptr;
    uint32_t m_mainThreadId = 0;
    std::map<uint32_t, CMessageLoop*> m_loops; // by thread
};
