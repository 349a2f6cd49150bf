// Owners of what COM and OLE Automation hand out: a reference to a real COM object, a BSTR, a VARIANT.
#pragma once

#include "platform/win32/WinHandle.h"
#include "platform/win32/Windows.h"

#include <oleauto.h>

#include <utility>

namespace kdx::win32
{

// One reference to a real COM object, released when the owner goes.
template <class T> class CWinComPtr
{
  public:
    CWinComPtr() = default;
    CWinComPtr(const CWinComPtr&) = delete;
    CWinComPtr& operator=(const CWinComPtr&) = delete;
    CWinComPtr(CWinComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CWinComPtr& operator=(CWinComPtr&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    ~CWinComPtr() { Reset(); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters: releases what is held and answers the slot to fill.
    T** Put()
    {
        Reset();
        return &m_p;
    }
    // Takes over a reference the caller holds.
    void Attach(T* pointer)
    {
        Reset();
        m_p = pointer;
    }
    [[nodiscard]] T* Detach() { return std::exchange(m_p, nullptr); }
    void Reset()
    {
        if (m_p != nullptr)
        {
            std::exchange(m_p, nullptr)->Release();
        }
    }

  private:
    T* m_p = nullptr;
};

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
