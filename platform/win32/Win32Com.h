// ICom with the real calls.
#pragma once

#include "platform/Com.h"

namespace kdx::win32
{

// Forwards to the real COM calls; CoCreateInstance hands out only WMI's locator and unsecured
// apartment as portable wrappers, answering kENoInterface otherwise, and CoSetProxyBlanket unwraps
// a wrapper to its real proxy.
class CWin32Com final : public ICom
{
  public:
    HResult CoInitialize() override;
    HResult CoInitializeEx(uint32_t coInit) override;
    void CoUninitialize() override;
    HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel,
                                 uint32_t capabilities) override;
    HResult CoCreateInstance(const Guid& clsid, uint32_t clsContext, const Guid& iid, void** object) override;
    HResult CoSetProxyBlanket(IUnknown* proxy, uint32_t authnService, uint32_t authzService,
                              uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) override;
};

} // namespace kdx::win32
