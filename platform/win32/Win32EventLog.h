// IEventLog with the real calls.
#pragma once

#include "platform/EventLog.h"

namespace kdx::win32
{

// Each registered source must be released through DeregisterEventSource.
class CWin32EventLog final : public IEventLog
{
  public:
    EventSourceHandle RegisterEventSourceW(const wchar_t* sourceName) override;
    // strings points to stringCount strings that fill the %1, %2 inserts of the message that
    // eventId names.
    bool ReportEventW(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                      uint16_t stringCount, const wchar_t** strings) override;
    bool DeregisterEventSource(EventSourceHandle source) override;
};

} // namespace kdx::win32
