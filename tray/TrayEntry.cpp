// The process: the single-instance mutex, the entry and the user-interface thread's run of the main frame.
#include "tray/MainFrame.h"

using namespace kdx;

KernelHandle g_hSingleInstanceMutex = nullptr;
uint32_t g_singleInstanceError = 0;
uint32_t g_mainThreadId = 0;
CMainFrame* g_pMainFrame = nullptr;

int TrayProcessMain(CPlatform& platform)
{
    // Created before the entry, never waited on or owned; the handle closes when the process ends.
    CKernelHandle mutex(platform.Kernel(), platform.Kernel().CreateMutexW(false, kSingleInstanceMutexName));
    g_hSingleInstanceMutex = mutex.Get();
    g_singleInstanceError = platform.Kernel().GetLastError();
    int result = TrayMain(platform);
    g_hSingleInstanceMutex = nullptr;
    return result;
}

int TrayMain(CPlatform& platform)
{
    // Any other outcome, also a mutex that could not be created, lets the start go on.
    if (g_singleInstanceError == kErrorAlreadyExists)
    {
        return 0;
    }
    // The start goes on whatever these two answer: what needs them later answers for itself.
    Unchecked(platform.Com().CoInitialize());
    InitCommonControlsExRecord controls;
    controls.dwICC = kIccBarClasses;
    Unchecked(platform.Shell().InitCommonControlsEx(&controls));

    CAppModule module(platform);
    module.Init();
    g_mainThreadId = module.MainThreadId();
    int result = RunMainFrame(platform, module);
    module.Term();
    platform.Com().CoUninitialize();
    return result;
}

int RunMainFrame(CPlatform& platform, CAppModule& module)
{
    CMessageLoop loop(platform.Desktop());
    module.AddMessageLoop(&loop);
    int result = 0;
    {
        CMainFrame frame(platform, module);
        if (frame.CreateEx(module.GetModuleInstance()) != nullptr)
        {
            result = loop.Run();
        }
        module.RemoveMessageLoop();
    } // the frame goes, and with it the icon
    return result;
}
