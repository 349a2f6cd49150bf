// Receives the dock adapter's media connect or disconnect events from WMI and hands them to the main loop as
// the arrival or removal signal.
#pragma once

#include "platform/Wmi.h"

#include <atomic>

class CService;

class CConnectSink final : public kdx::IWbemObjectSink
{
  public:
    CConnectSink(CService* owner, uint32_t kind);

    kdx::HResult QueryInterface(const kdx::Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    kdx::HResult Indicate(int32_t objectCount, kdx::IWbemClassObject** objects) override;
    kdx::HResult SetStatus(int32_t flags, kdx::HResult result, const wchar_t* text,
                           kdx::IWbemClassObject* object) override;

    std::atomic<int32_t> m_refCount{0};
    CService* m_owner;
    uint32_t m_kind; // kMediaConnectSink or kMediaDisconnectSink

  private:
    ~CConnectSink() = default; // ends through Release
};
