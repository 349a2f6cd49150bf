// The shell's notification area (shell32's Shell_NotifyIconW) and the common-controls library (comctl32):
// its initialisation and its icon loader at the size of a system metric (ordinal 380).
#pragma once

#include "platform/Desktop.h"

namespace kdx
{

// Shell_NotifyIconW messages.
inline constexpr uint32_t kNimAdd = 0;
inline constexpr uint32_t kNimModify = 1;
inline constexpr uint32_t kNimDelete = 2;
inline constexpr uint32_t kNimSetFocus = 3;
inline constexpr uint32_t kNimSetVersion = 4;

// Which members of the record travel.
inline constexpr uint32_t kNifMessage = 0x01;
inline constexpr uint32_t kNifIcon = 0x02;
inline constexpr uint32_t kNifTip = 0x04;
inline constexpr uint32_t kNifState = 0x08;
inline constexpr uint32_t kNifInfo = 0x10;
inline constexpr uint32_t kNifGuid = 0x20;
inline constexpr uint32_t kNifRealtime = 0x40;
inline constexpr uint32_t kNifShowTip = 0x80;

// Balloon icons and flags.
inline constexpr uint32_t kNiifNone = 0x00;
inline constexpr uint32_t kNiifInfo = 0x01;
inline constexpr uint32_t kNiifWarning = 0x02;
inline constexpr uint32_t kNiifError = 0x03;
inline constexpr uint32_t kNiifUser = 0x04;
inline constexpr uint32_t kNiifIconMask = 0x0F;
inline constexpr uint32_t kNiifNoSound = 0x10;
inline constexpr uint32_t kNiifRespectQuietTime = 0x80;

// The notification versions the icon can speak.
inline constexpr uint32_t kNotifyIconVersion = 3;
inline constexpr uint32_t kNotifyIconVersion4 = 4;

// Events the shell sends with the icon's callback message (besides mouse messages and WM_CONTEXTMENU).
inline constexpr uint32_t kNinSelect = kWmUser + 0;
inline constexpr uint32_t kNinKeySelect = kWmUser + 1;
inline constexpr uint32_t kNinBalloonShow = kWmUser + 2;
inline constexpr uint32_t kNinBalloonHide = kWmUser + 3;
inline constexpr uint32_t kNinBalloonTimeout = kWmUser + 4;
inline constexpr uint32_t kNinBalloonUserClick = kWmUser + 5;
inline constexpr uint32_t kNinPopupOpen = kWmUser + 6;
inline constexpr uint32_t kNinPopupClose = kWmUser + 7;

// The sizes of the record's text fields, in characters with the terminator.
inline constexpr size_t kNotifyTipSize = 128;
inline constexpr size_t kNotifyInfoSize = 256;
inline constexpr size_t kNotifyInfoTitleSize = 64;

// NOTIFYICONDATAW in its full form, which ends with the balloon icon's handle (956 bytes in a 32-bit
// program). uVersion shares its place with the balloon time-out.
struct NotifyIconData
{
    uint32_t cbSize = 0;
    Hwnd hWnd = nullptr;
    uint32_t uID = 0;
    uint32_t uFlags = 0;
    uint32_t uCallbackMessage = 0;
    HIcon hIcon = nullptr;
    wchar_t szTip[kNotifyTipSize] = {};
    uint32_t dwState = 0;
    uint32_t dwStateMask = 0;
    wchar_t szInfo[kNotifyInfoSize] = {};
    uint32_t uVersion = 0;
    wchar_t szInfoTitle[kNotifyInfoTitleSize] = {};
    uint32_t dwInfoFlags = 0;
    Guid guidItem = {};
    HIcon hBalloonIcon = nullptr;
};

// InitCommonControlsEx.
inline constexpr uint32_t kIccBarClasses = 0x0004;
struct InitCommonControlsExRecord
{
    uint32_t dwSize = sizeof(InitCommonControlsExRecord);
    uint32_t dwICC = 0;
};

// LoadIconMetric sizes.
inline constexpr int32_t kLimSmall = 0;
inline constexpr int32_t kLimLarge = 1;

class IShell
{
  public:
    virtual ~IShell() = default;

    // Answers false with the last error set when the shell refused or did not answer.
    KDX_NODISCARD virtual bool Shell_NotifyIconW(uint32_t message, NotifyIconData* data) = 0;

    KDX_NODISCARD virtual bool InitCommonControlsEx(const InitCommonControlsExRecord* record) = 0;
    // comctl32's ordinal 380: an icon resource at the size of a system metric (kLimSmall: SM_CXSMICON).
    KDX_NODISCARD virtual HResult LoadIconMetric(HInstance instance, const wchar_t* name, int32_t metric,
                                                 HIcon* icon) = 0;
};

} // namespace kdx
