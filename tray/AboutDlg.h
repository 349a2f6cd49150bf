// The About box: dialog resource 100, no buttons; Escape and the close button end it.
#pragma once

#include "tray/resources/Resource.h"
#include "tray/ui/Dialog.h"

class CAboutDlg : public CDialogImpl<CAboutDlg>
{
  public:
    static constexpr uint32_t IDD = IDD_TRAY_ABOUT;

    explicit CAboutDlg(kdx::CPlatform& platform) : CDialogImpl<CAboutDlg>(platform) {}

    bool ProcessWindowMessage(kdx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override;
};
