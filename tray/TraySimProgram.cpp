/*
 * Describes the tray application to the simulation: its executable path, an entry that runs
 * TrayProcessMain, the addresses of its four globals and its parsed resources.
 */
#include "tray/TraySimProgram.h"

#include "tray/MainFrame.h"

std::shared_ptr<const kdx::sim::SimResources> TrayResources()
{
    // Parsed on the first call only; every later call returns the same shared object.
    static const std::shared_ptr<const kdx::sim::SimResources> resources =
        std::make_shared<const kdx::sim::SimResources>(
            kdx::sim::ParseResourceScript(TrayResourceScript(), TrayResourceHeader(),
                                          "tray/resources/KdxApp.rc", "tray/resources/Resource.h"));
    return resources;
}

kdx::sim::SimProgram TraySimProgram()
{
    return kdx::sim::SimProgram{
        kTrayImagePath,
        [](kdx::CPlatform& platform) { return TrayProcessMain(platform); },
        {},
        {&g_hSingleInstanceMutex, &g_singleInstanceError, &g_mainThreadId, &g_pMainFrame},
        TrayResources()};
}
