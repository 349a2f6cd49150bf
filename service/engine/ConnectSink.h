// Receives the dock adapter's media connect or disconnect events from WMI and hands them to the main loop as
// the arrival or removal signal.
#pragma once

#include "platform/ComObject.h"
#include "platform/Wmi.h"

class CService;

class CConnectSink final : public kdx::CComObject<kdx::IWbemObjectSink>
{
  public:
    // A new sink holds one reference, its creator's.
    CConnectSink(CService* owner, uint32_t kind);

    kdx::HResult Indicate(int32_t objectCount, kdx::IWbemClassObject** objects) override;
    kdx::HResult SetStatus(int32_t flags, kdx::HResult result, const wchar_t* text,
                           kdx::IWbemClassObject* object) override;

    CService* m_owner;
    uint32_t m_kind; // kMediaConnectSink or kMediaDisconnectSink

  private:
    ~CConnectSink() override = default; // ends through Release
    bool Answers(const kdx::Guid& iid) const override { return iid == kdx::kIidIWbemObjectSink; }
};
