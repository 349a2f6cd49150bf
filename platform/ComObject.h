// The base of every COM object the programs implement (the media sink, the simulated WMI objects, the
// wrappers of the Windows side, and the callbacks to come): one reference-counting rule and one
// QueryInterface rule for all of them.
#pragma once

#include "platform/Com.h"

#include <atomic>
#include <cstdint>

namespace kdx
{

// An object's reference count. It starts at 1, the creator's reference, so that an object is never seen with
// no owner; the object deletes itself when Remove answers 0.
class CReferenceCount
{
  public:
    uint32_t Add() { return ++m_count; }
    uint32_t Remove() { return --m_count; }
    uint32_t Count() const { return m_count.load(); }

  private:
    std::atomic<uint32_t> m_count{1};
};

// An object of interface TInterface (and IUnknown). It answers the interfaces Answers names with itself; any
// other is asked of QueryOther (none by default). A refused QueryInterface leaves *object null, as COM's rule
// for callers is that a failed call hands out nothing.
template <class TInterface> class CComObject : public TInterface
{
  public:
    CComObject() = default;
    CComObject(const CComObject&) = delete;
    CComObject& operator=(const CComObject&) = delete;

    HResult QueryInterface(const Guid& iid, void** object) final
    {
        if (object == nullptr)
        {
            return kEPointer;
        }
        if (iid == kIidIUnknown || Answers(iid))
        {
            *object = static_cast<TInterface*>(this);
            AddRef();
            return kSOk;
        }
        *object = nullptr;
        return QueryOther(iid, object);
    }
    uint32_t AddRef() final { return m_references.Add(); }
    uint32_t Release() final
    {
        uint32_t count = m_references.Remove();
        if (count == 0)
        {
            delete this;
        }
        return count;
    }
    uint32_t References() const { return m_references.Count(); }

  protected:
    virtual ~CComObject() = default;
    // The interfaces besides IUnknown that this object is.
    virtual bool Answers(const Guid& iid) const = 0;
    // Interfaces the object reaches through another (a wrapper's inner object). *object is null on entry.
    virtual HResult QueryOther(const Guid& /*iid*/, void** /*object*/) { return kENoInterface; }

  private:
    CReferenceCount m_references;
};

} // namespace kdx
