// WMI's real objects behind the portable interfaces of platform/Wmi.h. Each wrapper owns one reference to its
// real object, released with the wrapper's last Release, and passes every call through: strings become BSTRs,
// VARIANTs become kdx::Variant, and the portable objects a call takes are unwrapped to the real ones.
#pragma once

#include "platform/Wmi.h"
#include "platform/win32/Windows.h"

#include <wbemcli.h>

namespace kdx::win32
{

// CoCreateInstance of the real locator or unsecured apartment, handed out as the portable interface iid.
HResult CreateWbemLocator(uint32_t clsContext, const Guid& iid, void** object);
HResult CreateUnsecuredApartment(uint32_t clsContext, const Guid& iid, void** object);

// The real object behind a wrapper this platform handed out; null for an object of the program's own.
::IUnknown* RealObjectOf(kdx::IUnknown* object);

// A portable class object over a real one, with a reference of its own; null when memory is short.
kdx::IWbemClassObject* WrapClassObject(::IWbemClassObject* object);

} // namespace kdx::win32
