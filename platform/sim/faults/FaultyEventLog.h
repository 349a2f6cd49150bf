// The event log behind the fault layer. Every call asks by its Windows name with the source name as detail
// and fails with a null handle or false and the code as the last error. A faulted DeregisterEventSource still
// releases the handle.
#pragma once

#include "platform/sim/SimEventLog.h"
#include "platform/sim/faults/FaultLayer.h"

namespace kdx::sim
{

class CFaultyEventLog final : public IEventLog, private CFaultLayer<CSimEventLog>
{
  public:
    using CFaultLayer::CFaultLayer;

    EventSourceHandle RegisterEventSourceW(const wchar_t* sourceName) override
    {
        return LastError(L"RegisterEventSourceW", DetailText(sourceName), nullptr,
                         &IEventLog::RegisterEventSourceW, sourceName);
    }
    bool ReportEventW(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                      uint16_t stringCount, const wchar_t** strings) override
    {
        return LastError(L"ReportEventW", m_model.SourceName(source), false, &IEventLog::ReportEventW, source,
                         type, category, eventId, stringCount, strings);
    }
    bool DeregisterEventSource(EventSourceHandle source) override
    {
        return ReleaseLastError(L"DeregisterEventSource", m_model.SourceName(source), false,
                                &IEventLog::DeregisterEventSource, source);
    }
};

} // namespace kdx::sim
