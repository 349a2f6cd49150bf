#include "platform/win32/Win32Wmi.h"

#include "platform/ComObject.h"
#include "platform/Handles.h"
#include "platform/win32/Win32WmiSink.h"
#include "platform/win32/WinComOwners.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace kdx::win32
{

// The portable GUIDs are the system's, byte for byte, and so are the HRESULTs.
static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(sizeof(HResult) == sizeof(HRESULT));

namespace
{

const GUID& ToGuid(const Guid& iid)
{
    return reinterpret_cast<const GUID&>(iid);
}

// The real interface's IID, which the portable interface of the same name shares.
template <class TReal> const GUID& IidOf();
template <> const GUID& IidOf<::IUnknown>()
{
    return IID_IUnknown;
}
template <> const GUID& IidOf<::IWbemClassObject>()
{
    return IID_IWbemClassObject;
}
template <> const GUID& IidOf<::IEnumWbemClassObject>()
{
    return IID_IEnumWbemClassObject;
}
template <> const GUID& IidOf<::IWbemObjectSink>()
{
    return IID_IWbemObjectSink;
}
template <> const GUID& IidOf<::IWbemServices>()
{
    return IID_IWbemServices;
}
template <> const GUID& IidOf<::IWbemLocator>()
{
    return IID_IWbemLocator;
}
template <> const GUID& IidOf<::IUnsecuredApartment>()
{
    return IID_IUnsecuredApartment;
}

// A string argument as a BSTR; null stays null. False when memory is short.
bool MakeBstr(const wchar_t* text, CBstr& bstr)
{
    if (text == nullptr)
    {
        return true;
    }
    bstr.Reset(::SysAllocString(text));
    return static_cast<bool>(bstr);
}

// A property value as the portable code reads it: strings, booleans and integers with their values; null,
// empty and every other type as the type alone.
kdx::Variant ToVariant(const VARIANT& value)
{
    kdx::Variant result;
    result.vt = value.vt;
    switch (value.vt)
    {
        case VT_BSTR:
            if (value.bstrVal != nullptr)
            {
                result.bstrVal.assign(value.bstrVal, ::SysStringLen(value.bstrVal));
            }
            break;
        case VT_BOOL:
            result.boolVal = value.boolVal != VARIANT_FALSE;
            break;
        case VT_I1:
            result.intVal = static_cast<signed char>(value.cVal);
            break;
        case VT_I2:
            result.intVal = value.iVal;
            break;
        case VT_I4:
            result.intVal = value.lVal;
            break;
        case VT_INT:
            result.intVal = value.intVal;
            break;
        case VT_I8:
            result.intVal = value.llVal;
            break;
        case VT_UI1:
            result.intVal = value.bVal;
            break;
        case VT_UI2:
            result.intVal = value.uiVal;
            break;
        case VT_UI4:
            result.intVal = value.ulVal;
            break;
        case VT_UINT:
            result.intVal = value.uintVal;
            break;
        case VT_UI8:
            result.intVal = static_cast<int64_t>(value.ullVal);
            break;
        default:
            break;
    }
    return result;
}

// What every wrapper has: its real object, which RealObjectOf finds for the calls that take portable objects.
class CWrapperBase
{
  public:
    virtual ::IUnknown* RealUnknown() const = 0;

  protected:
    ~CWrapperBase() = default;
};

// A portable interface over a real object of the same interface.
template <class TPortable, class TReal> class CWrapper : public CComObject<TPortable>, public CWrapperBase
{
  public:
    // Takes a reference of its own to real.
    explicit CWrapper(TReal* real)
    {
        real->AddRef();
        m_pReal.Attach(real);
    }

    ::IUnknown* RealUnknown() const override { return m_pReal.Get(); }
    TReal* Real() const { return m_pReal.Get(); }

  protected:
    bool Answers(const Guid& iid) const override { return ::IsEqualGUID(ToGuid(iid), IidOf<TReal>()) != 0; }

  private:
    CWinComPtr<TReal> m_pReal;
};

// Wraps real in a new TWrapper and hands it out as the portable interface through *out, with the real call's
// result; when memory is short, nothing is handed out.
template <class TWrapper, class TPortable, class TReal>
HResult HandOut(TReal* real, TPortable** out, HResult hr)
{
    TWrapper* wrapper = new (std::nothrow) TWrapper(real);
    if (wrapper == nullptr)
    {
        return kEOutOfMemory;
    }
    *out = static_cast<TPortable*>(wrapper);
    return hr;
}

class CClassObject final : public CWrapper<kdx::IWbemClassObject, ::IWbemClassObject>
{
  public:
    using CWrapper::CWrapper;

    HResult Get(const wchar_t* name, kdx::Variant* value) override
    {
        CVariant real;
        HRESULT hr = Real()->Get(name, 0, value != nullptr ? real.Put() : nullptr, nullptr, nullptr);
        if (SUCCEEDED(hr) && value != nullptr)
        {
            *value = ToVariant(real.Get());
        }
        return hr;
    }
};

class CEnumerator final : public CWrapper<kdx::IEnumWbemClassObject, ::IEnumWbemClassObject>
{
  public:
    using CWrapper::CWrapper;

    HResult Next(int32_t timeout, kdx::IWbemClassObject** object, uint32_t* returned) override
    {
        CWinComPtr<::IWbemClassObject> real;
        ULONG count = 0;
        HRESULT hr = Real()->Next(timeout, 1, object != nullptr ? real.Put() : nullptr,
                                  returned != nullptr ? &count : nullptr);
        if (object != nullptr)
        {
            *object = nullptr;
            if (count == 1 && real)
            {
                HResult wrapped = HandOut<CClassObject>(real.Get(), object, hr);
                if (Failed(wrapped))
                {
                    count = 0;
                    hr = wrapped;
                }
            }
        }
        if (returned != nullptr)
        {
            *returned = count;
        }
        return hr;
    }
};

::IWbemClassObject* RealClassObject(kdx::IWbemClassObject* object)
{
    auto* wrapper = dynamic_cast<CClassObject*>(object);
    return wrapper != nullptr ? wrapper->Real() : nullptr;
}

// The sink that the unsecured apartment's stub answers: WMI's calls reach the program's sink through it. The
// calls made on it here pass to the real stub sink.
class CSink final : public CWrapper<kdx::IWbemObjectSink, ::IWbemObjectSink>
{
  public:
    using CWrapper::CWrapper;

    HResult Indicate(int32_t objectCount, kdx::IWbemClassObject** objects) override
    {
        if (objectCount < 0 || (objectCount > 0 && objects == nullptr))
        {
            return kWbemEInvalidParameter;
        }
        std::vector<::IWbemClassObject*> real(static_cast<size_t>(objectCount), nullptr);
        for (int32_t i = 0; i < objectCount; ++i)
        {
            real[i] = objects[i] != nullptr ? RealClassObject(objects[i]) : nullptr;
            if (objects[i] != nullptr && real[i] == nullptr)
            {
                return kWbemEInvalidParameter; // an object WMI never made cannot travel to it
            }
        }
        return Real()->Indicate(objectCount, real.data());
    }

    HResult SetStatus(int32_t flags, HResult result, const wchar_t* text,
                      kdx::IWbemClassObject* object) override
    {
        CBstr bstrText;
        if (!MakeBstr(text, bstrText))
        {
            return kEOutOfMemory;
        }
        ::IWbemClassObject* real = object != nullptr ? RealClassObject(object) : nullptr;
        if (object != nullptr && real == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        return Real()->SetStatus(flags, result, bstrText.Get(), real);
    }
};

class CServices final : public CWrapper<kdx::IWbemServices, ::IWbemServices>
{
  public:
    using CWrapper::CWrapper;

    HResult ExecQuery(const wchar_t* language, const wchar_t* query, int32_t flags,
                      kdx::IEnumWbemClassObject** result) override
    {
        if (result == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        *result = nullptr;
        CBstr bstrLanguage;
        CBstr bstrQuery;
        if (!MakeBstr(language, bstrLanguage) || !MakeBstr(query, bstrQuery))
        {
            return kEOutOfMemory;
        }
        CWinComPtr<::IEnumWbemClassObject> real;
        HRESULT hr = Real()->ExecQuery(bstrLanguage.Get(), bstrQuery.Get(), flags, nullptr, real.Put());
        if (FAILED(hr) || !real)
        {
            return hr;
        }
        return HandOut<CEnumerator>(real.Get(), result, hr);
    }

    HResult ExecNotificationQueryAsync(const wchar_t* language, const wchar_t* query, int32_t flags,
                                       kdx::IWbemObjectSink* sink) override
    {
        CBstr bstrLanguage;
        CBstr bstrQuery;
        if (!MakeBstr(language, bstrLanguage) || !MakeBstr(query, bstrQuery))
        {
            return kEOutOfMemory;
        }
        CWinComPtr<::IWbemObjectSink> real;
        bool made = false;
        if (HResult hr = RealSinkFor(sink, real, made); Failed(hr))
        {
            return hr;
        }
        HRESULT hr = Real()->ExecNotificationQueryAsync(bstrLanguage.Get(), bstrQuery.Get(), flags, nullptr,
                                                        real.Get());
        if (FAILED(hr) && made)
        {
            Forget(sink);
        }
        return hr;
    }

    HResult CancelAsyncCall(kdx::IWbemObjectSink* sink) override
    {
        CWinComPtr<::IWbemObjectSink> real;
        bool made = false;
        if (HResult hr = RealSinkFor(sink, real, made); Failed(hr))
        {
            return hr;
        }
        HRESULT hr = Real()->CancelAsyncCall(real.Get());
        Forget(sink);
        return hr;
    }

  private:
    // The real sink that stands for a portable one: the real object behind a sink this platform handed out
    // (the unsecured apartment's stub sink), or else a forwarder to the program's own sink, made at its first
    // call and kept until its cancel, so that the cancel names the same real sink as the subscription. made
    // tells whether the forwarder was made by this call.
    HResult RealSinkFor(kdx::IWbemObjectSink* sink, CWinComPtr<::IWbemObjectSink>& real, bool& made)
    {
        if (sink == nullptr)
        {
            return kSOk; // the system answers for a null sink
        }
        if (auto* wrapper = dynamic_cast<CSink*>(sink))
        {
            wrapper->Real()->AddRef();
            real.Attach(wrapper->Real());
            return kSOk;
        }
        std::lock_guard lock(m_forwardersLock);
        for (auto& [portable, forwarder] : m_forwarders)
        {
            if (portable == sink)
            {
                forwarder->AddRef();
                real.Attach(forwarder.Get());
                return kSOk;
            }
        }
        CWin32SinkForwarder* forwarder = CWin32SinkForwarder::Create(sink);
        if (forwarder == nullptr)
        {
            return kEOutOfMemory;
        }
        CWinComPtr<::IWbemObjectSink> kept; // the creator's reference, for the list
        kept.Attach(forwarder);
        forwarder->AddRef();
        real.Attach(forwarder);
        m_forwarders.emplace_back(sink, std::move(kept));
        made = true;
        return kSOk;
    }

    void Forget(kdx::IWbemObjectSink* sink)
    {
        CWinComPtr<::IWbemObjectSink> released; // goes after the lock
        std::lock_guard lock(m_forwardersLock);
        for (auto it = m_forwarders.begin(); it != m_forwarders.end(); ++it)
        {
            if (it->first == sink)
            {
                released = std::move(it->second);
                m_forwarders.erase(it);
                return;
            }
        }
    }

    std::mutex m_forwardersLock;
    std::vector<std::pair<kdx::IWbemObjectSink*, CWinComPtr<::IWbemObjectSink>>> m_forwarders;
};

class CLocator final : public CWrapper<kdx::IWbemLocator, ::IWbemLocator>
{
  public:
    using CWrapper::CWrapper;

    HResult ConnectServer(const wchar_t* nameSpace, kdx::IWbemServices** services) override
    {
        if (services == nullptr)
        {
            return kWbemEInvalidParameter;
        }
        *services = nullptr;
        CBstr bstrNamespace;
        if (!MakeBstr(nameSpace, bstrNamespace))
        {
            return kEOutOfMemory;
        }
        CWinComPtr<::IWbemServices> real;
        HRESULT hr = Real()->ConnectServer(bstrNamespace.Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                           nullptr, real.Put());
        if (FAILED(hr) || !real)
        {
            return hr;
        }
        return HandOut<CServices>(real.Get(), services, hr);
    }
};

// The stub the unsecured apartment made for an object of this process. Asked for a sink, it answers a
// portable wrapper of the real stub's sink, which is what the subscription is given.
class CStub final : public CWrapper<kdx::IUnknown, ::IUnknown>
{
  public:
    using CWrapper::CWrapper;

  private:
    HResult QueryOther(const Guid& iid, void** object) override
    {
        if (!::IsEqualGUID(ToGuid(iid), IID_IWbemObjectSink))
        {
            return kENoInterface;
        }
        CWinComPtr<::IWbemObjectSink> real;
        HRESULT hr = Real()->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(real.Put()));
        if (FAILED(hr) || !real)
        {
            return FAILED(hr) ? hr : kENoInterface;
        }
        kdx::IWbemObjectSink* sink = nullptr;
        HResult handedOut = HandOut<CSink>(real.Get(), &sink, hr);
        *object = sink;
        return handedOut;
    }
};

class CApartment final : public CWrapper<kdx::IUnsecuredApartment, ::IUnsecuredApartment>
{
  public:
    using CWrapper::CWrapper;

    HResult CreateObjectStub(kdx::IUnknown* object, kdx::IUnknown** stub) override
    {
        if (stub == nullptr)
        {
            return kEPointer;
        }
        *stub = nullptr;
        CWinComPtr<::IUnknown> realObject;
        if (object != nullptr)
        {
            if (HResult hr = RealObjectFor(object, realObject); Failed(hr))
            {
                return hr;
            }
        }
        CWinComPtr<::IUnknown> realStub;
        HRESULT hr = Real()->CreateObjectStub(realObject.Get(), realStub.Put());
        if (FAILED(hr) || !realStub)
        {
            return hr;
        }
        return HandOut<CStub>(realStub.Get(), stub, hr);
    }

  private:
    // The object to give the real apartment: the real one behind a wrapper, or, for an object of the
    // program's own, a real sink forwarding to it (WMI calls the stub's object as a sink, nothing else).
    static HResult RealObjectFor(kdx::IUnknown* object, CWinComPtr<::IUnknown>& real)
    {
        if (::IUnknown* wrapped = RealObjectOf(object))
        {
            wrapped->AddRef();
            real.Attach(wrapped);
            return kSOk;
        }
        kdx::CComPtr<kdx::IWbemObjectSink> sink;
        if (HResult hr = object->QueryInterface(kIidIWbemObjectSink, sink.PutVoid()); Failed(hr) || !sink)
        {
            return Failed(hr) ? hr : kENoInterface;
        }
        CWin32SinkForwarder* forwarder = CWin32SinkForwarder::Create(sink.Get());
        if (forwarder == nullptr)
        {
            return kEOutOfMemory;
        }
        real.Attach(forwarder);
        return kSOk;
    }
};

// Creates the real object of clsid with the real interface TReal, and hands out its wrapper as iid.
template <class TWrapper, class TReal>
HResult CreateWrapped(const CLSID& clsid, uint32_t clsContext, const Guid& iid, void** object)
{
    if (object == nullptr)
    {
        return kEPointer;
    }
    *object = nullptr;
    CWinComPtr<TReal> real;
    HRESULT hr =
        ::CoCreateInstance(clsid, nullptr, clsContext, IidOf<TReal>(), reinterpret_cast<void**>(real.Put()));
    if (FAILED(hr) || !real)
    {
        return FAILED(hr) ? hr : kEFail;
    }
    TWrapper* wrapper = new (std::nothrow) TWrapper(real.Get());
    if (wrapper == nullptr)
    {
        return kEOutOfMemory;
    }
    hr = wrapper->QueryInterface(iid, object);
    wrapper->Release(); // the creator's reference: the handed-out one remains, if any
    return hr;
}

} // namespace

HResult CreateWbemLocator(uint32_t clsContext, const Guid& iid, void** object)
{
    return CreateWrapped<CLocator, ::IWbemLocator>(CLSID_WbemLocator, clsContext, iid, object);
}

HResult CreateUnsecuredApartment(uint32_t clsContext, const Guid& iid, void** object)
{
    return CreateWrapped<CApartment, ::IUnsecuredApartment>(CLSID_UnsecuredApartment, clsContext, iid,
                                                            object);
}

::IUnknown* RealObjectOf(kdx::IUnknown* object)
{
    auto* wrapper = dynamic_cast<CWrapperBase*>(object);
    return wrapper != nullptr ? wrapper->RealUnknown() : nullptr;
}

kdx::IWbemClassObject* WrapClassObject(::IWbemClassObject* object)
{
    return new (std::nothrow) CClassObject(object);
}

} // namespace kdx::win32
