#include "platform/win32/Win32Com.h"

#include "platform/win32/Win32Wmi.h"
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

// The classes the programs create are WMI's, handed out as wrappers implementing the portable interfaces of
// platform/Wmi.h. Another class has no portable interface to be handed out as.
HResult CWin32Com::CoCreateInstance(const Guid& clsid, uint32_t clsContext, const Guid& iid, void** object)
{
    if (object == nullptr)
    {
        return kEPointer;
    }
    *object = nullptr;
    if (clsid == kClsidWbemLocator)
    {
        return CreateWbemLocator(clsContext, iid, object);
    }
    if (clsid == kClsidUnsecuredApartment)
    {
        return CreateUnsecuredApartment(clsContext, iid, object);
    }
    return kENoInterface;
}

// The proxy is one of the wrappers handed out: the blanket goes on the real proxy behind it. An object of the
// program's own is no proxy, as the system would find.
HResult CWin32Com::CoSetProxyBlanket(IUnknown* proxy, uint32_t authnService, uint32_t authzService,
                                     uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities)
{
    ::IUnknown* real = proxy != nullptr ? RealObjectOf(proxy) : nullptr;
    if (proxy != nullptr && real == nullptr)
    {
        return kENoInterface;
    }
    return ::CoSetProxyBlanket(real, authnService, authzService, nullptr, authnLevel, impLevel, nullptr,
                               capabilities);
}

} // namespace kdx::win32
