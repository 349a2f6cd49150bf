// Receives the dock adapter's media connect or disconnect events from WMI and hands them to the main loop as
// the arrival or removal signal.
#pragma once

#include "platform/ComObject.h"
#include "platform/Wmi.h"

#include <mutex>

class CService;

class CConnectSink final : public kdx::CComObject<kdx::IWbemObjectSink>
{
  public:
    // A new sink holds one reference, its creator's.
    CConnectSink(CService* owner, uint32_t kind);

    kdx::HResult Indicate(int32_t objectCount, kdx::IWbemClassObject** objects) override;
    kdx::HResult SetStatus(int32_t flags, kdx::HResult result, const wchar_t* text,
                           kdx::IWbemClassObject* object) override;

    // The service lets go of the sink: later events (a subscription whose cancel failed keeps delivering
    // them) reach no one. Waits for an event being handed over.
    void Detach();

    uint32_t m_kind; // kMediaConnectSink or kMediaDisconnectSink

  private:
    ~CConnectSink() override = default; // ends through Release

    std::mutex m_ownerLock; // an event is handed over whole, or not at all once detached
    CService* m_owner;
    bool Answers(const kdx::Guid& iid) const override { return iid == kdx::kIidIWbemObjectSink; }
};
