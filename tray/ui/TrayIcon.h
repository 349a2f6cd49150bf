// The notification-area icon of a frame T (which has m_hWnd and m_platform): one NOTIFYICONDATAW record
// serves every call for the life of the frame, so what one call stored stays for the next. The operations
// skip the platform call when nothing would change, and callers may ignore their results. Destroying the
// object deletes the icon, whether or not it was ever added.
#pragma once

#include "platform/Platform.h"
#include "platform/Text.h"

#include <cwchar>

template <class T> class CTrayIconImpl
{
  public:
    explicit CTrayIconImpl(kdx::CPlatform& platform) : m_platform(platform)
    {
        m_trayMessage = platform.Desktop().RegisterWindowMessageW(L"WM_TRAYICON");
        m_notifyData = kdx::NotifyIconData{};
        m_notifyData.cbSize = sizeof(kdx::NotifyIconData);
    }
    // The icon may be gone already (never added, or the shell restarted).
    ~CTrayIconImpl() { kdx::Unchecked(m_platform.Shell().Shell_NotifyIconW(kdx::kNimDelete, &m_notifyData)); }
    CTrayIconImpl(const CTrayIconImpl&) = delete;
    CTrayIconImpl& operator=(const CTrayIconImpl&) = delete;

    bool UpdateTip(const wchar_t* text)
    {
        if (text == nullptr)
        {
            return false;
        }
        if (std::wcscmp(text, m_notifyData.szTip) == 0)
        {
            return true;
        }
        m_notifyData.uFlags = kdx::kNifTip;
        kdx::CopyBounded(m_notifyData.szTip, kdx::kNotifyTipSize, text);
        return m_platform.Shell().Shell_NotifyIconW(kdx::kNimModify, &m_notifyData);
    }

    bool UpdateIcon(uint16_t number)
    {
        if (number == m_currentIconId)
        {
            return true;
        }
        m_currentIconId =
            number; // before the load, so that a failed load is not tried again by the same number
        m_notifyData.uFlags = kdx::kNifIcon;
        if (kdx::Failed(m_platform.Shell().LoadIconMetric(m_platform.Process().GetModuleHandleW(nullptr),
                                                          kdx::MakeIntResource(number), kdx::kLimSmall,
                                                          &m_notifyData.hIcon)))
        {
            return false;
        }
        return m_platform.Shell().Shell_NotifyIconW(kdx::kNimModify, &m_notifyData);
    }

    bool ShowBalloon(uint32_t flags, const wchar_t* title, const wchar_t* text)
    {
        if (std::wcscmp(title, m_notifyData.szInfoTitle) == 0 &&
            std::wcscmp(text, m_notifyData.szInfo) == 0 && flags == m_notifyData.dwInfoFlags)
        {
            return true; // the same balloon is never shown twice in a row
        }
        m_notifyData.uFlags = kdx::kNifInfo;
        m_notifyData.dwInfoFlags = flags;
        kdx::CopyBounded(m_notifyData.szInfoTitle, kdx::kNotifyInfoTitleSize, title);
        kdx::CopyBounded(m_notifyData.szInfo, kdx::kNotifyInfoSize, text);
        return m_platform.Shell().Shell_NotifyIconW(kdx::kNimModify, &m_notifyData);
    }

    // Lets the shell show the plain tip again (after a balloon, and when the service is seen running).
    bool ShowStandardTip()
    {
        m_notifyData.uFlags = kdx::kNifShowTip;
        return m_platform.Shell().Shell_NotifyIconW(kdx::kNimModify, &m_notifyData);
    }

    uint32_t m_trayMessage = 0;       // the registered "WM_TRAYICON": the icon's callback message
    kdx::NotifyIconData m_notifyData; // the one record of every call
    uint16_t m_currentIconId = 0;     // the picture last chosen by UpdateIcon; 0 at start

  private:
    kdx::CPlatform& m_platform;
};
