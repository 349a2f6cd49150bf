// Owners of what COM and OLE Automation hand out: a reference to a real COM object, a BSTR, a VARIANT.
#pragma once

#include "platform/Handles.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/Windows.h"

#include <oleauto.h>

#include <utility>

namespace kdx::win32
{

// One reference to a real COM object, released when the owner goes: the portable owner serves, as it needs
// no more of T than Release.
template <class T> using CWinComPtr = kdx::CComPtr<T>;

// A BSTR: SysAllocString's, freed with SysFreeString.
using CBstr = CUniqueHandle<BSTR, &::SysFreeString>;

// A VARIANT, initialised empty and cleared (its string or reference freed) when it goes.
class CVariant
{
  public:
    CVariant() { ::VariantInit(&m_value); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    ~CVariant() { ::VariantClear(&m_value); }

    const VARIANT& Get() const { return m_value; }
    // For out-parameters: clears what is held and answers the VARIANT to fill.
    VARIANT* Put()
    {
        ::VariantClear(&m_value);
        return &m_value;
    }

  private:
    VARIANT m_value;
};

} // namespace kdx::win32
