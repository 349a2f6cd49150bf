#include "platform/win32/Win32Com.h"

#include "platform/win32/Windows.h"

#include <objbase.h>

namespace kdx::win32
{

HResult CWin32Com::CoInitialize()
{
    return ::CoInitialize(nullptr);
}

HResult CWin32Com::CoInitializeEx(uint32_t coInit)
{
    return ::CoInitializeEx(nullptr, coInit);
}

void CWin32Com::CoUninitialize()
{
    ::CoUninitialize();
}

HResult CWin32Com::CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel,
                                        uint32_t capabilities)
{
    return ::CoInitializeSecurity(nullptr, authnServices, nullptr, nullptr, authnLevel, impLevel, nullptr,
                                  capabilities, nullptr);
}

// The objects the programs create are WMI's, reached through the portable interfaces of platform/Wmi.h. Their
// Windows wrappers (the real IWbem* objects behind those interfaces, BSTR and VARIANT conversion) are not
// written yet: until they are, creation and proxy security answer E_NOTIMPL, which the programs handle as a
// failed WMI connection.
HResult CWin32Com::CoCreateInstance(const Guid& /*clsid*/, uint32_t /*clsContext*/, const Guid& /*iid*/,
                                    void** object)
{
    if (object != nullptr)
    {
        *object = nullptr;
    }
    return kENotImpl;
}

HResult CWin32Com::CoSetProxyBlanket(IUnknown* /*proxy*/, uint32_t /*authnService*/,
                                     uint32_t /*authzService*/, uint32_t /*authnLevel*/,
                                     uint32_t /*impLevel*/, uint32_t /*capabilities*/)
{
    return kENotImpl;
}

} // namespace kdx::win32
