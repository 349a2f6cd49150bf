/*
 * Wraps the WMI objects that the simulated COM hands out, so that calls on them pass the fault
 * injector first. CFaultyObject pairs a held reference to the model object with a CFaultLayer over
 * it. Each concrete wrapper routes its failing calls through Code, and calls that hand out further
 * objects pass them through Wrapped, so a locator's services, their enumerators and the
 * enumerators' class objects come out wrapped in turn. WrapWmiObject, called after a successful
 * CoCreateInstance, picks the wrapper by CLSID. A sink given to an unsecured apartment is wrapped
 * as well, so objects delivered to it are wrapped before the program's sink sees them.
 */
#include "platform/sim/faults/FaultyCom.h"

#include "platform/ComObject.h"
#include "platform/Handles.h"
#include "platform/Wmi.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

namespace kdx::sim
{

namespace
{

// A wrapper around one model object of interface TInterface: it is the interface kIid itself, and passes
// every other interface on to the model object.
template <class TInterface, const Guid& kIid>
class CFaultyObject : public CComObject<TInterface>, protected CFaultLayer<TInterface>
{
  public:
    // The base layer is built from *pInner before m_pInner takes the pointer over, since bases are
    // initialized before members. m_pInner then keeps the model object alive for as long as the
    // layer's reference to it is used.
    CFaultyObject(CComPtr<TInterface> pInner, CSimFaults& faults)
        : CFaultLayer<TInterface>(*pInner.Get(), faults), m_pInner(std::move(pInner))
    {
    }

  protected:
    // Only kIid is answered by the wrapper itself; QueryOther sends every other iid to the wrapped
    // object.
    bool Answers(const Guid& iid) const override { return iid == kIid; }
    HResult QueryOther(const Guid& iid, void** object) override
    {
        return m_pInner->QueryInterface(iid, object);
    }

  private:
    CComPtr<TInterface> m_pInner;
};

// A new wrapper around a model object, taking over the reference the caller holds on it.
template <class TWrapper, class TInterface> TInterface* NewWrapper(TInterface* pInner, CSimFaults& faults)
{
    // Attach takes over the caller's reference without adding one, so the caller must not release
    // pInner afterwards.
    CComPtr<TInterface> pHeld;
    pHeld.Attach(pInner);
    return new TWrapper(std::move(pHeld), faults);
}

// Replaces a model object that a successful call handed out through *out with its wrapper.
template <class TWrapper, class TInterface> HResult Wrapped(HResult hr, TInterface** out, CSimFaults& faults)
{
    // A failed call, a null out or a null object is left untouched; only a handed-out object is
    // replaced, and the model object's reference passes to the wrapper.
    if (Succeeded(hr) && out != nullptr && *out != nullptr)
    {
        *out = NewWrapper<TWrapper>(*out, faults);
    }
    return hr;
}

class CFaultyClassObject final : public CFaultyObject<IWbemClassObject, kIidIWbemClassObject>
{
  public:
    using CFaultyObject::CFaultyObject;

    HResult Get(const wchar_t* name, Variant* value) override
    {
        return Code(L"Get", DetailText(name), &IWbemClassObject::Get, name, value);
    }
};

class CFaultyEnumerator final : public CFaultyObject<IEnumWbemClassObject, kIidIEnumWbemClassObject>
{
  public:
    using CFaultyObject::CFaultyObject;

    HResult Next(int32_t timeout, IWbemClassObject** object, uint32_t* returned) override
    {
        // Cleared first, so a faulted Next, which never reaches the model, leaves a null object
        // and a count of 0.
        ClearOut(object);
        ClearOut(returned);
        return Wrapped<CFaultyClassObject>(
            Code(L"Next", {}, &IEnumWbemClassObject::Next, timeout, object, returned), object, m_faults);
    }
};

// What a stub calls when WMI delivers: the program's own sink, given the delivered objects wrapped.
class CFaultySink final : public CFaultyObject<IWbemObjectSink, kIidIWbemObjectSink>
{
  public:
    using CFaultyObject::CFaultyObject;

    HResult Indicate(int32_t objectCount, IWbemClassObject** objects) override
    {
        std::vector<CComPtr<IWbemClassObject>> wrappers;
        std::vector<IWbemClassObject*> wrapped;
        for (int32_t i = 0; objects != nullptr && i < objectCount; ++i)
        {
            IWbemClassObject* pObject = objects[i];
            if (pObject != nullptr)
            {
                // AddRef first, because NewWrapper takes over a reference while the caller of
                // Indicate still owns the ones in objects. The wrappers vector holds each new
                // wrapper until Indicate returns.
                pObject->AddRef();
                wrappers.emplace_back().Attach(NewWrapper<CFaultyClassObject>(pObject, m_faults));
                pObject = wrappers.back().Get();
            }
            // Null entries pass on as null, so each wrapped entry sits at the same index as its
            // original.
            wrapped.push_back(pObject);
        }
        // Indicate is forwarded without asking the injector; only the objects it carries are
        // replaced.
        return m_model.Indicate(objectCount, objects != nullptr ? wrapped.data() : nullptr);
    }
    HResult SetStatus(int32_t flags, HResult result, const wchar_t* text, IWbemClassObject* object) override
    {
        return m_model.SetStatus(flags, result, text, object);
    }
};

class CFaultyServices final : public CFaultyObject<IWbemServices, kIidIWbemServices>
{
  public:
    using CFaultyObject::CFaultyObject;

