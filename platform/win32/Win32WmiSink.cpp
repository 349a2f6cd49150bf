/*
 * Puts WMI's callbacks through to a portable sink. Create gives a forwarder one reference, and the
 * constructor takes a reference to the target, which is dropped when the last Release deletes the
 * forwarder. Indicate and SetStatus wrap each real class object with WrapClassObject and call the
 * target with the wrappers. They drop the wrappers' references when the call returns.
 */
#include "platform/win32/Win32WmiSink.h"

#include "platform/win32/Win32Wmi.h"

#include <new>
#include <vector>

namespace kdx::win32
{

CWin32SinkForwarder* CWin32SinkForwarder::Create(kdx::IWbemObjectSink* target)
{
    return new (std::nothrow) CWin32SinkForwarder(target);
}

CWin32SinkForwarder::CWin32SinkForwarder(kdx::IWbemObjectSink* target)
{
    // The forwarder takes its own reference to target here, and m_pTarget adopts it through
    // Attach, so the caller keeps the reference it had.
    target->AddRef();
    m_pTarget.Attach(target);
}

HRESULT STDMETHODCALLTYPE CWin32SinkForwarder::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
    {
        return E_POINTER;
    }
    // The class derives only from IWbemObjectSink, so one pointer answers both interfaces.
    if (::IsEqualGUID(iid, IID_IUnknown) || ::IsEqualGUID(iid, IID_IWbemObjectSink))
    {
        *object = static_cast<::IWbemObjectSink*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CWin32SinkForwarder::AddRef()
{
    return m_references.Add();
}

ULONG STDMETHODCALLTYPE CWin32SinkForwarder::Release()
{
    ULONG count = m_references.Remove();
    if (count == 0)
    {
        // Deleting the forwarder destroys m_pTarget, which gives up the target's reference.
        delete this;
    }
    return count;
}

// WMI calls these on its own threads. No C++ exception may leave them into the system's code: one that the
// portable sink (or memory for the wrappers) raises is answered as a failed call.
HRESULT STDMETHODCALLTYPE CWin32SinkForwarder::Indicate(LONG objectCount, ::IWbemClassObject** objects)
{
    // A zero count with a null array passes and forwards an empty array.
    if (objectCount < 0 || (objectCount > 0 && objects == nullptr))
    {
        return WBEM_E_INVALID_PARAMETER;
    }
    try
    {
        // owners holds one reference per wrapper for the length of the call, and every way out,
        // early returns included, releases them. Null entries stay null in portable, so objects
        // {A, null, B} reach the target as {wrapA, null, wrapB}.
        std::vector<kdx::CComPtr<kdx::IWbemClassObject>> owners(static_cast<size_t>(objectCount));
        std::vector<kdx::IWbemClassObject*> portable(static_cast<size_t>(objectCount), nullptr);
        for (LONG i = 0; i < objectCount; ++i)
        {
            if (objects[i] != nullptr)
            {
                owners[i].Attach(WrapClassObject(objects[i]));
                if (!owners[i])
                {
                    // The wrappers made so far are released, and the target is never called.
                    return WBEM_E_OUT_OF_MEMORY;
                }
                portable[i] = owners[i].Get();
            }
        }
        return m_pTarget->Indicate(objectCount, portable.data());
    }
    catch (const std::bad_alloc&)
    {
        return WBEM_E_OUT_OF_MEMORY;
    }
    catch (...)
    {
        return WBEM_E_FAILED;
    }
}

HRESULT STDMETHODCALLTYPE CWin32SinkForwarder::SetStatus(LONG flags, HRESULT result, BSTR text,
                                                         ::IWbemClassObject* object)
{
    try
    {
        kdx::CComPtr<kdx::IWbemClassObject> portable;
        // The object is optional, and a null one reaches the target as null.
        if (object != nullptr)
        {
            portable.Attach(WrapClassObject(object));
            if (!portable)
            {
                return WBEM_E_OUT_OF_MEMORY;
            }
        }
        return m_pTarget->SetStatus(flags, result, text, portable.Get());
    }
    catch (...)
    {
        return WBEM_E_FAILED;
    }
}

} // namespace kdx::win32
