// COM and the WMI objects it hands out, behind the fault layer. Every call asks by its Windows name and
// answers an injected code as its HRESULT: CoInitialize, CoInitializeEx, CoInitializeSecurity,
// CoCreateInstance (detail: the class name, "WbemLocator", "UnsecuredApartment" or the CLSID in braces),
// CoSetProxyBlanket; on the WMI objects ConnectServer (the namespace), ExecQuery and
// ExecNotificationQueryAsync (the query), CancelAsyncCall, Next, Get (the property name), CreateObjectStub.
// A faulted CoCreateInstance or Next leaves a null object (and Next a count of 0).
//
// The objects CoCreateInstance hands out are wrapped, and so is every object they hand out in turn (the
// services, the enumerators, the class objects, and those WMI delivers to a sink through an unsecured
// apartment's stub). A wrapper answers QueryInterface for its own interface with itself and passes other
// interfaces (a proxy's security settings) on to the object it wraps.
#pragma once

#include "platform/sim/SimCom.h"
#include "platform/sim/faults/FaultLayer.h"

#include <string>

namespace kdx::sim
{

// The class name a CoCreateInstance rule's detail matches.
std::wstring ComClassName(const Guid& clsid);

// Wraps the object of class clsid that *object holds as the interface iid; a class the layer does not know is
// left as it is. Answers the QueryInterface of the wrapper, which takes the place of *object.
HResult WrapWmiObject(const Guid& clsid, const Guid& iid, void** object, CSimFaults& faults);

class CFaultyCom final : public ICom, private CFaultLayer<CSimCom>
{
  public:
    using CFaultLayer::CFaultLayer;

    HResult CoInitialize() override { return Code(L"CoInitialize", {}, &ICom::CoInitialize); }
    HResult CoInitializeEx(uint32_t coInit) override
    {
        return Code(L"CoInitializeEx", {}, &ICom::CoInitializeEx, coInit);
    }
    void CoUninitialize() override { m_model.CoUninitialize(); }
    HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel,
                                 uint32_t capabilities) override
    {
        return Code(L"CoInitializeSecurity", {}, &ICom::CoInitializeSecurity, authnServices, authnLevel,
                    impLevel, capabilities);
    }
    HResult CoCreateInstance(const Guid& clsid, uint32_t clsContext, const Guid& iid, void** object) override
    {
        ClearOut(object);
        HResult hr = Code(L"CoCreateInstance", ComClassName(clsid), &ICom::CoCreateInstance, clsid,
                          clsContext, iid, object);
        return Failed(hr) ? hr : WrapWmiObject(clsid, iid, object, m_faults);
    }
    HResult CoSetProxyBlanket(IUnknown* proxy, uint32_t authnService, uint32_t authzService,
                              uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) override
    {
        return Code(L"CoSetProxyBlanket", {}, &ICom::CoSetProxyBlanket, proxy, authnService, authzService,
                    authnLevel, impLevel, capabilities);
    }
};

} // namespace kdx::sim