    HResult ExecQuery(const wchar_t* language, const wchar_t* query, int32_t flags,
                      IEnumWbemClassObject** result) override
    {
        // The enumerator a successful query hands out is wrapped, so its Next calls can be faulted
        // too.
        return Wrapped<CFaultyEnumerator>(
            Code(L"ExecQuery", DetailText(query), &IWbemServices::ExecQuery, language, query, flags, result),
            result, m_faults);
    }
    HResult ExecNotificationQueryAsync(const wchar_t* language, const wchar_t* query, int32_t flags,
                                       IWbemObjectSink* sink) override
    {
        return Code(L"ExecNotificationQueryAsync", DetailText(query),
                    &IWbemServices::ExecNotificationQueryAsync, language, query, flags, sink);
    }
    HResult CancelAsyncCall(IWbemObjectSink* sink) override
    {
        return Code(L"CancelAsyncCall", {}, &IWbemServices::CancelAsyncCall, sink);
    }
};

class CFaultyLocator final : public CFaultyObject<IWbemLocator, kIidIWbemLocator>
{
  public:
    using CFaultyObject::CFaultyObject;

    HResult ConnectServer(const wchar_t* nameSpace, IWbemServices** services) override
    {
        return Wrapped<CFaultyServices>(
            Code(L"ConnectServer", DetailText(nameSpace), &IWbemLocator::ConnectServer, nameSpace, services),
            services, m_faults);
    }
};

class CFaultyApartment final : public CFaultyObject<IUnsecuredApartment, kIidIUnsecuredApartment>
{
  public:
    using CFaultyObject::CFaultyObject;

    HResult CreateObjectStub(IUnknown* object, IUnknown** stub) override
    {
        // The stub calls a sink that wraps what WMI delivers before the program's own sink sees it.
        CComPtr<IWbemObjectSink> pSink;
        // Only an object that answers IWbemObjectSink is wrapped; anything else reaches the model
        // unchanged.
        if (object != nullptr && Succeeded(object->QueryInterface(kIidIWbemObjectSink, pSink.PutVoid())) &&
            pSink)
        {
            // The reference from QueryInterface passes to the wrapper, and pSink holds the wrapper
            // through the model call. If a rule fires, the wrapper is released when pSink goes out
            // of scope.
            pSink.Attach(NewWrapper<CFaultySink>(pSink.Detach(), m_faults));
            object = pSink.Get();
        }
        return Code(L"CreateObjectStub", {}, &IUnsecuredApartment::CreateObjectStub, object, stub);
    }
};

// Wraps *object, held as the interface iid, in a TWrapper; answers the wrapper's QueryInterface for iid.
template <class TWrapper, class TInterface, const Guid& kIid>
HResult WrapAs(const Guid& iid, void** object, CSimFaults& faults)
{
    CComPtr<IUnknown> pHandedOut;
    // Takes over the reference in *object and clears it, so any failure below leaves *object null
    // while the handed-out object is released.
    pHandedOut.Attach(static_cast<IUnknown*>(*object));
    *object = nullptr;
    CComPtr<TInterface> pInner;
    if (HResult hr = pHandedOut->QueryInterface(kIid, pInner.PutVoid()); Failed(hr))
    {
        return hr;
    }
    CComPtr<TWrapper> pWrapper;
    pWrapper.Attach(new TWrapper(std::move(pInner), faults));
    // The wrapper's QueryInterface decides what *object becomes. pWrapper's own reference is
    // dropped on return, so what keeps the wrapper alive is the reference this call hands out.
    return pWrapper->QueryInterface(iid, object);
}

} // namespace

std::wstring ComClassName(const Guid& clsid)
{
    if (clsid == kClsidWbemLocator)
    {
        return L"WbemLocator";
    }
    if (clsid == kClsidUnsecuredApartment)
    {
        return L"UnsecuredApartment";
    }
    // A CLSID in braces takes 38 characters plus the terminator, within the 40 here. Its fields
    // print as uppercase hex digits.
    wchar_t text[40];
    std::swprintf(text, std::size(text), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", clsid.Data1,
                  clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3],
                  clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    return text;
}

HResult WrapWmiObject(const Guid& clsid, const Guid& iid, void** object, CSimFaults& faults)
{
    // Nothing handed out means nothing to wrap, so this counts as success.
    if (object == nullptr || *object == nullptr)
    {
        return kSOk;
    }
    if (clsid == kClsidWbemLocator)
    {
        return WrapAs<CFaultyLocator, IWbemLocator, kIidIWbemLocator>(iid, object, faults);
    }
    if (clsid == kClsidUnsecuredApartment)
    {
        return WrapAs<CFaultyApartment, IUnsecuredApartment, kIidIUnsecuredApartment>(iid, object, faults);
    }
    // An unknown class is left as the model gave it, so calls on it are never faulted.
    return kSOk;
}

} // namespace kdx::sim
