// The real COM sink that WMI calls back: it hands every call on to a portable sink (the service's
// CConnectSink), whose reference it holds while it lives.
#pragma once

#include "platform/ComObject.h"
#include "platform/Handles.h"
#include "platform/Wmi.h"
#include "platform/win32/Windows.h"

#include <wbemcli.h>

namespace kdx::win32
{

class CWin32SinkForwarder final : public ::IWbemObjectSink
{
  public:
    // A new forwarder to target, with one reference (the caller's); null when memory is short.
    static CWin32SinkForwarder* Create(kdx::IWbemObjectSink* target);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Indicate(LONG objectCount, ::IWbemClassObject** objects) override;
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR text,
                                        ::IWbemClassObject* object) override;

  private:
    explicit CWin32SinkForwarder(kdx::IWbemObjectSink* target);
    ~CWin32SinkForwarder() = default;
    CWin32SinkForwarder(const CWin32SinkForwarder&) = delete;
    CWin32SinkForwarder& operator=(const CWin32SinkForwarder&) = delete;

    kdx::CReferenceCount m_references; // the rule of every object the programs implement
    kdx::CComPtr<kdx::IWbemObjectSink> m_pTarget;
};

} // namespace kdx::win32
