// A modal dialog box from dialog resource T::IDD whose messages go to the message map of T (a CMessageMap).
// WM_INITDIALOG answers what its handler answers (true: the platform sets the focus); any other message
// answers whether a handler took it.
#pragma once

#include "platform/Platform.h"
#include "tray/ui/MessageMap.h"

#include <algorithm>

template <class T> class CDialogImpl : public CMessageMap
{
  public:
    explicit CDialogImpl(kdx::CPlatform& platform) : m_platform(platform) {}
    CDialogImpl(const CDialogImpl&) = delete;
    CDialogImpl& operator=(const CDialogImpl&) = delete;

    // Runs the box owned by owner until it ends; answers the EndDialog code, or -1.
    intptr_t DoModal(kdx::Hwnd owner)
    {
        return m_platform.Desktop().DialogBoxParamW(
            m_platform.Process().GetModuleHandleW(nullptr), kdx::MakeIntResource(T::IDD), owner,
            &CDialogImpl::DialogProc, reinterpret_cast<intptr_t>(static_cast<T*>(this)));
    }

    bool EndDialog(intptr_t result) { return m_platform.Desktop().EndDialog(m_hWnd, result); }

    // Centres the box over its owner when the owner is visible and not minimised, otherwise over the work
    // area of the monitor nearest to the box; either way it stays inside the work area of the monitor of what
    // it is centred on.
    bool CenterWindow()
    {
        using namespace kdx;
        IDesktop& desktop = m_platform.Desktop();
        Rect box;
        if (!desktop.GetWindowRect(m_hWnd, &box))
        {
            return false;
        }
        Hwnd owner = desktop.GetWindow(m_hWnd, kGwOwner);
        bool overOwner = owner != nullptr && desktop.IsWindowVisible(owner) && !desktop.IsIconic(owner);
        MonitorInfo monitor;
        if (!desktop.GetMonitorInfoW(
                desktop.MonitorFromWindow(overOwner ? owner : m_hWnd, kMonitorDefaultToNearest), &monitor))
        {
            return false;
        }
        const Rect& area = monitor.rcWork;
        Rect centre = area;
        if (overOwner && !desktop.GetWindowRect(owner, &centre))
        {
            centre = area;
        }
        int32_t width = box.right - box.left;
        int32_t height = box.bottom - box.top;
        int32_t x = (centre.left + centre.right) / 2 - width / 2;
        int32_t y = (centre.top + centre.bottom) / 2 - height / 2;
        x = std::max(area.left, std::min(x, area.right - width));
        y = std::max(area.top, std::min(y, area.bottom - height));
        return desktop.SetWindowPos(m_hWnd, nullptr, x, y, -1, -1,
                                    kSwpNoSize | kSwpNoZOrder | kSwpNoActivate);
    }

    kdx::Hwnd m_hWnd = nullptr;

  protected:
    kdx::CPlatform& m_platform;

  private:
    static intptr_t DialogProc(kdx::IDesktop& desktop, kdx::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                               intptr_t lParam)
    {
        using namespace kdx;
        T* self = nullptr;
        if (message == kWmInitDialog)
        {
            self = reinterpret_cast<T*>(lParam);
            self->m_hWnd = hwnd;
            desktop.SetWindowLongPtrW(hwnd, kGwlpUserData, lParam);
        }
        else
        {
            self = reinterpret_cast<T*>(desktop.GetWindowLongPtrW(hwnd, kGwlpUserData));
        }
        if (self == nullptr)
        {
            return 0;
        }
        intptr_t result = 0;
        bool handled = self->ProcessWindowMessage(hwnd, message, wParam, lParam, result);
        if (message == kWmNcDestroy)
        {
            desktop.SetWindowLongPtrW(hwnd, kGwlpUserData, 0);
            self->m_hWnd = nullptr;
        }
        if (message == kWmInitDialog)
        {
            return handled ? result : 0;
        }
        return handled ? 1 : 0;
    }
};
