// IShell with the real calls: Shell_NotifyIconW, and comctl32's initialisation and icon loader.
#pragma once

#include "platform/Shell.h"

namespace kdx::win32
{

class CWin32Shell final : public IShell
{
  public:
    bool Shell_NotifyIconW(uint32_t message, NotifyIconData* data) override;
    bool InitCommonControlsEx(const InitCommonControlsExRecord* record) override;
    HResult LoadIconMetric(HInstance instance, const wchar_t* name, int32_t metric, HIcon* icon) override;
};

} // namespace kdx::win32
