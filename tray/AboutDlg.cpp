/*
 * Handles the About box's messages: it centres the box when it opens and ends it on an OK or
 * Cancel command.
 */
#include "tray/AboutDlg.h"

using namespace kdx;

bool CAboutDlg::ProcessWindowMessage(Hwnd, uint32_t message, uintptr_t wParam, intptr_t, intptr_t& result)
{
    result = 0;
    if (message == kWmInitDialog)
    {
        CenterWindow();
        result = 1; // the platform sets the focus
        return true;
    }
    if (message == kWmCommand && (LoWord(wParam) == kIdOk || LoWord(wParam) == kIdCancel))
    {
        // The command's id, kIdOk or kIdCancel, becomes the dialog's result.
        EndDialog(LoWord(wParam));
        return true;
    }
    return false;
}
