// A top-level frame window whose messages go to the message map of T (a CMessageMap). T names its window
// class and common resource:
//   static constexpr const wchar_t* kClassName;   // registered with class style T::kClassStyle
//   static constexpr uint32_t kCommonResourceId;   // the class icons, the title string, the default menu
//                                                  // and accelerator table (menu and table when present)
//   static constexpr uint32_t kWndStyle, kWndExStyle;
// Messages the map leaves unhandled get the frame's default: on WM_DESTROY a frame that is neither a child
// nor a pop-up posts the quit message with code 1; then the platform's default procedure.
#pragma once

#include "platform/Handles.h"
#include "platform/Platform.h"
#include "tray/ui/MessageMap.h"

template <class T> class CFrameWindowImpl : public CMessageMap
{
  public:
    explicit CFrameWindowImpl(kdx::CPlatform& platform) : m_platform(platform) {}
    CFrameWindowImpl(const CFrameWindowImpl&) = delete;
    CFrameWindowImpl& operator=(const CFrameWindowImpl&) = delete;

    // Registers the class and creates the window at the system's default place and size, never shown; the
    // map gets WM_CREATE during the call. Answers the window, or null.
    kdx::Hwnd CreateEx(kdx::HInstance instance)
    {
        using namespace kdx;
        IDesktop& desktop = m_platform.Desktop();
        const wchar_t* resource = MakeIntResource(T::kCommonResourceId);
        WndClassEx windowClass;
        windowClass.style = T::kClassStyle;
        windowClass.lpfnWndProc = &CFrameWindowImpl::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon =
            desktop.LoadImageW(instance, resource, kImageIcon, desktop.GetSystemMetrics(kSmCxIcon),
                               desktop.GetSystemMetrics(kSmCyIcon), kLrDefaultColor);
        windowClass.hIconSm =
            desktop.LoadImageW(instance, resource, kImageIcon, desktop.GetSystemMetrics(kSmCxSmIcon),
                               desktop.GetSystemMetrics(kSmCySmIcon), kLrDefaultColor);
        windowClass.hCursor = desktop.LoadCursorW(nullptr, MakeIntResource(kIdcArrow));
        windowClass.hbrBackground = reinterpret_cast<HBrush>(uintptr_t{kColorWindow + 1});
        windowClass.lpszClassName = T::kClassName;
        // Registered once per process: a second frame finds the class there (its registration answers 0).
        kdx::Unchecked(desktop.RegisterClassExW(&windowClass));

        wchar_t title[256] = {};
        kdx::Unchecked(
            desktop.LoadStringW(instance, T::kCommonResourceId, title, 256)); // none: an empty title
        CMenuHandle menu(desktop, desktop.LoadMenuW(instance, resource));
        Hwnd hwnd = desktop.CreateWindowExW(T::kWndExStyle, T::kClassName, title, T::kWndStyle, kCwUseDefault,
                                            kCwUseDefault, kCwUseDefault, kCwUseDefault, nullptr, menu.Get(),
                                            instance, static_cast<T*>(this));
        if (hwnd != nullptr)
        {
            (void)menu.Release(); // the window's menu goes with the window
            m_hAccel = desktop.LoadAcceleratorsW(instance, resource);
        }
        return hwnd;
    }

    // The frame's accelerators, for its message filter: true when the message was one of their keys.
    bool TranslateFrameAccelerator(kdx::Msg* msg)
    {
        return m_hAccel != nullptr && m_platform.Desktop().TranslateAcceleratorW(m_hWnd, m_hAccel, msg) != 0;
    }

    kdx::Hwnd m_hWnd = nullptr;
    kdx::HAccel m_hAccel = nullptr;

  protected:
    kdx::CPlatform& m_platform;

  private:
    static intptr_t WindowProc(kdx::IDesktop& desktop, kdx::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                               intptr_t lParam)
    {
        using namespace kdx;
        T* self = nullptr;
        if (message == kWmNcCreate)
        {
            self = static_cast<T*>(reinterpret_cast<const CreateStruct*>(lParam)->lpCreateParams);
            self->m_hWnd = hwnd;
            desktop.SetWindowLongPtrW(hwnd, kGwlpUserData, reinterpret_cast<intptr_t>(self));
        }
        else
        {
            self = reinterpret_cast<T*>(desktop.GetWindowLongPtrW(hwnd, kGwlpUserData));
        }
        if (self == nullptr)
        {
            return desktop.DefWindowProcW(hwnd, message, wParam, lParam);
        }
        intptr_t result = 0;
        if (!self->ProcessWindowMessage(hwnd, message, wParam, lParam, result))
        {
            if (message == kWmDestroy && (desktop.GetWindowLongPtrW(hwnd, kGwlStyle) &
                                          static_cast<intptr_t>(kWsChild | kWsPopup)) == 0)
            {
                desktop.PostQuitMessage(1);
            }
            result = desktop.DefWindowProcW(hwnd, message, wParam, lParam);
        }
        if (message == kWmNcDestroy)
        {
            desktop.SetWindowLongPtrW(hwnd, kGwlpUserData, 0);
            self->m_hWnd = nullptr;
        }
        return result;
    }
};
